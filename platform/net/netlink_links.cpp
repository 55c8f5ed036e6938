/*
 * Turns raw rtnetlink dump bytes into LinkRecord and LinkStats values and maps one record onto a
 * MIB_IFROW. WalkDump steps through the netlink messages of one sequence number, ForEachAttr steps
 * through the attributes inside each message, and ParseLink or the stats lambda keeps the
 * attributes it knows. Every read goes through Load, which copies bytes and so never needs an
 * aligned buffer. FillIfRow then joins a record with the sysfs extras, using InterfaceTypeOf and
 * InterfaceDescriptionOf, whose order of checks decides which description wins.
 */
#include "platform/net/netlink_links.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kv {
namespace {

// Netlink headers and attributes are padded to this boundary.
constexpr std::size_t kAlign = 4;
// Rounds n up to the next multiple of kAlign by adding 3 and clearing the low two bits: Aligned(5)
// is 8, Aligned(8) stays 8.
constexpr std::size_t Aligned(std::size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

// Copies sizeof(T) bytes from p, so callers must already have checked that that many bytes remain.
template <typename T> T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Walks the attributes in [p, p + len), calling f(type, payload, payloadLen)
// for each whole attribute; a header or payload that overruns ends the walk.
template <typename F> void ForEachAttr(const std::uint8_t* p, std::size_t len, F&& f) {
    while (len >= sizeof(rtattr)) {
        const auto attr = Load<rtattr>(p);
        // A length shorter than the header would make the payload length below wrap around, and
        // one longer than len would read past the buffer, so either ends the walk.
        if (attr.rta_len < sizeof(rtattr) || attr.rta_len > len)
            return;
        // NLA_TYPE_MASK clears the nested and byte-order flag bits, so the type compares equal to
        // the plain IFLA_ constants.
        f(static_cast<unsigned short>(attr.rta_type & NLA_TYPE_MASK), p + sizeof(rtattr),
          static_cast<std::size_t>(attr.rta_len - sizeof(rtattr)));
        const std::size_t step = Aligned(attr.rta_len);
        // The padded step of the last attribute can reach or pass len; returning here keeps len
        // from wrapping below zero.
        if (step >= len)
            return;
        p += step;
        len -= step;
    }
}

std::string TextOf(const std::uint8_t* p, std::size_t len) {
    // Stops at the first NUL and takes the whole payload when there is none, so a payload "eth0"
    // followed by a NUL gives "eth0".
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, len));
    return std::string(reinterpret_cast<const char*>(p), end ? std::size_t(end - p) : len);
}

// Counter i of a stats block made of `width`-byte fields; 0 when the kernel's
// block is too short to hold it (older kernels have fewer fields).
std::uint64_t Field(const std::uint8_t* p, std::size_t len, std::size_t i, std::size_t width) {
    // For example width 4 and i 23 need 96 bytes; a 92-byte block gives 0 for that field.
    if ((i + 1) * width > len)
        return 0;
    return width == 8 ? Load<std::uint64_t>(p + i * width) : Load<std::uint32_t>(p + i * width);
}

LinkCounters CountersOf(const std::uint8_t* p, std::size_t len, std::size_t width) {
    // Field order shared by rtnl_link_stats and rtnl_link_stats64.
    LinkCounters c;
    c.rxPackets = Field(p, len, 0, width);
    c.txPackets = Field(p, len, 1, width);
    c.rxBytes = Field(p, len, 2, width);
    c.txBytes = Field(p, len, 3, width);
    c.rxErrors = Field(p, len, 4, width);
    c.txErrors = Field(p, len, 5, width);
    c.rxDropped = Field(p, len, 6, width);
    c.txDropped = Field(p, len, 7, width);
    c.multicast = Field(p, len, 8, width);
    // Fields 9 to 22 are not kept; a block that ends before field 23 leaves rxNoHandler at 0.
    c.rxNoHandler = Field(p, len, 23, width);
    return c;
}

void ParseLink(const std::uint8_t* p, std::size_t len, std::vector<LinkRecord>& out) {
    // A message too short for ifinfomsg adds no record at all.
    if (len < sizeof(ifinfomsg))
        return;
    const auto info = Load<ifinfomsg>(p);
    LinkRecord link;
    link.ifindex = info.ifi_index;
    link.arphrd = info.ifi_type;
    link.flags = info.ifi_flags;
    // Makes IFLA_STATS64 win in either order: when it comes last it overwrites the 32-bit
    // counters, and when it comes first the IFLA_STATS case is skipped.
    bool have64 = false;
    const std::size_t head = Aligned(sizeof(ifinfomsg));
    // Payload that ends inside the header padding also adds no record.
    if (len < head)
        return;
    ForEachAttr(
        p + head, len - head, [&](unsigned short type, const std::uint8_t* v, std::size_t n) {
            switch (type) {
            case IFLA_IFNAME:
                link.name = TextOf(v, n);
                break;
            case IFLA_MTU:
                // Attributes too short for their value leave the record's default of 0.
                if (n >= 4)
                    link.mtu = Load<std::uint32_t>(v);
                break;
            case IFLA_TXQLEN:
                if (n >= 4)
                    link.txQueueLen = Load<std::uint32_t>(v);
                break;
            case IFLA_OPERSTATE:
                if (n >= 1)
                    link.operState = v[0];
                break;
            case IFLA_ADDRESS:
                // The address is kept at any length here; FillIfRow caps it to the row's size.
                link.address.assign(v, v + n);
                break;
            case IFLA_STATS64:
                link.counters = CountersOf(v, n, 8);
                link.hasCounters = have64 = true;
                break;
            case IFLA_STATS:
                if (!have64) {
                    link.counters = CountersOf(v, n, 4);
                    link.hasCounters = true;
                }
                break;
            case IFLA_LINKINFO:
                // The kind sits in an attribute nested inside IFLA_LINKINFO, so the same walker
                // runs again over that payload.
                ForEachAttr(v, n, [&](unsigned short t, const std::uint8_t* kp, std::size_t kn) {
                    if (t == IFLA_INFO_KIND)
                        link.kind = TextOf(kp, kn);
                });
                break;
            default:
                break;
            }
        });
    // A record is appended even when no name or counters arrived; hasCounters tells the caller
    // which.
    out.push_back(std::move(link));
}

// Keeps the low 32 bits, so a counter of 2^32 + 5 becomes 5.
DWORD Low32(std::uint64_t v) {
    return static_cast<DWORD>(v);
}

bool IsTunnelKind(std::string_view kind) {
    static constexpr std::string_view kTunnels[] = {"wireguard", "ipip", "sit",  "gre",    "ip6tnl",
                                                    "ip6gre",    "vti",  "vti6", "geneve", "vxlan"};
    // Exact, case-sensitive match against the list.
    return std::find(std::begin(kTunnels), std::end(kTunnels), kind) != std::end(kTunnels);
}

} // namespace

namespace {

// Walks the messages of one dump answer; `onMessage(type, payload, len)` is
// called for the messages of sequence number `seq`.
template <typename F>
DumpStatus WalkDump(const std::uint8_t* data, std::size_t len, std::uint32_t seq, F&& onMessage) {
    while (len >= sizeof(nlmsghdr)) {
        const auto hdr = Load<nlmsghdr>(data);
        // One malformed header makes the whole buffer an error, since the lengths after it cannot
        // be trusted.
        if (hdr.nlmsg_len < sizeof(nlmsghdr) || hdr.nlmsg_len > len)
            return DumpStatus::Error;
        const std::uint8_t* payload = data + Aligned(sizeof(nlmsghdr));
        // Cannot wrap: nlmsg_len was checked to be at least the header size, and that size is
        // already a multiple of 4.
        const std::size_t payloadLen = hdr.nlmsg_len - Aligned(sizeof(nlmsghdr));
        // Messages of another sequence number are stepped over without being looked at, even when
        // they are DONE or ERROR.
        if (hdr.nlmsg_seq == seq) {
            if (hdr.nlmsg_type == NLMSG_DONE)
                return DumpStatus::Done;
            if (hdr.nlmsg_type == NLMSG_ERROR)
                return DumpStatus::Error;
            onMessage(hdr.nlmsg_type, payload, payloadLen);
        }
        const std::size_t step = Aligned(hdr.nlmsg_len);
        // The padded length of the last message can reach len; stopping here keeps len from
        // wrapping.
        if (step >= len)
            break;
        data += step;
        len -= step;
    }
    // The buffer ended without a DONE for this sequence, so the caller must read the next chunk.
    return DumpStatus::More;
}

} // namespace

// Only RTM_NEWLINK messages become records; other types of the same sequence are ignored.
DumpStatus ParseLinkDump(const std::uint8_t* data, std::size_t len, std::uint32_t seq,
                         std::vector<LinkRecord>& out) {
    return WalkDump(data, len, seq, [&](unsigned type, const std::uint8_t* p, std::size_t n) {
        if (type == RTM_NEWLINK)
            ParseLink(p, n, out);
    });
}

DumpStatus ParseStatsDump(const std::uint8_t* data, std::size_t len, std::uint32_t seq,
                          std::vector<LinkStats>& out) {
    return WalkDump(data, len, seq, [&](unsigned type, const std::uint8_t* p, std::size_t n) {
        const std::size_t head = Aligned(sizeof(if_stats_msg));
        // Messages of another type or too short for if_stats_msg are skipped.
        if (type != RTM_NEWSTATS || n < head)
            return;
        LinkStats stats;
        stats.ifindex = static_cast<int>(Load<if_stats_msg>(p).ifindex);
        bool found = false;
        ForEachAttr(p + head, n - head,
                    [&](unsigned short t, const std::uint8_t* v, std::size_t vn) {
                        if (t == IFLA_STATS_LINK_64) {
                            stats.counters = CountersOf(v, vn, 8);
                            found = true;
                        }
                    });
        // A link is reported only when its 64-bit block was present.
        if (found)
            out.push_back(stats);
    });
}

DWORD SpeedBitsFromSysfs(std::string_view text) {
    // Trailing newline and spaces are cut, so "1000\n" parses as 1000.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    long long mbits = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mbits);
    // A positive number too big for long long saturates to the largest row value.
    if (ec == std::errc::result_out_of_range && !text.empty() && text.front() != '-')
        return 0xFFFFFFFFu;
    // Unknown speed "-1", zero, text with trailing characters such as "100x", or empty text all
    // give 0.
    if (ec != std::errc() || end != text.data() + text.size() || mbits <= 0)
        return 0;
    // About 4294 Mb/s is the most that fits in 32 bits: 1000 gives 1000000000, while 10000
    // saturates.
    constexpr long long kMaxMbits = 0xFFFFFFFFLL / 1000000;
    if (mbits > kMaxMbits)
        return 0xFFFFFFFFu;
    return static_cast<DWORD>(mbits * 1000000);
}

DWORD InterfaceTypeOf(const LinkRecord& link, bool wireless) {
    switch (link.arphrd) {
    case ARPHRD_LOOPBACK:
        return 24;
    case ARPHRD_PPP:
        return 23;
    case ARPHRD_IEEE80211:
    case ARPHRD_IEEE80211_RADIOTAP:
        return 71;
    case ARPHRD_ETHER:
        // Wireless devices usually report an Ethernet link type, so the caller's wireless flag
        // picks the type.
        return wireless ? 71 : 6;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
        return 131;
    case ARPHRD_NONE:
        // Devices without a link header, such as tun, count as tunnels only when they report a
        // kind.
        return link.kind.empty() ? 1 : 131;
    default:
        return 1;
    }
}

// Checks run from the most specific to the least: loopback first, then wireless, then named kinds
// before the tunnel test, so a tun device, which has ARPHRD_NONE and a kind and is therefore type
// 131, still reads "TUN/TAP Adapter".
std::string InterfaceDescriptionOf(const LinkRecord& link, bool wireless) {
    const std::string& name = link.name;
    if (link.arphrd == ARPHRD_LOOPBACK || (link.flags & IFF_LOOPBACK))
        return name + " Loopback Interface";
    if (wireless)
        return name + " Wireless Adapter";
    const std::string_view kind = link.kind;
    if (kind == "veth")
        return name + " Virtual Ethernet Adapter";
    if (kind == "bridge")
        return name + " Bridge Adapter";
    if (kind == "bond")
        return name + " Bonding Adapter";
    if (kind == "vlan")
        return name + " VLAN Adapter";
    if (kind == "tun")
        return name + " TUN/TAP Adapter";
    if (kind == "macvlan" || kind == "macvtap" || kind == "ipvlan")
        return name + " Virtual Adapter";
    if (IsTunnelKind(kind) || InterfaceTypeOf(link, false) == 131)
        return name + " Tunnel Adapter";
    if (link.arphrd == ARPHRD_PPP)
        return name + " PPP Adapter";
    if (!kind.empty())
        return name + " " + link.kind + " Adapter";
    if (link.arphrd == ARPHRD_ETHER)
        return name + " Ethernet Adapter";
    return name + " Network Adapter";
}

void FillIfRow(const LinkRecord& link, const LinkExtras& extras, MIB_IFROW* row) {
    // Zeroing leaves a NUL after the truncated name and description and 0 in every field not set
    // below.
    std::memset(row, 0, sizeof *row);
    const std::size_t nameLen = std::min<std::size_t>(link.name.size(), MAX_INTERFACE_NAME_LEN - 1);
    // Each byte is widened on its own, so a multi-byte UTF-8 name turns into one code unit per
    // byte.
    for (std::size_t i = 0; i < nameLen; ++i)
        row->wszName[i] = static_cast<unsigned char>(link.name[i]);
    row->dwIndex = static_cast<DWORD>(link.ifindex);
    row->dwType = InterfaceTypeOf(link, extras.wireless);
    row->dwMtu = link.mtu;
    row->dwSpeed = extras.speedBits;
    row->dwPhysAddrLen =
        static_cast<DWORD>(std::min<std::size_t>(link.address.size(), MAXLEN_PHYSADDR));
    // Copies only as many bytes as dwPhysAddrLen, which is at most MAXLEN_PHYSADDR.
    std::copy_n(link.address.begin(), row->dwPhysAddrLen, row->bPhysAddr);
    row->dwAdminStatus = (link.flags & IFF_UP) ? 1 : 2;
    switch (link.operState) {
    case IF_OPER_UP:
        row->dwOperStatus = 5; // operational
        break;
    case IF_OPER_DORMANT:
    case IF_OPER_TESTING:
        row->dwOperStatus = 3; // connecting
        break;
    case IF_OPER_NOTPRESENT:
        row->dwOperStatus = 0; // non-operational
        break;
    case IF_OPER_UNKNOWN:
        // Devices without carrier reporting (loopback, tun) say "unknown".
        row->dwOperStatus = (link.flags & IFF_RUNNING) ? 5 : 2;
        break;
    default:
        row->dwOperStatus = 2; // disconnected
        break;
    }
    const LinkCounters& c = link.counters;
    row->dwInOctets = Low32(c.rxBytes);
    row->dwInNUcastPkts = Low32(c.multicast);
    // Multicast packets are taken out of the received packets: 100 received with 10 multicast
    // gives 90 unicast; a multicast count above the packet count gives 0 instead of wrapping.
    row->dwInUcastPkts = Low32(c.rxPackets >= c.multicast ? c.rxPackets - c.multicast : 0);
    row->dwInDiscards = Low32(c.rxDropped);
    row->dwInErrors = Low32(c.rxErrors);
    row->dwInUnknownProtos = Low32(c.rxNoHandler);
    row->dwOutOctets = Low32(c.txBytes);
    row->dwOutUcastPkts = Low32(c.txPackets);
    row->dwOutDiscards = Low32(c.txDropped);
    row->dwOutErrors = Low32(c.txErrors);
    row->dwOutQLen = link.txQueueLen;
    const std::string descr = InterfaceDescriptionOf(link, extras.wireless);
    // One byte is kept free for the NUL left by the memset: "eth0 Ethernet Adapter" has 21
    // characters and gives dwDescrLen 22.
    const std::size_t descrLen = std::min<std::size_t>(descr.size(), MAXLEN_IFDESCR - 1);
    std::memcpy(row->bDescr, descr.data(), descrLen);
    row->dwDescrLen = static_cast<DWORD>(descrLen + 1); // counts the terminating NUL
}

} // namespace kv
