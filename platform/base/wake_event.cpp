/*
 * Wraps a non-blocking eventfd. Signal adds to its counter, and Wait polls the counter beside an
 * optional caller descriptor and reads it back to zero, so several signals given before a Wait
 * merge into one wake-up.
 */
#include "platform/base/wake_event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv {

WakeEvent::~WakeEvent() {
    Close();
}

int WakeEvent::Open() {
    Close();
    // EFD_NONBLOCK lets neither the write in Signal nor the read in Wait block, even when another
    // reader has already taken the value.
    m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_fd < 0 ? errno : 0;
}

void WakeEvent::Close() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void WakeEvent::Signal() {
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    if (write(m_fd, &one, sizeof one) < 0) {
        // The counter is already signalled.
    }
}

bool WakeEvent::Wait(int fd, int ms) {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    // When fd is below 0 only the event is polled, and fds[1] is never consulted for the result.
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (poll(fds, count, ms) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t value = 0;
        if (read(m_fd, &value, sizeof value) < 0) {
            // Already reset by another read; nothing is lost.
        }
    }
    return fd >= 0 && fds[1].revents != 0;
}

} // namespace kv
