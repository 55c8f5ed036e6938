// The running instance's side of the one-instance-per-user rule, in the event
// loop: a later start's request to show the window calls onShow.
#pragma once

#include "platform/desktop/instance_socket.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kv {

class SingleInstance : public QObject {
public:
    // Takes over a socket that claimed the instance (Claim::First); needs a
    // running Qt application.
    SingleInstance(instance::InstanceSocket& socket, std::function<void()> onShow,
                   QObject* parent = nullptr);

private:
    instance::InstanceSocket& m_socket;
    std::function<void()> m_onShow;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kv
