/*
 * Watches the instance socket's listening descriptor from the Qt event loop and calls onShow
 * whenever AcceptShowRequest accepts a show request.
 */
#include "platform/qt/single_instance.h"

#include <QSocketNotifier>

namespace kv {

SingleInstance::SingleInstance(instance::InstanceSocket& socket, std::function<void()> onShow,
                               QObject* parent)
    : QObject(parent), m_socket(socket), m_onShow(std::move(onShow)) {
    // Without a listening socket nothing is watched.
    if (m_socket.ListenFd() < 0)
        return;
    m_notifier = new QSocketNotifier(m_socket.ListenFd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (m_socket.AcceptShowRequest() && m_onShow)
            m_onShow();
    });
}

} // namespace kv
