#include "platform/net/ip_helper.h"

#include "platform/net/netlink_links.h"
#include "platform/net/netlink_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace kv {

struct LibraryHandle {
    const char* name;
};

namespace {

LibraryHandle g_ipHelperLibrary{"Iphlpapi.dll"};
std::atomic<bool> g_ipHelperAvailable{true};

// Speeds and wireless flags are re-read when the set of links changes, and
// at the latest after this long (a cable may renegotiate).
constexpr long long kExtrasMaxAgeMs = 5000;
// Link changes are announced by the kernel; the full link dump is still taken
// this often in case an announcement went missing.
constexpr long long kLinkInfoMaxAgeMs = 10000;

long long MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A name the kernel accepts never holds '/', but it comes from outside, so
// it is checked before it becomes part of a path.
bool SafeForPath(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

LinkExtras ReadExtras(const std::string& name) {
    LinkExtras extras;
    if (!SafeForPath(name))
        return extras;
    const std::string dir = "/sys/class/net/" + name;
    extras.speedBits = SpeedBitsFromSysfs(ReadSmallFile(dir + "/speed"));
    extras.wireless = ::access((dir + "/wireless").c_str(), F_OK) == 0 ||
                      ::access((dir + "/phy80211").c_str(), F_OK) == 0;
    return extras;
}

class InterfaceTable {
public:
    // Fills `rows` with the current interface rows; false when the query failed.
    bool Collect(std::vector<MIB_IFROW>& rows, bool sorted) {
        if (m_source) {
            rows.clear();
            if (!m_source(rows))
                return false;
        } else if (!CollectLinks(rows)) {
            return false;
        }
        if (sorted)
            std::stable_sort(rows.begin(), rows.end(), [](const MIB_IFROW& a, const MIB_IFROW& b) {
                return a.dwIndex < b.dwIndex;
            });
        return true;
    }

    void SetSource(InterfaceSource source) { m_source = std::move(source); }

    void Reset() {
        m_dumper.Close();
        m_links.clear();
        m_position.clear();
        m_linksTakenMs = 0;
        m_extras.clear();
        m_extrasTakenMs = 0;
    }

    std::mutex mutex;
    std::vector<MIB_IFROW> rows;

private:
    // Counters come from the small statistics dump on every call; names,
    // flags and states from the full link dump, which is taken again when the
    // kernel announces a link change, when the set of links differs, and at
    // the latest after kLinkInfoMaxAgeMs.
    bool CollectLinks(std::vector<MIB_IFROW>& out) {
        const long long now = MonotonicMs();
        const bool changed = m_dumper.LinksChanged();
        const bool current = !changed && !m_links.empty() &&
                             now - m_linksTakenMs < kLinkInfoMaxAgeMs &&
                             m_dumper.DumpStats(m_stats) && ApplyStats();
        if (!current) {
            if (!m_dumper.Dump(m_links)) {
                m_links.clear(); // so the next call takes the full dump again
                return false;
            }
            m_linksTakenMs = now;
            m_position.clear();
            for (std::size_t i = 0; i < m_links.size(); ++i)
                m_position[m_links[i].ifindex] = i;
        }
        RefreshExtras(now);
        out.resize(m_links.size());
        for (std::size_t i = 0; i < m_links.size(); ++i)
            FillIfRow(m_links[i], m_extras[i].second, &out[i]);
        return true;
    }

    // Copies fresh counters into the cached links; false when the statistics
    // name another set of links than the cache holds.
    bool ApplyStats() {
        if (m_stats.size() != m_links.size())
            return false;
        for (const LinkStats& stats : m_stats) {
            const auto it = m_position.find(stats.ifindex);
            if (it == m_position.end())
                return false;
            m_links[it->second].counters = stats.counters;
            m_links[it->second].hasCounters = true;
        }
        return true;
    }

    void RefreshExtras(long long now) {
        bool same = m_extras.size() == m_links.size();
        for (std::size_t i = 0; same && i < m_links.size(); ++i)
            same = m_extras[i].first.first == m_links[i].ifindex &&
                   m_extras[i].first.second == m_links[i].name;
        if (same && now - m_extrasTakenMs < kExtrasMaxAgeMs)
            return;
        m_extras.clear();
        for (const LinkRecord& link : m_links)
            m_extras.push_back({{link.ifindex, link.name}, ReadExtras(link.name)});
        m_extrasTakenMs = now;
    }

    InterfaceSource m_source;
    NetlinkLinkDumper m_dumper;
    std::vector<LinkRecord> m_links;
    std::unordered_map<int, std::size_t> m_position; // ifindex -> place in m_links
    long long m_linksTakenMs = 0;
    std::vector<LinkStats> m_stats;
    // Parallel to m_links: (ifindex, name) and what sysfs said about it.
    std::vector<std::pair<std::pair<int, std::string>, LinkExtras>> m_extras;
    long long m_extrasTakenMs = 0;
};

InterfaceTable& Interfaces() {
    // Never destroyed: a query may still run while the process ends.
    static auto* table = new InterfaceTable;
    return *table;
}

std::mutex g_addrMutex;
AddressSource& AddressSourceSlot() {
    static auto* source = new AddressSource;
    return *source;
}

DWORD IndexOfLabel(const char* label) {
    // Alias labels such as "eth0:1" name their base interface.
    std::string name(label);
    if (const auto colon = name.find(':'); colon != std::string::npos)
        name.resize(colon);
    return ::if_nametoindex(name.c_str());
}

bool CollectAddresses(std::vector<MIB_IPADDRROW>& rows) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        MIB_IPADDRROW row{};
        row.dwAddr = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask)
            row.dwMask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
        row.dwIndex = IndexOfLabel(a->ifa_name);
        row.dwBCastAddr = (a->ifa_flags & IFF_BROADCAST) ? 1 : 0;
        row.dwReasmSize = 65535;
        row.wType = 0x0001; // primary address
        rows.push_back(row);
    }
    ::freeifaddrs(list);
    return true;
}

// The shared size protocol of both tables.
template <typename Row, typename Table>
DWORD FillTable(const std::vector<Row>& rows, Table* table, DWORD* size) {
    const unsigned long long needed =
        sizeof(DWORD) + static_cast<unsigned long long>(sizeof(Row)) * rows.size();
    if (needed > 0xFFFFFFFFull)
        return static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    if (!table && rows.empty())
        return static_cast<DWORD>(ERROR_NO_DATA);
    if (!table || *size < needed) {
        *size = static_cast<DWORD>(needed);
        return static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    if (!rows.empty())
        std::memcpy(table->table, rows.data(), sizeof(Row) * rows.size());
    return NO_ERROR;
}

} // namespace

HMODULE LoadLibraryA(const char* name) {
    if (!name || !g_ipHelperAvailable.load())
        return nullptr;
    if (::strcasecmp(name, "Iphlpapi.dll") == 0 || ::strcasecmp(name, "Iphlpapi") == 0)
        return &g_ipHelperLibrary;
    return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
    // Names below 0x10000 are ordinals, which this library does not export.
    if (module != &g_ipHelperLibrary || reinterpret_cast<std::uintptr_t>(name) < 0x10000 ||
        !g_ipHelperAvailable.load())
        return nullptr;
    if (std::strcmp(name, "GetIfTable") == 0)
        return reinterpret_cast<void*>(&GetIfTable);
    if (std::strcmp(name, "GetNumberOfInterfaces") == 0)
        return reinterpret_cast<void*>(&GetNumberOfInterfaces);
    if (std::strcmp(name, "GetIpAddrTable") == 0)
        return reinterpret_cast<void*>(&GetIpAddrTable);
    return nullptr;
}

void SetIpHelperAvailableForTesting(bool available) {
    g_ipHelperAvailable.store(available);
}

DWORD GetIfTable(MIB_IFTABLE* table, DWORD* size, BOOL sorted) {
    if (!size)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    InterfaceTable& t = Interfaces();
    std::lock_guard lock(t.mutex);
    if (!t.Collect(t.rows, sorted != FALSE))
        return static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    return FillTable(t.rows, table, size);
}

DWORD GetNumberOfInterfaces(DWORD* count) {
    if (!count)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    InterfaceTable& t = Interfaces();
    std::lock_guard lock(t.mutex);
    if (!t.Collect(t.rows, false))
        return static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    *count = static_cast<DWORD>(std::count_if(t.rows.begin(), t.rows.end(), [](const MIB_IFROW& r) {
        return r.dwType != IF_TYPE_SOFTWARE_LOOPBACK;
    }));
    return NO_ERROR;
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sorted) {
    if (!size)
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    std::vector<MIB_IPADDRROW> rows;
    {
        std::lock_guard lock(g_addrMutex);
        const AddressSource& source = AddressSourceSlot();
        const bool ok = source ? source(rows) : CollectAddresses(rows);
        if (!ok)
            return static_cast<DWORD>(ERROR_NOT_SUPPORTED);
    }
    if (sorted)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
                             return ntohl(a.dwAddr) < ntohl(b.dwAddr);
                         });
    return FillTable(rows, table, size);
}

void SetInterfaceSourceForTesting(InterfaceSource source) {
    InterfaceTable& t = Interfaces();
    std::lock_guard lock(t.mutex);
    t.SetSource(std::move(source));
}

void SetAddressSourceForTesting(AddressSource source) {
    std::lock_guard lock(g_addrMutex);
    AddressSourceSlot() = std::move(source);
}

void ResetInterfaceCacheForTesting() {
    InterfaceTable& t = Interfaces();
    std::lock_guard lock(t.mutex);
    t.Reset();
}

} // namespace kv
