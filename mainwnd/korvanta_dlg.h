// The main dialog: the acceleration switch, the four-line readout, the
// interface list, the client button, and the commands of the tray menu.
#pragma once

#include "controls/button_st.h"
#include "controls/transparent_static.h"
#include "mainwnd/readout_logic.h"
#include "platform/net/ip_helper.h"
#include "platform/qt/dialog.h"
#include "tray/system_tray.h"

#include <QComboBox>
#include <QPointer>

class CAboutDlg;

// The interface-table entry points, bound at run time by LoadInterfaceList.
extern kv::PFN_GetIfTable g_pfnGetIfTable;
extern kv::PFN_GetNumberOfInterfaces g_pfnGetNumberOfInterfaces;
#include <QIcon>

class CKorvantaDlg : public CDialog {
    Q_OBJECT
public:
    explicit CKorvantaDlg(QWidget* pParent = nullptr);
    ~CKorvantaDlg() override;

    bool OnCmdMsg(kv::UINT nID, kv::UINT nCode) override;
    bool OnUpdateCmdUI(kv::UINT nID, CCmdUI* pCmdUI) override;
    bool HasCommandHandler(kv::UINT nID) const override;
    void OnSysCommand(kv::UINT nID, std::intptr_t lParam) override;
    void OnInitMenuPopup(QMenu* pPopupMenu, kv::UINT nIndex, kv::BOOL bSysMenu) override;

    // Command handlers.
    void OnCloseToTray();
    void OnAbout();
    void OnAutoResumeDownloads();
    void OnUpdateAutoResumeDownloads(CCmdUI* pCmdUI);
    void OnRunAtStartup();
    void OnUpdateRunAtStartup(CCmdUI* pCmdUI);
    void OnExit();
    void OnAccelerate();
    void OnRunClient();
    void OnAutoRunClient();
    void OnUpdateAutoRunClient(CCmdUI* pCmdUI);
    void OnQuit();
    void OnOpenLink(kv::UINT nID);
    void OnSelchangeInterface();

    // Shows the About box owned by this dialog, or brings the open one forward.
    void ShowAboutBox();
    // Shows the window (from the tray if it is there), raises and activates it;
    // a second start of the program asks for this.
    void BringToFront();
    CAboutDlg* AboutBox() const;
    // The Settings menu opened from the keyboard (F10, Shift+F10, menu key).
    void ShowSettingsMenu();

    // Options.
    void LoadAutoResumeOption();
    void LoadOptions();
    void LoadAutoRunClientOption();
    void SaveOptions();

    // Interface list, readout and the receive-all socket.
    void LoadInterfaceList();
    void RefreshReadout();
    void AdvanceDuration();
    void OpenRawSocket();
    // The tray icon's callback message.
    kv::LRESULT OnTrayMessage(kv::WPARAM wParam, kv::LPARAM lParam);

    // Data members, in the order the dialog declares them.
    QIcon m_hIcon;
    kv::BOOL m_bAutoResumeDownloads = kv::FALSE;
    kv::BOOL m_bRunAtStartup = kv::FALSE;
    QComboBox m_cbCheckPeriod; // stored choice only; never shown
    CSystemTray m_TrayIcon;
    CButtonST m_btnQuit;
    CButtonST m_btnAccelerate;
    CString m_strTotalBytes;
    CString m_strStatus;
    CButtonST m_btnRunClient;
    CString m_strType;
    kv::BOOL m_bAutoRunClient = kv::FALSE;
    CString m_strCheckPeriodNum;
    CString m_strAccelerateN;
    CTransparentStatic m_stTotalBytes;
    CTransparentStatic m_stType;
    CTransparentStatic m_stStatus;
    CString m_strDuration = kDurationInitial;
    int m_nSeconds = 0;
    int m_nMinutes = 0;
    int m_nHours = 0;
    kv::MIB_IFTABLE* m_pIfTable = nullptr;
    kv::DWORD m_dwIfTableSize = 0;
    kv::DWORD m_dwIfTableBytes = 0; // bytes allocated at m_pIfTable
    int m_nIfRows = 0;              // rows of m_anIfRow that are filled
    kv::DWORD m_dwBaseOutOctets = 0;
    kv::DWORD m_dwBaseInOctets = 0;
    QComboBox m_cbInterface;
    int m_nInterface = 0;
    int m_anIfRow[256] = {};

protected:
    kv::BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnTimer(kv::UINT nIDEvent) override;
    QWidget* CreateControl(const kv::ControlTemplate& t) override;
    QStringList ControlTexts(const kv::ControlTemplate& t) const override;
    // Window messages that reach the dialog as events (the tray callback).
    bool event(QEvent* e) override;

private:
    QPointer<CAboutDlg> m_pAboutDlg; // while the About box is up
    void SetUpKeyboardAndReader();
    // Names each readout value with its caption for assistive technology.
    void UpdateAccessibleReadout();
    // Static texts and group boxes draw no background of their own.
    void OnCtlColor();
    // Queries the interface table into the buffer, never offering more bytes
    // than it holds.
    void QueryIfTable();
    // The table row of the selected list row, or null when there is none.
    const kv::MIB_IFROW* SelectedIfRow() const;
    void TakeBaseline();
};
