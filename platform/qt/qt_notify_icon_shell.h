// The notification-area service on Qt's tray icon (StatusNotifierItem or
// XEmbed, whichever the desktop offers). It also watches for tray hosts that
// come and go: a host that appears is announced as "TaskbarCreated", one that
// vanishes as "KorvantaTrayHostLost"; a change of the work area as
// WM_SETTINGCHANGE with SPI_SETWORKAREA.
#pragma once

#include "platform/qt/notify_icon.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <map>
#include <utility>

namespace kv {

class CQtNotifyIconShell : public QObject, public INotifyIconShell {
    Q_OBJECT
public:
    CQtNotifyIconShell();
    ~CQtNotifyIconShell() override;

    bool Supported() const override { return true; }
    bool HostAvailable() const override;
    BOOL NotifyIcon(DWORD dwMessage, const NOTIFYICONDATA& data) override;
    bool AnyIconShown() const override;
    bool IconRect(int& left, int& top, int& right, int& bottom) const override;
    BOOL SetIconMenu(const NOTIFYICONDATA& data, QMenu* menu) override;

    // The notification message that a Qt activation stands for.
    static UINT MouseMessageFor(QSystemTrayIcon::ActivationReason reason, bool sniHost);

    // How often hosts are looked for, in milliseconds.
    static constexpr int kHostPollMs = 1000;
    // How many polls look for a StatusNotifierItem in the watcher's list
    // after it was added.
    static constexpr int kSniRetries = 5;

private:
    struct Icon {
        QPointer<QSystemTrayIcon> icon;
        QPointer<QObject> hWnd;
        UINT uID = 0;
        UINT uCallbackMessage = 0;
    };
    using Key = std::pair<QObject*, UINT>;

    void Apply(Icon& entry, const NOTIFYICONDATA& data);
    void OnActivated(const Key& key, QSystemTrayIcon::ActivationReason reason);
    void PollHost();
    void ConfirmSniRegistration();
    void WatchScreens();

    std::map<Key, Icon> m_icons;
    QTimer m_hostPoll;
    bool m_bHostSeen = false;
    bool m_bSniHost = false;
    int m_nSniRetries = 0; // polls left to see the item listed by the watcher
};

// The process's Qt tray service, made on first use.
INotifyIconShell& QtNotifyIconShell();

// The message number announcing that the tray host has gone away.
UINT TrayHostLostMessage();

} // namespace kv
