// One icon of the program in the notification area: its tip, the Settings
// menu on a right-button release (or drawn by a host that draws menus itself),
// a double-click turned into a command, the icon put back when a tray host
// (re)appears, and removed with the object.
#pragma once

#include "platform/base/win_types.h"
#include "platform/qt/notify_icon.h"

#include <QObject>
#include <QVector>

#include <chrono>
#include <memory>

class QMenu;
class QWidget;

// The object is its own (never shown) window: it receives the broadcasts
// ("TaskbarCreated", setting changes) and the icon cycle's timer.
class CSystemTray : public QObject {
    Q_OBJECT
public:
    CSystemTray();
    ~CSystemTray() override;
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    kv::BOOL CreateIcon(QWidget* pParent, kv::UINT uCallbackMessage, const char* szTip,
                        const kv::HICON& icon, kv::UINT uID, kv::BOOL bHidden = kv::FALSE);

    virtual kv::LRESULT OnIconNotify(kv::WPARAM wParam, kv::LPARAM lParam);
    // Place for a derived class to change the menu before it is shown.
    virtual void AdjustPopupMenu(QMenu* pMenu);

    kv::LRESULT WindowProc(kv::UINT message, kv::WPARAM wParam, kv::LPARAM lParam);
    kv::LRESULT OnTaskbarRestart(kv::WPARAM wParam, kv::LPARAM lParam);
    void OnSettingChange(kv::UINT uFlags, const char* lpszSection);
    void OnTimer(kv::UINT nIDEvent);

    kv::BOOL RemoveFromTray();
    void RestoreIconIfPending();
    QWidget* GetCommandTarget() const;

    // Operations the program itself does not use.
    kv::BOOL SetTargetWnd(QWidget* pTargetWnd);
    kv::BOOL SetMenuDefaultItem(kv::UINT uItem, kv::BOOL bByPos);
    kv::BOOL SetIconList(const QVector<kv::HICON>& icons);
    kv::BOOL StartIconCycle(kv::UINT nDelayMilliSeconds, kv::UINT nNumSeconds);
    void NextCycleIcon();
    void EndIconCycle();
    kv::BOOL ChangeIcon(const kv::HICON& icon);

    // Data members, in declaration order.
    kv::NOTIFYICONDATA m_iconData;
    kv::BOOL m_bShellSupported;
    kv::BOOL m_bIconHidden;
    kv::BOOL m_bIconRemoved;
    kv::BOOL m_bReaddPending;
    QWidget* m_pCommandTarget;
    QVector<kv::HICON> m_cycleIcons;
    kv::UINT m_nCycleTimer; // s_nCycleTimerID while a cycle runs
    int m_nCycleIndex;
    std::chrono::steady_clock::time_point m_cycleStart;
    unsigned int m_nCycleSeconds;
    kv::HICON m_hIconBeforeCycle;
    kv::UINT m_nDefaultItem;
    kv::BOOL m_bDefaultByPosition;
    kv::UINT m_nAddFlags;

    static int s_nTipLimit;
    static const kv::UINT s_nTaskbarCreatedMsg;
    static constexpr kv::UINT s_nCycleTimerID = 4567;

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void ResetState();
    void OfferMenuToHost();
    kv::HWND OwnWindow() { return this; }

    bool m_bOwnWindow = false;
    // The last add failed for want of a tray host: retried when one appears.
    bool m_bAddFailed = false;
    int m_nQtCycleTimer = 0;
    // The menu resource whose sub-menu 0 a tray host draws by itself, kept for
    // as long as the icon may be shown there.
    std::unique_ptr<QMenu> m_pHostMenu;
};

// Marks the menu's default item, by command id or by position; an id that no
// item carries marks nothing.
kv::BOOL SetMenuDefaultItem(QMenu* pMenu, kv::UINT uItem, kv::BOOL bByPos);
