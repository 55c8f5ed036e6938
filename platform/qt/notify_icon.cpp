/*
 * Routes the notification-icon call and a few window-message calls onto Qt. Shell_NotifyIcon hands
 * each record to the current INotifyIconShell: the installed one, or else the Qt tray service.
 * Window messages travel as WindowMessageEvent, either sent at once with the handler's result read
 * back, or posted to the queue. BroadcastMessage sends one message to every window in a list kept
 * by RegisterBroadcastWindow and UnregisterBroadcastWindow.
 */
#include "platform/qt/notify_icon.h"

#include "platform/qt/qt_notify_icon_shell.h"

#include <QCoreApplication>
#include <QPointer>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

namespace {

// Null means the Qt tray service; changed only through SetNotifyIconShell.
INotifyIconShell* g_pInstalledShell = nullptr;

// Held as QPointer so that a destroyed window reads as null instead of dangling.
std::vector<QPointer<QObject>>& BroadcastWindows() {
    static std::vector<QPointer<QObject>> windows;
    return windows;
}

} // namespace

INotifyIconShell& NotifyIconShell() {
    if (g_pInstalledShell)
        return *g_pInstalledShell;
    return QtNotifyIconShell();
}

INotifyIconShell* SetNotifyIconShell(INotifyIconShell* shell) {
    INotifyIconShell* previous = g_pInstalledShell;
    g_pInstalledShell = shell;
    return previous;
}

BOOL Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATA* pnid) {
    if (!pnid)
        return FALSE;
    return NotifyIconShell().NotifyIcon(dwMessage, *pnid);
}

// Example: the first new name gets 0xC000 and the next 0xC001, and asking for the first again
// returns 0xC000. A null or empty name gets 0.
UINT RegisterWindowMessage(const char* lpString) {
    static std::mutex lock;
    static std::map<std::string, UINT> numbers;
    if (!lpString || !*lpString)
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    auto [it, added] = numbers.try_emplace(lpString, 0);
    if (added)
        it->second = 0xC000 + static_cast<UINT>(numbers.size() - 1);
    return it->second;
}

WindowMessageEvent::WindowMessageEvent(UINT msg, WPARAM wp, LPARAM lp)
    : QEvent(EventType()), message(msg), wParam(wp), lParam(lp) {}

QEvent::Type WindowMessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hWnd)
        return 0;
    WindowMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(hWnd, &event);
    return event.result;
}

BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hWnd)
        return FALSE;
    // Qt takes ownership of a posted event and deletes it after delivery.
    QCoreApplication::postEvent(hWnd, new WindowMessageEvent(message, wParam, lParam));
    return TRUE;
}

void RegisterBroadcastWindow(HWND hWnd) {
    if (!hWnd)
        return;
    auto& windows = BroadcastWindows();
    for (const QPointer<QObject>& w : windows)
        if (w == hWnd)
            return;
    windows.emplace_back(hWnd);
}

void UnregisterBroadcastWindow(HWND hWnd) {
    auto& windows = BroadcastWindows();
    // Also drops entries whose window has been destroyed.
    std::erase_if(windows, [hWnd](const QPointer<QObject>& w) { return !w || w == hWnd; });
}

void BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A copy: a receiver may register or unregister windows.
    const std::vector<QPointer<QObject>> windows = BroadcastWindows();
    for (const QPointer<QObject>& w : windows)
        if (w)
            SendMessage(w, message, wParam, lParam);
}

} // namespace kv
