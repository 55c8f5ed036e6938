/*
 * Builds netlink dumps byte by byte, feeds them to the link parsers, and checks the conversion to
 * table rows and the rules for name, type, speed and description. The helpers follow the kernel
 * layout: each attribute and message is padded to four bytes, a link message is an ifinfomsg
 * followed by its attributes, and Join concatenates messages into one receive buffer.
 * ParseLinkDump and ParseStatsDump take the buffer, the expected sequence number and an output
 * vector, and return Done, More or Error. The tests cover sequence filtering, 64-bit versus 32-bit
 * counters, a cut at every byte, and bad lengths.
 */
#include "platform/net/netlink_links.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kv;
using Bytes = std::vector<std::uint8_t>;

// Appends zero bytes up to the next multiple of four, the alignment netlink uses for messages and
// attributes; a 9-byte attribute grows to 12.
void Pad(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}

// rta_len counts header plus payload without padding, while the returned bytes include the
// padding: a "veth" string attribute has rta_len 4 + 5 = 9 and takes 12 bytes.
Bytes Attr(unsigned short type, const void* data, std::size_t len) {
    Bytes b(sizeof(rtattr) + len);
    rtattr a{static_cast<unsigned short>(sizeof(rtattr) + len), type};
    std::memcpy(b.data(), &a, sizeof a);
    if (len)
        std::memcpy(b.data() + sizeof a, data, len);
    Pad(b);
    return b;
}
// Strings go out with their terminating NUL counted in the length.
Bytes Attr(unsigned short type, const std::string& text) {
    return Attr(type, text.c_str(), text.size() + 1);
}
Bytes Attr(unsigned short type, std::uint32_t v) {
    return Attr(type, &v, sizeof v);
}

// nlmsg_len is the header plus the unpadded payload; every message is marked part of a multipart
// dump, with the given sequence number and pid 0.
Bytes Message(unsigned short type, std::uint32_t seq, const Bytes& payload) {
    Bytes b(sizeof(nlmsghdr));
    nlmsghdr h{static_cast<std::uint32_t>(sizeof(nlmsghdr) + payload.size()), type, NLM_F_MULTI,
               seq, 0};
    std::memcpy(b.data(), &h, sizeof h);
    b.insert(b.end(), payload.begin(), payload.end());
    Pad(b);
    return b;
}

// Attributes follow the ifinfomsg directly; each Attr is already padded, so the next one starts
// aligned.
Bytes Link(int index, unsigned short arphrd, unsigned flags, const std::vector<Bytes>& attrs) {
    Bytes b(sizeof(ifinfomsg));
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_type = arphrd;
    info.ifi_flags = flags;
    std::memcpy(b.data(), &info, sizeof info);
    for (const Bytes& a : attrs)
        b.insert(b.end(), a.begin(), a.end());
    return b;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(LinkDump, RecordsWithCountersKindAndAddress) {
    rtnl_link_stats64 stats{};
    stats.rx_bytes = 0x100000005ull; // beyond 32 bits
    stats.tx_bytes = 0xFFFFFFFFull;
    stats.rx_packets = 10;
    stats.multicast = 3;
    stats.rx_nohandler = 2;
    rtnl_link_stats old{};
    old.rx_bytes = 77; // the 32-bit block is ignored when the 64-bit one is there
    const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x42};
    const Bytes kind = Attr(IFLA_INFO_KIND, std::string("veth"));
    // The second message carries sequence 8 while the parser is asked for 9, so it is dropped:
    // three link messages give two records.
    const Bytes dump = Join({
        Message(RTM_NEWLINK, 9,
                Link(4, ARPHRD_ETHER, IFF_UP | IFF_RUNNING,
                     {Attr(IFLA_IFNAME, std::string("veth7")), Attr(IFLA_MTU, 1500u),
                      Attr(IFLA_ADDRESS, mac, 6), Attr(IFLA_STATS, &old, sizeof old),
                      Attr(IFLA_STATS64, &stats, sizeof stats),
                      Attr(IFLA_LINKINFO, kind.data(), kind.size())})),
        Message(RTM_NEWLINK, 8,
                Link(5, ARPHRD_ETHER, 0, {Attr(IFLA_IFNAME, std::string("stale"))})),
        Message(RTM_NEWLINK, 9,
                Link(1, ARPHRD_LOOPBACK, IFF_UP | IFF_LOOPBACK,
                     {Attr(IFLA_IFNAME, std::string("lo")), Attr(IFLA_STATS, &old, sizeof old)})),
        Message(NLMSG_DONE, 9, Bytes(4)),
    });
    std::vector<LinkRecord> links;
    ASSERT_EQ(ParseLinkDump(dump.data(), dump.size(), 9, links), DumpStatus::Done);
    ASSERT_EQ(links.size(), 2u);
    const LinkRecord& v = links[0];
    EXPECT_EQ(v.ifindex, 4);
    EXPECT_EQ(v.name, "veth7");
    EXPECT_EQ(v.kind, "veth");
    EXPECT_EQ(v.mtu, 1500u);
    EXPECT_EQ(v.address, Bytes(mac, mac + 6));
    EXPECT_EQ(v.counters.rxBytes, 0x100000005ull);
    EXPECT_EQ(links[1].counters.rxBytes, 77u); // 32-bit block when alone

    // FillIfRow keeps the low 32 bits of each counter: rx 0x100000005 becomes 5, and tx 0xFFFFFFFF
    // stays as it is.
    MIB_IFROW row;
    FillIfRow(v, LinkExtras{1000000000, false}, &row);
    EXPECT_EQ(row.dwInOctets, 5u); // low 32 bits
    EXPECT_EQ(row.dwOutOctets, 0xFFFFFFFFu);
    // Unicast packets are rx_packets minus multicast: 10 - 3 = 7; rx_nohandler 2 becomes the
    // unknown-protocol count.
    EXPECT_EQ(row.dwInUcastPkts, 7u);
    EXPECT_EQ(row.dwInNUcastPkts, 3u);
    EXPECT_EQ(row.dwInUnknownProtos, 2u);
    EXPECT_EQ(row.dwSpeed, 1000000000u);
    EXPECT_EQ(row.dwIndex, 4u);
    EXPECT_EQ(row.dwPhysAddrLen, 6u);
    EXPECT_EQ(row.bPhysAddr[5], 0x42);
    // Admin status 1 follows IFF_UP in the link flags.
    EXPECT_EQ(row.dwAdminStatus, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.bDescr)),
              "veth7 Virtual Ethernet Adapter");
    // wszName holds the name in 16-bit characters, so index 4 is the '7' of "veth7".
    EXPECT_EQ(row.wszName[4], u'7');
}

TEST(LinkDump, MalformedInputIsBounded) {
    const Bytes good =
        Message(RTM_NEWLINK, 1, Link(2, ARPHRD_ETHER, 0, {Attr(IFLA_IFNAME, std::string("eth0"))}));
    std::vector<LinkRecord> links;
    // A message cut short claims more than the buffer holds.
    EXPECT_EQ(ParseLinkDump(good.data(), good.size() - 1, 1, links), DumpStatus::Error);
    // An attribute that overruns its message ends the attribute walk only.
    Bytes bad = good;
    rtattr a;
    // The first attribute begins right after the header and the ifinfomsg; an rta_len of 500 runs
    // past the message, so the walk stops with no name, the record is still kept, and with no DONE
    // the status is More.
    const std::size_t at = sizeof(nlmsghdr) + sizeof(ifinfomsg);
    std::memcpy(&a, bad.data() + at, sizeof a);
    a.rta_len = 500;
    std::memcpy(bad.data() + at, &a, sizeof a);
    links.clear();
    EXPECT_EQ(ParseLinkDump(bad.data(), bad.size(), 1, links), DumpStatus::More);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].name, "");
    // A name without its terminating NUL stays within its attribute; a
    // counters block shorter than the kernel's gives the fields it holds.
    const std::uint64_t shortStats[3] = {1, 2, 3};
    const Bytes unterminated = Message(RTM_NEWLINK, 1,
                                       Link(3, ARPHRD_ETHER, 0,
                                            {Attr(IFLA_IFNAME, "abcdefgh", 3),
                                             Attr(IFLA_STATS64, shortStats, sizeof shortStats)}));
    links.clear();
    ParseLinkDump(unterminated.data(), unterminated.size(), 1, links);
    ASSERT_EQ(links.size(), 1u);
    // The attribute holds only "abc", without a NUL, and the name stops at the attribute's end.
    EXPECT_EQ(links[0].name, "abc");
    // Three 64-bit values fill rx_packets, tx_packets and rx_bytes in field order, so rxBytes is 3
    // and txBytes, the fourth field, stays 0.
    EXPECT_EQ(links[0].counters.rxBytes, 3u);
    EXPECT_EQ(links[0].counters.txBytes, 0u);
    // An error answer and a header too short to be a message.
    const Bytes err = Message(NLMSG_ERROR, 1, Bytes(20));
    // An NLMSG_ERROR message ends the parse with Error.
    EXPECT_EQ(ParseLinkDump(err.data(), err.size(), 1, links), DumpStatus::Error);
    // Ten bytes are fewer than a 16-byte nlmsghdr, so the parser asks for more data; a whole
    // header whose length overruns the buffer, as above, is an Error instead.
    EXPECT_EQ(ParseLinkDump(good.data(), 10, 1, links), DumpStatus::More);
}

TEST(LinkDump, EveryCutOfADumpStaysInsideTheBuffer) {
    rtnl_link_stats64 stats{};
    const Bytes kind = Attr(IFLA_INFO_KIND, std::string("bridge"));
    const Bytes first = Message(
        RTM_NEWLINK, 2,
        Link(1, ARPHRD_ETHER, 0,
             {Attr(IFLA_IFNAME, std::string("br0")), Attr(IFLA_STATS64, &stats, sizeof stats),
              Attr(IFLA_LINKINFO, kind.data(), kind.size())}));
    const Bytes dump = Join({first, first, Message(NLMSG_DONE, 2, Bytes(4))});
    // cut runs from 0 to the full size inclusive, so every partial header, attribute and message
    // is tried.
    for (std::size_t cut = 0; cut <= dump.size(); ++cut) {
        // An exactly sized copy, so that a sanitizer build sees any overread.
        const Bytes part(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<LinkRecord> links;
        const DumpStatus status = ParseLinkDump(part.data(), part.size(), 2, links);
        // Only whole messages give records.
        EXPECT_EQ(links.size(), std::min<std::size_t>(cut / first.size(), 2)) << cut;
        // Done comes only when the DONE message is there in full.
        EXPECT_EQ(status == DumpStatus::Done, cut == dump.size()) << cut;
    }
}

TEST(LinkDump, StatisticsDumpCarriesCountersPerIndex) {
    rtnl_link_stats64 stats{};
    stats.rx_bytes = 1234;
    stats.tx_bytes = 0x200000007ull;
    // Each stats message is an if_stats_msg optionally followed by one IFLA_STATS_LINK_64
    // attribute; both messages share the counters captured by reference.
    const auto statsMessage = [&](int index, bool withCounters) {
        Bytes b(sizeof(if_stats_msg));
        if_stats_msg head{};
        head.ifindex = static_cast<std::uint32_t>(index);
        std::memcpy(b.data(), &head, sizeof head);
        if (withCounters) {
            const Bytes a = Attr(IFLA_STATS_LINK_64, &stats, sizeof stats);
            b.insert(b.end(), a.begin(), a.end());
        }
        return Message(RTM_NEWSTATS, 4, b);
    };
    const Bytes dump =
        Join({statsMessage(3, true), statsMessage(9, false), Message(NLMSG_DONE, 4, Bytes(4))});
    std::vector<LinkStats> out;
    ASSERT_EQ(ParseStatsDump(dump.data(), dump.size(), 4, out), DumpStatus::Done);
    ASSERT_EQ(out.size(), 1u); // a message without counters is left out
    EXPECT_EQ(out[0].ifindex, 3);
    EXPECT_EQ(out[0].counters.rxBytes, 1234u);
    // txBytes keeps the full 64-bit value, above 2^32.
    EXPECT_EQ(out[0].counters.txBytes, 0x200000007ull);
}

// The text is read as megabits per second, multiplied by 1,000,000 and clamped to 0xFFFFFFFF: 4294
// gives 4,294,000,000, while 4295 would give 4,295,000,000 and is clamped. A trailing newline is
// accepted; negative, empty, non-numeric and zero text gives 0.
TEST(LinkRules, SpeedFromSysfs) {
    const struct {
        const char* text;
        DWORD bits;
    } cases[] = {
        {"1000\n", 1000000000u},
        {"100", 100000000u},
        {"10", 10000000u},
        {"4294\n", 4294000000u},
        {"4295\n", 0xFFFFFFFFu},
        {"10000\n", 0xFFFFFFFFu},
        {"99999999999999999999999", 0xFFFFFFFFu},
        {"-1\n", 0},
        {"", 0},
        {"fast", 0},
        {"0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedBitsFromSysfs(c.text), c.bits) << c.text;
}

// Type and description come from the hardware type, the link kind and the wireless flag. An
// Ethernet link reported as wireless gets type 71, and a veth or bridge kind changes only the
// description. An unlisted kind such as "can" is written into the description as it stands, and an
// unlisted hardware type with no kind gets "Network Adapter".
TEST(LinkRules, TypeAndDescription) {
    const struct {
        const char* name;
        unsigned short arphrd;
        const char* kind;
        bool wireless;
        DWORD type;
        const char* descr;
    } cases[] = {
        {"lo", ARPHRD_LOOPBACK, "", false, 24, "lo Loopback Interface"},
        {"eth0", ARPHRD_ETHER, "", false, 6, "eth0 Ethernet Adapter"},
        {"wlan0", ARPHRD_ETHER, "", true, 71, "wlan0 Wireless Adapter"},
        {"veth1", ARPHRD_ETHER, "veth", false, 6, "veth1 Virtual Ethernet Adapter"},
        {"br0", ARPHRD_ETHER, "bridge", false, 6, "br0 Bridge Adapter"},
        {"ppp0", ARPHRD_PPP, "", false, 23, "ppp0 PPP Adapter"},
        {"wg0", ARPHRD_NONE, "wireguard", false, 131, "wg0 Tunnel Adapter"},
        {"tun0", ARPHRD_NONE, "tun", false, 131, "tun0 TUN/TAP Adapter"},
        {"sit0", ARPHRD_SIT, "sit", false, 131, "sit0 Tunnel Adapter"},
        {"can0", ARPHRD_CAN, "can", false, 1, "can0 can Adapter"},
        {"ib0", ARPHRD_INFINIBAND, "", false, 1, "ib0 Network Adapter"},
    };
    for (const auto& c : cases) {
        LinkRecord link;
        link.name = c.name;
        link.arphrd = c.arphrd;
        link.kind = c.kind;
        EXPECT_EQ(InterfaceTypeOf(link, c.wireless), c.type) << c.name;
        EXPECT_EQ(InterfaceDescriptionOf(link, c.wireless), c.descr) << c.name;
    }
}

} // namespace
