// The notification-area service the tray icon is written against: one record
// per icon, added, changed and deleted through Shell_NotifyIcon, and the
// window messages (the icon's callback, "TaskbarCreated", setting changes)
// delivered to the window named in the record. The service behind it is a
// seam: the Qt tray by default, a recorder in tests.
#pragma once

#include "platform/base/win_types.h"

#include <QEvent>
#include <QIcon>

#include <cstdint>

class QMenu;
class QObject;

namespace kv {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
// A window that takes messages: any QObject; it receives them as
// WindowMessageEvent.
using HWND = QObject*;
using HICON = QIcon;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT SPI_SETWORKAREA = 0x002F;

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

inline constexpr DWORD NOTIFYICONDATA_SIZE = 504;

// The icon record. Only the fields the program fills exist here; the icon is
// identified by (hWnd, uID).
struct NOTIFYICONDATA {
    DWORD cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon;
    char szTip[128] = {};
};

// The service behind Shell_NotifyIcon.
class INotifyIconShell {
public:
    virtual ~INotifyIconShell() = default;
    // Whether this system has a notification-icon service at all.
    virtual bool Supported() const = 0;
    // Whether a tray host is there to show icons now.
    virtual bool HostAvailable() const = 0;
    // NIM_ADD, NIM_MODIFY, NIM_DELETE; success only when the icon is (or, for
    // a delete, was) really shown by a tray host.
    virtual BOOL NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA& data) = 0;
    // Whether any icon of this process is shown by a tray host now.
    virtual bool AnyIconShown() const = 0;
    // The screen rectangle of a shown icon of this process, when the host
    // tells it.
    virtual bool IconRect(int& left, int& top, int& right, int& bottom) const = 0;
    // Hands an added icon the menu that its host draws by itself (a
    // StatusNotifierItem host reads it over D-Bus). FALSE where the host
    // leaves the menu to the program, which then opens its own on the
    // right-button notification. The menu is not owned and must outlive the
    // icon or be handed over again.
    virtual BOOL SetIconMenu(const NOTIFYICONDATA& /*data*/, QMenu* /*menu*/) { return FALSE; }
};

// The current service: the installed one, else the Qt tray.
INotifyIconShell& NotifyIconShell();
// Installs a service (null restores the Qt tray); returns the previous one.
INotifyIconShell* SetNotifyIconShell(INotifyIconShell* shell);

BOOL Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATA* pnid);

// A process-wide number for a message name, the same for the same name; the
// numbers lie in 0xC000..0xFFFF as registered messages do. Safe during
// static initialisation.
UINT RegisterWindowMessage(const char* lpString);

// A window message carried as a Qt event.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();

    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0; // what the handler answers to a sent message
};

// Delivers the message to the window at once (returning the handler's
// result), or queues it.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Windows that receive broadcasts (the shell's "TaskbarCreated", setting
// changes): the stand-in for "every top-level window".
void RegisterBroadcastWindow(HWND hWnd);
void UnregisterBroadcastWindow(HWND hWnd);
// Sends the message to every registered window.
void BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam);

} // namespace kv
