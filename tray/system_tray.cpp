/*
 * Keeps one notification-area icon registered with the tray host through NotifyIconShell.
 * CreateIcon fills m_iconData and tries NIM_ADD; the hidden, removed, re-add-pending and
 * add-failed flags decide what later broadcasts and RemoveFromTray do. Messages reach the object
 * as WindowMessageEvent through event(), and WindowProc sends them to the icon, taskbar-restart,
 * work-area or timer handler. A right-click loads sub-menu 0 of the menu resource for the icon's
 * uID each time, while a host that draws menus itself gets a kept copy from OfferMenuToHost. An
 * optional cycle swaps icons on a Qt timer and puts the earlier icon back when it ends.
 */
#include "tray/system_tray.h"

#include "platform/qt/dialog.h"
#include "platform/qt/menu.h"
#include "platform/qt/win_app.h"
#include "res/templates.h"
#include "tray/tip_text.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimerEvent>
#include <QWidget>

#include <cmath>

using namespace kv;

// Byte size of the tip buffer, terminator included; CreateIcon sets it back to 128 before each
// copy.
int CSystemTray::s_nTipLimit = 128;

CSystemTray::CSystemTray() {
    setObjectName(QStringLiteral("CSystemTray"));
    // Hidden and removed start TRUE, so RemoveFromTray sends nothing until an add has succeeded.
    ResetState();
}

CSystemTray::~CSystemTray() {
    // Deletes the icon while m_iconData still names it; the broadcast window is unregistered only
    // if CreateIcon registered it.
    RemoveFromTray();
    m_cycleIcons.clear();
    if (m_nQtCycleTimer)
        killTimer(m_nQtCycleTimer);
    if (m_bOwnWindow)
        UnregisterBroadcastWindow(OwnWindow());
}

void CSystemTray::ResetState() {
    m_iconData = NOTIFYICONDATA{};
    m_bShellSupported = FALSE;
    m_bIconHidden = TRUE;
    m_bIconRemoved = TRUE;
    m_bReaddPending = FALSE;
    m_pCommandTarget = nullptr;
    m_cycleIcons.clear();
    m_nCycleTimer = 0;
    m_nCycleIndex = 0;
    m_cycleStart = {};
    m_nCycleSeconds = 0;
    m_hIconBeforeCycle = HICON();
    m_nDefaultItem = 0;
    m_bDefaultByPosition = FALSE;
    m_nAddFlags = 0;
    m_bAddFailed = false;
}

BOOL CSystemTray::CreateIcon(QWidget* pParent, UINT uCallbackMessage, const char* szTip,
                             const HICON& icon, UINT uID, BOOL bHidden) {
    // When this is FALSE, the later calls that check m_bShellSupported return early.
    m_bShellSupported = NotifyIconShell().Supported() ? TRUE : FALSE;
    if (!m_bShellSupported)
        return FALSE;
    s_nTipLimit = 128;

    // The object's own window: it only has to take broadcasts and timers.
    if (!m_bOwnWindow) {
        // Registered once per object even if CreateIcon runs again, matching the destructor's
        // single unregister.
        m_bOwnWindow = true;
        RegisterBroadcastWindow(OwnWindow());
    }

    m_iconData.cbSize = NOTIFYICONDATA_SIZE;
    // Without a parent, the icon's callback messages come to this object and go through
    // WindowProc.
    m_iconData.hWnd = pParent ? static_cast<HWND>(pParent) : OwnWindow();
    m_iconData.uID = uID;
    m_iconData.hIcon = icon;
    m_iconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_iconData.uCallbackMessage = uCallbackMessage;
    // A 200-byte tip becomes at most 127 bytes, and fewer if byte 127 falls inside a UTF-8
    // character.
    CopyTipText(m_iconData.szTip, static_cast<std::size_t>(s_nTipLimit), szTip);

    m_bIconHidden = bHidden;
    // Kept for re-adds, because RemoveFromTray and ChangeIcon overwrite uFlags before
    // RestoreIconIfPending sends NIM_ADD.
    m_nAddFlags = m_iconData.uFlags;
    m_bAddFailed = false;
    // A hidden icon is not added, and m_bIconRemoved keeps its value, so RemoveFromTray still sees
    // no icon.
    if (bHidden)
        return TRUE;

    if (Shell_NotifyIcon(NIM_ADD, &m_iconData)) {
        m_bIconRemoved = FALSE;
        m_bIconHidden = FALSE;
        m_bReaddPending = FALSE;
        OfferMenuToHost();
        return TRUE;
    }
    // No tray host yet: the icon waits, and is added when a host appears.
    m_bIconRemoved = TRUE;
    m_bIconHidden = TRUE;
    m_bReaddPending = TRUE;
    // OnTaskbarRestart retries only on this flag; an icon hidden by the caller is never retried.
    m_bAddFailed = true;
    return FALSE;
}

BOOL CSystemTray::RemoveFromTray() {
    m_bReaddPending = FALSE;
    m_bAddFailed = false;
    // With nothing registered, this reports success without calling the shell.
    if (!m_bShellSupported || m_bIconRemoved)
        return TRUE;
    m_iconData.uFlags = 0;
    if (Shell_NotifyIcon(NIM_DELETE, &m_iconData)) {
        m_bIconHidden = TRUE;
        m_bIconRemoved = TRUE;
        m_pHostMenu.reset(); // a later add hands a fresh menu to its icon
    }
    // FALSE when the host refused the delete; the flags then stay as they were.
    return m_bIconRemoved;
}

void CSystemTray::RestoreIconIfPending() {
    // Acts only when a re-add was asked for and the icon is meant to be visible.
    if (!m_bReaddPending || m_bIconHidden)
        return;
    m_iconData.uFlags = m_nAddFlags;
    const BOOL added = Shell_NotifyIcon(NIM_ADD, &m_iconData);
    // On failure the pending flag stays set, so the next TaskbarCreated or work-area change tries
    // again.
    m_bIconHidden = added ? FALSE : TRUE;
    m_bReaddPending = added ? FALSE : TRUE;
    m_bAddFailed = !added;
    if (added)
        OfferMenuToHost();
}

LRESULT CSystemTray::OnTaskbarRestart(WPARAM, LPARAM) {
    // An add that failed (the program started before any tray host) left the
    // icon hidden; a host now exists, so try again. An icon hidden on purpose
    // stays hidden.
    const bool retryFailedAdd = m_bShellSupported && m_bAddFailed;
    // Clearing hidden lets the icon past the guard in RestoreIconIfPending.
    if (retryFailedAdd)
        m_bIconHidden = FALSE;
    // Set in every case; RestoreIconIfPending still skips an icon hidden on purpose.
    m_bReaddPending = TRUE;
    RestoreIconIfPending();
    // RestoreIconIfPending leaves m_bIconRemoved alone; without this, RemoveFromTray would skip
    // NIM_DELETE for the retried icon.
    if (retryFailedAdd && !m_bIconHidden)
        m_bIconRemoved = FALSE; // the icon is registered with the host now
    return 0;
}

void CSystemTray::OnSettingChange(UINT uFlags, const char* /*lpszSection*/) {
    if (uFlags == SPI_SETWORKAREA) {
        // A work-area change re-adds only a visible icon.
        m_bReaddPending = m_bIconHidden ? FALSE : TRUE;
        RestoreIconIfPending();
    }
}

// A host that draws the icon's menu by itself (over D-Bus) never sends the
// right-button release that opens the program's own: it gets sub-menu 0 of
// the menu resource, kept for the icon's life. As on a right-click, the
// target's menu-update routing sets the marks each time the host opens it, and
// the chosen command is posted to the target.
void CSystemTray::OfferMenuToHost() {
    // Built once; later calls only hand the kept sub-menu to the shell again.
    if (!m_pHostMenu) {
        std::unique_ptr<QMenu> menu =
            LoadMenuResource(res::FindMenuTemplate(static_cast<int>(m_iconData.uID)));
        QMenu* pSubMenu = GetSubMenu(menu.get(), 0);
        // Nothing is kept here, so the next successful add tries to build the menu again.
        if (!pSubMenu)
            return;
        ::SetMenuDefaultItem(pSubMenu, m_nDefaultItem, m_bDefaultByPosition);
        AdjustPopupMenu(pSubMenu);
        // Defaults are applied again on each opening, since SetMenuDefaultItem may have changed
        // them.
        connect(pSubMenu, &QMenu::aboutToShow, this, [this, pSubMenu] {
            ::SetMenuDefaultItem(pSubMenu, m_nDefaultItem, m_bDefaultByPosition);
            if (auto* owner = qobject_cast<CDialog*>(GetCommandTarget()))
                owner->OnInitMenuPopup(pSubMenu, 0, FALSE);
        });
        connect(pSubMenu, &QMenu::triggered, this, [this](QAction* chosen) {
            // A sub-menu entry or an action without numeric data gives 0, which is never posted.
            const int id = chosen && !chosen->menu() ? chosen->data().toInt() : 0;
            auto* owner = qobject_cast<CDialog*>(GetCommandTarget());
            if (owner && id > 0)
                owner->PostCommand(static_cast<UINT>(id));
        });
        // The top-level menu owns sub-menu 0, so it is kept as long as the host may show it.
        m_pHostMenu = std::move(menu);
    }
    // The shell refuses unless the host is a StatusNotifierItem host; the menu is then dropped and
    // right-clicks build their own.
    if (!NotifyIconShell().SetIconMenu(m_iconData, GetSubMenu(m_pHostMenu.get(), 0)))
        m_pHostMenu.reset(); // the host leaves the menu to the right-click
}

QWidget* CSystemTray::GetCommandTarget() const {
    // With no target set, the application's main window receives the commands.
    return m_pCommandTarget ? m_pCommandTarget : AfxGetMainWnd();
}

BOOL SetMenuDefaultItem(QMenu* pMenu, UINT uItem, BOOL bByPos) {
    if (!pMenu)
        return FALSE;
    const QList<QAction*> actions = pMenu->actions();
    QAction* found = nullptr;
    if (bByPos) {
        // Separators count as positions: with [Open, separator, Exit], position 1 finds the
        // separator, which the check below rejects, so nothing is marked.
        if (uItem < static_cast<UINT>(actions.size()))
            found = actions.at(static_cast<int>(uItem));
    } else {
        // When several actions carry the id, the last one wins.
        for (QAction* a : actions)
            if (!a->isSeparator() && !a->menu() && a->data().toUInt() == uItem)
                found = a;
    }
    if (found && (found->isSeparator() || found->menu()))
        found = nullptr;
    // A null action clears any earlier default.
    pMenu->setDefaultAction(found);
    return found ? TRUE : FALSE;
}

LRESULT CSystemTray::OnIconNotify(WPARAM wParam, LPARAM lParam) {
    // Notifications for another icon id are ignored and report 0.
    if (wParam != m_iconData.uID)
        return 0;
    QWidget* pTarget = GetCommandTarget();
    if (!pTarget)
        return 0;
    auto* owner = qobject_cast<CDialog*>(pTarget);

    // Only the low word carries the mouse message, such as the WM_RBUTTONUP that MouseMessageFor
    // gives a Context activation.
    switch (static_cast<UINT>(lParam) & 0xFFFF) {
    case WM_RBUTTONUP: {
        // The menu is a child of the target, so that a modal target does not
        // block it.
        std::unique_ptr<QMenu> menu =
            LoadMenuResource(res::FindMenuTemplate(static_cast<int>(m_iconData.uID)), pTarget);
        // A fresh menu is loaded for each click and freed by the unique_ptr when this case ends.
        if (!menu)
            return 0;
        QMenu* pSubMenu = GetSubMenu(menu.get(), 0);
        if (!pSubMenu)
            return 0;
        ::SetMenuDefaultItem(pSubMenu, m_nDefaultItem, m_bDefaultByPosition);
        AdjustPopupMenu(pSubMenu);
        const QPoint pos = QCursor::pos();
        // Only a visible target is raised; a hidden main window stays hidden.
        if (pTarget->isVisible())
            pTarget->activateWindow();
        TrackPopupMenu(pSubMenu, pos, owner);
        // Qt closes its popups by itself: nothing to post after tracking.
        break;
    }
    case WM_LBUTTONDBLCLK: {
        if (pTarget->isVisible())
            pTarget->activateWindow();
        // By id, the stored value is already the command; by position, it is looked up in sub-menu
        // 0.
        UINT uItem = m_nDefaultItem;
        if (m_bDefaultByPosition) {
            std::unique_ptr<QMenu> menu =
                LoadMenuResource(res::FindMenuTemplate(static_cast<int>(m_iconData.uID)));
            if (!menu)
                return 0;
            QMenu* pSubMenu = GetSubMenu(menu.get(), 0);
            if (!pSubMenu)
                return 0;
            // For example, default 0 by position gives the command id of the sub-menu's first
            // item.
            uItem = static_cast<UINT>(GetMenuItemID(pSubMenu, static_cast<int>(m_nDefaultItem)));
        }
        // A target that is not a CDialog gets no command, yet the message still reports 1.
        if (owner)
            owner->PostCommand(uItem);
        break;
    }
    default:
        break;
    }
    return 1;
}

void CSystemTray::AdjustPopupMenu(QMenu*) {}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The non-zero check keeps message 0 from reaching OnIconNotify before CreateIcon has set a
    // callback message.
    if (message == m_iconData.uCallbackMessage && message != 0)
        return OnIconNotify(wParam, lParam);
    if (message == s_nTaskbarCreatedMsg)
        return OnTaskbarRestart(wParam, lParam);
    if (message == WM_SETTINGCHANGE) {
        OnSettingChange(static_cast<UINT>(wParam), reinterpret_cast<const char*>(lParam));
        return 0;
    }
    if (message == WM_TIMER) {
        OnTimer(static_cast<UINT>(wParam));
        return 0;
    }
    return 0;
}

bool CSystemTray::event(QEvent* e) {
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        m->result = WindowProc(m->message, m->wParam, m->lParam);
        return true;
    }
    return QObject::event(e);
}

void CSystemTray::timerEvent(QTimerEvent* e) {
    // The Qt timer id is mapped to s_nCycleTimerID, so OnTimer sees the same id as for a window
    // timer.
    if (m_nQtCycleTimer && e->timerId() == m_nQtCycleTimer) {
        OnTimer(s_nCycleTimerID);
        return;
    }
    QObject::timerEvent(e);
}

BOOL CSystemTray::SetTargetWnd(QWidget* pTargetWnd) {
    m_pCommandTarget = pTargetWnd;
    return TRUE;
}

BOOL CSystemTray::SetMenuDefaultItem(UINT uItem, BOOL bByPos) {
    m_nDefaultItem = uItem;
    m_bDefaultByPosition = bByPos;
    return TRUE;
}

BOOL CSystemTray::SetIconList(const QVector<HICON>& icons) {
    m_cycleIcons = icons;
    return TRUE;
}

BOOL CSystemTray::StartIconCycle(UINT nDelayMilliSeconds, UINT nNumSeconds) {
    // An empty list leaves any running cycle and the icon untouched.
    if (m_cycleIcons.isEmpty())
        return FALSE;
    // An earlier cycle is ended first, so m_hIconBeforeCycle never holds one of its frames.
    EndIconCycle();
    m_nCycleIndex = 0;
    m_cycleStart = std::chrono::steady_clock::now();
    m_nCycleSeconds = nNumSeconds;
    m_hIconBeforeCycle = m_iconData.hIcon;
    m_nQtCycleTimer = startTimer(static_cast<int>(nDelayMilliSeconds));
    // If startTimer returns 0, m_nCycleTimer stays 0 and EndIconCycle does nothing.
    if (!m_nQtCycleTimer)
        return FALSE;
    m_nCycleTimer = s_nCycleTimerID;
    return TRUE;
}

void CSystemTray::NextCycleIcon() {
    if (m_cycleIcons.isEmpty())
        return;
    // The first tick shows index 1: with 3 icons the order is 1, 2, 0, 1 and so on.
    m_nCycleIndex = (m_nCycleIndex + 1) % static_cast<int>(m_cycleIcons.size());
    ChangeIcon(m_cycleIcons.at(m_nCycleIndex));
}

void CSystemTray::EndIconCycle() {
    if (!m_nCycleTimer)
        return;
    if (m_nQtCycleTimer)
        killTimer(m_nQtCycleTimer);
    m_nQtCycleTimer = 0;
    m_nCycleTimer = 0;
    // Shown at once if the icon is visible, otherwise kept for the next add.
    ChangeIcon(m_hIconBeforeCycle);
}

void CSystemTray::OnTimer(UINT nIDEvent) {
    if (nIDEvent != s_nCycleTimerID)
        return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_cycleStart).count();
    // Whole seconds, half a second rounded away from zero.
    const double seconds = std::round(elapsed);
    // 0 seconds cycles without end. With 5 seconds, 5.4 elapsed rounds to 5 and the cycle goes on,
    // while 5.5 rounds to 6 and ends it.
    if (m_nCycleSeconds != 0 && seconds > static_cast<double>(m_nCycleSeconds))
        EndIconCycle();
    else
        NextCycleIcon();
}

BOOL CSystemTray::ChangeIcon(const HICON& icon) {
    if (!m_bShellSupported)
        return FALSE;
    // Only NIF_ICON, so the modify leaves the tip and callback alone; m_nAddFlags restores the
    // full set for re-adds.
    m_iconData.uFlags = NIF_ICON;
    m_iconData.hIcon = icon;
    // While hidden, the new icon is only stored, and the next NIM_ADD shows it.
    if (m_bIconHidden)
        return TRUE;
    return Shell_NotifyIcon(NIM_MODIFY, &m_iconData);
}
