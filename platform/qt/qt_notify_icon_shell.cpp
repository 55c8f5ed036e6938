#include "platform/qt/qt_notify_icon_shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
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

// Whether the watcher lists an item of this process. Items are listed as a
// bus name, or a bus name and an object path; Qt registers its item from a
// connection of its own, so the owner's process id tells ours.
bool WatcherListsThisProcess() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("RegisteredStatusNotifierItems");
    // A watcher that hangs must not hold the user interface for long.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QStringList items =
        qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toStringList();
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& item : items) {
        const QString service = item.section(QLatin1Char('/'), 0, 0);
        if (service.isEmpty())
            continue;
        const QDBusReply<uint> pid = bus.interface()->servicePid(service);
        if (pid.isValid() && static_cast<qint64>(pid.value()) == self)
            return true;
    }
    return false;
}

} // namespace

UINT TrayHostLostMessage() {
    static const UINT message = RegisterWindowMessage("KorvantaTrayHostLost");
    return message;
}

CQtNotifyIconShell::CQtNotifyIconShell() {
    // Qt settles on StatusNotifierItem or XEmbed at its first look for a tray
    // (this one, unless something looked before) and keeps to it.
    m_bHostSeen = QSystemTrayIcon::isSystemTrayAvailable();
    m_bSniHost = StatusNotifierWatcherRegistered();
    m_hostPoll.setInterval(kHostPollMs);
    connect(&m_hostPoll, &QTimer::timeout, this, &CQtNotifyIconShell::PollHost);
    m_hostPoll.start();
    WatchScreens();
}

// The icons are children of the service and go with it.
CQtNotifyIconShell::~CQtNotifyIconShell() = default;

bool CQtNotifyIconShell::HostAvailable() const {
    // For a StatusNotifierItem tray Qt's own check opens and closes a bus
    // connection of its own each time, which every client on the bus hears
    // of; the watcher's name on the program's connection says the same.
    if (m_bSniHost)
        return StatusNotifierWatcherRegistered();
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
        m_nSniRetries = kSniRetries; // until the watcher is seen to list it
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
    if (available != m_bHostSeen) {
        m_bHostSeen = available;
        static const UINT taskbarCreated = RegisterWindowMessage("TaskbarCreated");
        BroadcastMessage(available ? taskbarCreated : TrayHostLostMessage(), 0, 0);
    }
    if (available && m_bSniHost)
        ConfirmSniRegistration();
}

// Qt registers its item again when a watcher appears, but a watcher that owns
// its name before it serves its object refuses that call, and the item then
// stays unknown to the host. So each add is checked with the watcher, and the
// item registered anew (shown again) a few times until it is listed.
void CQtNotifyIconShell::ConfirmSniRegistration() {
    if (m_nSniRetries <= 0)
        return;
    bool anyShown = false;
    for (const auto& [key, entry] : m_icons)
        anyShown = anyShown || (entry.icon && entry.icon->isVisible());
    if (!anyShown || WatcherListsThisProcess()) {
        m_nSniRetries = 0;
        return;
    }
    if (--m_nSniRetries == 0)
        return;
    for (auto& [key, entry] : m_icons) {
        if (entry.icon && entry.icon->isVisible()) {
            entry.icon->hide();
            entry.icon->show();
        }
    }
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
