#include "tray/qt_notify_icon_shell.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace kv {

namespace {

// Whether Qt's tray icons go to a StatusNotifierItem host. Qt decides this
// once, from the watcher being registered on the session bus, and so do we.
bool StatusNotifierWatcherRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

} // namespace

UINT TrayHostLostMessage() {
    static const UINT message = RegisterWindowMessage("KorvantaTrayHostLost");
    return message;
}

CQtNotifyIconShell::CQtNotifyIconShell() {
    m_bHostSeen = HostAvailable();
    m_hostPoll.setInterval(kHostPollMs);
    connect(&m_hostPoll, &QTimer::timeout, this, &CQtNotifyIconShell::PollHost);
    m_hostPoll.start();
    WatchScreens();
}

// The icons are children of the service and go with it.
CQtNotifyIconShell::~CQtNotifyIconShell() = default;

bool CQtNotifyIconShell::HostAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

UINT CQtNotifyIconShell::MouseMessageFor(QSystemTrayIcon::ActivationReason reason, bool sniHost) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::Trigger:
        // StatusNotifierItem hosts never send a double-click: their primary
        // activation is the only way to ask for the window.
        return sniHost ? WM_LBUTTONDBLCLK : WM_LBUTTONUP;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return WM_MOUSEMOVE;
}

void CQtNotifyIconShell::Apply(Icon& entry, const NOTIFYICONDATA& data) {
    if (data.uFlags & NIF_MESSAGE)
        entry.uCallbackMessage = data.uCallbackMessage;
    if (data.uFlags & NIF_ICON)
        entry.icon->setIcon(data.hIcon);
    if (data.uFlags & NIF_TIP)
        entry.icon->setToolTip(QString::fromUtf8(
            data.szTip, static_cast<int>(strnlen(data.szTip, sizeof data.szTip))));
}

BOOL CQtNotifyIconShell::NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA& data) {
    const Key key{data.hWnd, data.uID};
    auto it = m_icons.find(key);
    if (it != m_icons.end() && !it->second.icon)
        it = m_icons.erase(it);
    switch (dwMessage) {
    case NIM_ADD: {
        // Qt would accept the icon without a host and show it nowhere: an add
        // succeeds only where a tray host can show it.
        if (!HostAvailable())
            return FALSE;
        if (!m_bSniKnown) {
            m_bSniHost = StatusNotifierWatcherRegistered();
            m_bSniKnown = true;
        }
        if (it == m_icons.end()) {
            Icon entry;
            entry.icon = new QSystemTrayIcon(this);
            entry.hWnd = data.hWnd;
            entry.uID = data.uID;
            connect(entry.icon, &QSystemTrayIcon::activated, this,
                    [this, key](QSystemTrayIcon::ActivationReason reason) {
                        OnActivated(key, reason);
                    });
            it = m_icons.emplace(key, entry).first;
        }
        // Adding again (a new tray host) shows the icon there with its
        // current picture and tip.
        Apply(it->second, data);
        it->second.icon->show();
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == m_icons.end())
            return FALSE;
        Apply(it->second, data);
        return TRUE;
    case NIM_DELETE:
        if (it == m_icons.end())
            return FALSE;
        it->second.icon->hide();
        it->second.icon->deleteLater();
        m_icons.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

bool CQtNotifyIconShell::AnyIconShown() const {
    if (!HostAvailable())
        return false;
    for (const auto& [key, entry] : m_icons)
        if (entry.icon && entry.icon->isVisible())
            return true;
    return false;
}

bool CQtNotifyIconShell::IconRect(int& left, int& top, int& right, int& bottom) const {
    for (const auto& [key, entry] : m_icons) {
        if (!entry.icon || !entry.icon->isVisible())
            continue;
        const QRect r = entry.icon->geometry();
        if (r.isEmpty())
            continue;
        left = r.left();
        top = r.top();
        right = r.left() + r.width();
        bottom = r.top() + r.height();
        return true;
    }
    return false;
}

BOOL CQtNotifyIconShell::SetIconMenu(const NOTIFYICONDATA& data, QMenu* menu) {
    // Only a StatusNotifierItem host draws the icon's menu (Qt exports it as
    // the item's D-Bus menu). Under an XEmbed host Qt would pop the menu up
    // itself on a right-click, beside the program's own menu.
    if (!m_bSniHost)
        return FALSE;
    const auto it = m_icons.find(Key{data.hWnd, data.uID});
    if (it == m_icons.end() || !it->second.icon)
        return FALSE;
    it->second.icon->setContextMenu(menu);
    return TRUE;
}

void CQtNotifyIconShell::OnActivated(const Key& key, QSystemTrayIcon::ActivationReason reason) {
    auto it = m_icons.find(key);
    if (it == m_icons.end() || !it->second.hWnd)
        return;
    const UINT mouse = MouseMessageFor(reason, m_bSniHost);
    // Posted, as the shell posts its notifications: the handler may open a
    // menu, which must not run inside Qt's activation signal.
    PostMessage(it->second.hWnd, it->second.uCallbackMessage, it->second.uID,
                static_cast<LPARAM>(mouse));
}

void CQtNotifyIconShell::PollHost() {
    const bool available = HostAvailable();
    if (available == m_bHostSeen)
        return;
    m_bHostSeen = available;
    static const UINT taskbarCreated = RegisterWindowMessage("TaskbarCreated");
    BroadcastMessage(available ? taskbarCreated : TrayHostLostMessage(), 0, 0);
}

void CQtNotifyIconShell::WatchScreens() {
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this,
                [] { BroadcastMessage(WM_SETTINGCHANGE, SPI_SETWORKAREA, 0); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, watch);
}

INotifyIconShell& QtNotifyIconShell() {
    static QPointer<CQtNotifyIconShell> shell;
    if (!shell) {
        // Owned by the application object, so it goes before Qt shuts down.
        shell = new CQtNotifyIconShell;
        shell->setParent(qApp);
    }
    return *shell;
}

} // namespace kv
