// Interface records from an rtnetlink link dump, and the rules that turn one
// record into a row of the interface table. Everything here works on bytes
// and values handed in: no sockets, no files, so it runs in a plain test.
#pragma once

#include "platform/net/ip_helper.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The 64-bit counters of one link, as the kernel keeps them.
struct LinkCounters {
    std::uint64_t rxPackets = 0;
    std::uint64_t txPackets = 0;
    std::uint64_t rxBytes = 0;
    std::uint64_t txBytes = 0;
    std::uint64_t rxErrors = 0;
    std::uint64_t txErrors = 0;
    std::uint64_t rxDropped = 0;
    std::uint64_t txDropped = 0;
    std::uint64_t multicast = 0;
    std::uint64_t rxNoHandler = 0;
};

struct LinkRecord {
    int ifindex = 0;
    unsigned short arphrd = 0; // ARPHRD_* link type
    unsigned int flags = 0;    // IFF_* flags
    std::uint32_t mtu = 0;
    std::uint32_t txQueueLen = 0;
    std::uint8_t operState = 0; // IF_OPER_*
    std::string name;
    std::string kind; // IFLA_INFO_KIND: "veth", "bridge", ...; empty for hardware
    std::vector<std::uint8_t> address;
    bool hasCounters = false;
    LinkCounters counters;
};

enum class DumpStatus { More, Done, Error };

// Parses one buffer of netlink messages answering a link dump with sequence
// number `seq`. Appends a record per RTM_NEWLINK message; messages of other
// sequence numbers are skipped. Every length is checked against the buffer.
DumpStatus ParseLinkDump(const std::uint8_t* data, std::size_t len, std::uint32_t seq,
                         std::vector<LinkRecord>& out);

// The counters of one link from a statistics dump (RTM_GETSTATS), which is
// much smaller than a link dump and so cheaper to refresh often.
struct LinkStats {
    int ifindex = 0;
    LinkCounters counters;
};

DumpStatus ParseStatsDump(const std::uint8_t* data, std::size_t len, std::uint32_t seq,
                          std::vector<LinkStats>& out);

// What the row needs beyond the dump: read from sysfs and cached by the caller.
struct LinkExtras {
    DWORD speedBits = 0;
    bool wireless = false;
};

// The kernel's speed file holds Mb/s, or -1 when unknown; the row holds bit/s.
DWORD SpeedBitsFromSysfs(std::string_view text);

// Row type: 6 ethernet, 24 loopback, 23 ppp, 71 wireless, 131 tunnel, 1 other.
DWORD InterfaceTypeOf(const LinkRecord& link, bool wireless);

// A readable description that starts with the interface name and says what
// kind of device it is; a loopback device always carries the word "Loopback".
std::string InterfaceDescriptionOf(const LinkRecord& link, bool wireless);

void FillIfRow(const LinkRecord& link, const LinkExtras& extras, MIB_IFROW* row);

} // namespace kv
