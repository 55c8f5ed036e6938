// A dialog built from a template in dialog units, with the behaviour the
// program's dialogs are written against: data exchange between controls and
// members, numbered timers, commands routed by id, the OK/Cancel endings, a
// system menu of its own, and a modal run that ends only through EndDialog.
#pragma once

#include "platform/base/win_types.h"
#include "platform/desktop/dialog_fit.h"
#include "platform/desktop/dialog_units.h"
#include "platform/desktop/resource_template.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <string>
#include <vector>

class QAction;
class QMenu;
class CDialog;

using CString = std::string;

inline constexpr kv::UINT BN_CLICKED = 0;
inline constexpr kv::UINT CBN_SELCHANGE = 1;

inline constexpr kv::UINT SC_MOVE = 0xF010;
inline constexpr kv::UINT SC_CLOSE = 0xF060;

// The state of one menu item handed to an update handler.
class CCmdUI {
public:
    kv::UINT m_nID = 0;
    kv::UINT m_nIndex = 0;
    QMenu* m_pMenu = nullptr;
    QAction* m_pAction = nullptr;
    bool m_bEnableChanged = false;

    void SetCheck(int nCheck);
    void Enable(kv::BOOL bOn = kv::TRUE);

    // Runs target's update handler for m_nID; with bDisableIfNoHandler an item
    // that has neither an update nor a command handler is greyed.
    void DoUpdate(CDialog* target, kv::BOOL bDisableIfNoHandler);
};

// Data exchange direction: m_bSaveAndValidate is TRUE when controls are read
// back into members.
struct CDataExchange {
    kv::BOOL m_bSaveAndValidate = kv::FALSE;
    CDialog* m_pDlgWnd = nullptr;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Checks that control nIDC is the member widget; the dialog creates bound
// controls as the members themselves (see CDialog::CreateControl).
void DDX_Control(CDataExchange* pDX, int nIDC, QWidget& control);

// The text of any control: labels, buttons, combo boxes (their edit text).
QString GetWindowTextOf(const QWidget* control);
// Sets the text of any control; labels that handle their own text change
// (the transparent label) get the change through their own handler.
void SetWindowTextOf(QWidget* control, const QString& text);

class CDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog is built from pTemplate, which outlives it; null builds an
    // empty dialog.
    explicit CDialog(const kv::DialogTemplate* pTemplate, QWidget* pParent = nullptr);
    ~CDialog() override;

    // Creates the window and its controls (once), runs OnInitDialog, then the
    // modal loop unless EndDialog was already called; returns the result.
    virtual int DoModal();
    // Creates the window and runs OnInitDialog without a modal loop (tests).
    bool Create();

    void EndDialog(int nResult);
    bool IsEnded() const { return m_bEnded; }
    int Result() const { return m_nResult; }

    kv::BOOL UpdateData(kv::BOOL bSaveAndValidate = kv::TRUE);
    QWidget* GetDlgItem(int nID) const;
    QMenu* GetSystemMenu(kv::BOOL bRevert);

    kv::UINT SetTimer(kv::UINT nIDEvent, kv::UINT nElapse);
    kv::BOOL KillTimer(kv::UINT nIDEvent);
    bool HasTimer(kv::UINT nIDEvent) const { return m_timers.contains(nIDEvent); }

    void CenterWindow();

    // Runs the command with this id as a click or menu choice would.
    void SendCommand(kv::UINT nID, kv::UINT nCode = BN_CLICKED);
    // Queues the command for the event loop, like a posted message.
    void PostCommand(kv::UINT nID, kv::UINT nCode = BN_CLICKED);

    // Command routing: return true when the id (and notification code) has a
    // handler, running it. The base handles IDOK and IDCANCEL.
    virtual bool OnCmdMsg(kv::UINT nID, kv::UINT nCode);
    // Update routing: return true when the id has an update handler.
    virtual bool OnUpdateCmdUI(kv::UINT nID, CCmdUI* pCmdUI);
    // Whether a command handler exists for the id (menu greying).
    virtual bool HasCommandHandler(kv::UINT nID) const;

    virtual void OnSysCommand(kv::UINT nID, std::intptr_t lParam);
    // Runs before a popup menu that this dialog owns opens.
    virtual void OnInitMenuPopup(QMenu* pPopupMenu, kv::UINT nIndex, kv::BOOL bSysMenu);

    kv::DialogBaseUnits BaseUnits() const { return m_baseUnits; }

protected:
    virtual kv::BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(kv::UINT nIDEvent);
    // Creates the control for a template entry; a dialog returns its member
    // widget for the ids it binds with DDX_Control.
    virtual QWidget* CreateControl(const kv::ControlTemplate& t);
    // Every text the control may show: its template text, and a dialog adds
    // the texts it sets later. The base units leave room for each of them.
    virtual QStringList ControlTexts(const kv::ControlTemplate& t) const;

    // Qt entry points, routed to the handlers above.
    void reject() override;
    void accept() override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildFromTemplate();
    void ApplyTemplate(QWidget* w, const kv::ControlTemplate& t);
    void PlaceControl(QWidget* w, const kv::ControlTemplate& t);
    // What the control's texts need, measured as the control draws them.
    kv::TextFitNeed MeasureTexts(QWidget* w, const kv::ControlTemplate& t);
    void ShowSystemMenu(const QPoint& globalPos);

    const kv::DialogTemplate* m_pTemplate = nullptr;
    kv::DialogBaseUnits m_baseUnits;
    bool m_bBuilt = false;
    bool m_bEnded = false;
    bool m_bInModalLoop = false;
    bool m_bCenterPending = false;
    int m_nResult = 0;
    std::vector<std::pair<int, QPointer<QWidget>>> m_controls; // template order
    QHash<kv::UINT, int> m_timers;                             // our id -> Qt timer id
    QMenu* m_pSysMenu = nullptr;
};
