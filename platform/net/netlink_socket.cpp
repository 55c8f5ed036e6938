/*
 * Keeps two route-netlink sockets for NetlinkLinkDumper: m_fd carries dump requests and their
 * answers, opened lazily by Exchange and dropped by CloseDump after any failure, while m_events
 * joins the link multicast group and is read only by LinksChanged. Dump and DumpStats each take
 * the next m_seq, build a fixed request and let Exchange feed each received chunk to the matching
 * parser until it reports Done or Error. Close releases both sockets, and the destructor calls it.
 */
#include "platform/net/netlink_socket.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {
namespace {
// Large enough for the kernel's biggest dump chunk; a chunk that still does
// not fit is reported by MSG_TRUNC and the dump fails rather than lose rows.
constexpr std::size_t kBufferSize = 64 * 1024;
} // namespace

NetlinkLinkDumper::~NetlinkLinkDumper() {
    Close();
}

void NetlinkLinkDumper::CloseDump() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting to -1 makes the next Exchange open a fresh socket.
    m_fd = -1;
}

void NetlinkLinkDumper::Close() {
    CloseDump();
    if (m_events >= 0)
        ::close(m_events);
    m_events = -1;
}

bool NetlinkLinkDumper::LinksChanged() {
    if (m_events < 0) {
        m_events = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        // Without a socket changes cannot be watched, so callers are told to dump.
        if (m_events < 0)
            return true;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK;
        // If the subscription fails the socket is closed and the next call tries again, still
        // answering true meanwhile.
        if (::bind(m_events, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(m_events);
            m_events = -1;
        }
        // The first call always reports a change, because nothing before the subscription is
        // known.
        return true;
    }
    bool changed = false;
    std::uint8_t scratch[4096];
    for (;;) {
        // Drains every queued notification; any number of them counts as one change.
        const ssize_t n = ::recv(m_events, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n >= 0) {
            changed = true; // any link notification: take the full dump again
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return changed;
        if (errno == ENOBUFS)
            return true; // notifications were lost; the queue is usable again
        ::close(m_events);
        m_events = -1;
        return true;
    }
}

bool NetlinkLinkDumper::Open() {
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0)
        return false;
    // The kernel answers at once; the time-out only guards against a lost answer.
    timeval tv{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // An address with port id 0 lets the kernel pick this socket's port id.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        CloseDump();
        return false;
    }
    m_buffer.resize(kBufferSize);
    return true;
}

template <typename Parse>
bool NetlinkLinkDumper::Exchange(const void* request, std::size_t len, Parse&& parse) {
    if (m_fd < 0 && !Open())
        return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        // sendto is retried only when interrupted by a signal.
        sent = ::sendto(m_fd, request, len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // A short or failed send closes the socket so the next dump starts clean.
    if (sent != static_cast<ssize_t>(len)) {
        CloseDump();
        return false;
    }
    for (;;) {
        // MSG_TRUNC makes recv return the full datagram length, so a value above the buffer size
        // shows a cut chunk.
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || static_cast<std::size_t>(n) > m_buffer.size()) {
            // Error, time-out or a cut chunk: start over on a fresh socket so
            // that the rest of this dump never mixes into the next one.
            CloseDump();
            return false;
        }
        switch (parse(m_buffer.data(), static_cast<std::size_t>(n))) {
        case DumpStatus::Done:
            return true;
        case DumpStatus::Error:
            CloseDump();
            return false;
        // Another chunk of the same dump follows, so the loop reads again.
        case DumpStatus::More:
            break;
        }
    }
}

bool NetlinkLinkDumper::Dump(std::vector<LinkRecord>& out) {
    out.clear();
    struct {
        nlmsghdr hdr;
        ifinfomsg info;
    } request{};
    request.hdr.nlmsg_len = sizeof request;
    request.hdr.nlmsg_type = RTM_GETLINK;
    request.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // The new sequence number lets the parser skip any answer left over from an earlier request.
    request.hdr.nlmsg_seq = ++m_seq;
    request.info.ifi_family = AF_UNSPEC;
    const std::uint32_t seq = m_seq;
    const bool ok =
        Exchange(&request, sizeof request, [&](const std::uint8_t* data, std::size_t n) {
            return ParseLinkDump(data, n, seq, out);
        });
    if (!ok)
        out.clear();
    return ok;
}

bool NetlinkLinkDumper::DumpStats(std::vector<LinkStats>& out) {
    out.clear();
    struct {
        nlmsghdr hdr;
        if_stats_msg stats;
    } request{};
    request.hdr.nlmsg_len = sizeof request;
    request.hdr.nlmsg_type = RTM_GETSTATS;
    request.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.hdr.nlmsg_seq = ++m_seq;
    request.stats.family = AF_UNSPEC;
    // Asks only for the 64-bit link counters, the one block ParseStatsDump reads.
    request.stats.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    const std::uint32_t seq = m_seq;
    const bool ok =
        Exchange(&request, sizeof request, [&](const std::uint8_t* data, std::size_t n) {
            return ParseStatsDump(data, n, seq, out);
        });
    if (!ok)
        out.clear();
    return ok;
}

} // namespace kv
