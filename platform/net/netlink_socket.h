// Route-netlink sockets kept open between link dumps, so that refreshing the
// interface table twice a second costs one request and one or two reads; a
// second socket listens for link changes so that the full link dump is only
// needed after something changed.
#pragma once

#include "platform/net/netlink_links.h"

#include <cstdint>
#include <vector>

namespace kv {

class NetlinkLinkDumper {
public:
    NetlinkLinkDumper() = default;
    ~NetlinkLinkDumper();
    NetlinkLinkDumper(const NetlinkLinkDumper&) = delete;
    NetlinkLinkDumper& operator=(const NetlinkLinkDumper&) = delete;

    // Replaces `out` with every link of the caller's network namespace.
    // False when the kernel could not be asked or answered with an error.
    bool Dump(std::vector<LinkRecord>& out);
    // Replaces `out` with the 64-bit counters of every link.
    bool DumpStats(std::vector<LinkStats>& out);
    // True when a link was added, removed or changed since the last call, or
    // when that cannot be known (first call, lost notifications, no socket).
    // Subscribes on the first call, so call it before taking a full dump.
    bool LinksChanged();
    void Close();

private:
    bool Open();
    void CloseDump();
    // Sends a dump request and feeds every answer chunk to `parse` until the
    // dump is done; false on any error (the socket is then reopened next time).
    template <typename Parse> bool Exchange(const void* request, std::size_t len, Parse&& parse);

    int m_fd = -1;
    int m_events = -1;
    std::uint32_t m_seq = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace kv
