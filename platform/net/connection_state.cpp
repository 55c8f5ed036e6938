#include "platform/net/connection_state.h"

#include <cerrno>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kv {
namespace {

constexpr unsigned long kRouteUp = 0x0001;     // RTF_UP
constexpr unsigned long kRouteReject = 0x0200; // RTF_REJECT
// Routing files are read up to this size. The default route sorts first in
// the kernel's listing, so a host with a huge table still finds it.
constexpr std::size_t kMaxRouteFile = 64 * 1024;

// Splits a line into at most N whitespace-separated fields; returns the count.
template <std::size_t N>
std::size_t SplitFields(std::string_view line, std::array<std::string_view, N>& fields) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size() && count < N) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            fields[count++] = line.substr(start, i - start);
    }
    return count;
}

bool ParseHex(std::string_view text, unsigned long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

bool AllZero(std::string_view text) {
    return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

template <typename F> void ForEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

bool Usable(unsigned long flags) {
    return (flags & kRouteUp) && !(flags & kRouteReject);
}

const DefaultRoute* Best(const std::vector<DefaultRoute>& routes) {
    const DefaultRoute* best = nullptr;
    for (const DefaultRoute& r : routes)
        if (!best || r.metric < best->metric)
            best = &r;
    return best;
}

std::string_view ReadAll(int fd, std::string& buffer) {
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    return std::string_view(buffer.data(), used);
}

// Reads at most buffer.size() bytes of a small file into `buffer`.
std::string_view ReadSmall(const char* path, std::string& buffer) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const std::string_view text = ReadAll(fd, buffer);
    ::close(fd);
    return text;
}

// A kernel routing file kept open between reads: the kernel writes it anew
// from the start on every read from offset 0, and keeping it open saves the
// path look-ups through /proc on every readout tick.
class KeptFile {
public:
    KeptFile(const char* path, const char* fallback) : m_path(path), m_fallback(fallback) {}

    std::string_view Read() {
        if (m_fd < 0) {
            m_fd = ::open(m_path, O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                m_fd = ::open(m_fallback, O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return {};
        }
        if (m_buffer.empty())
            m_buffer.resize(kMaxRouteFile);
        if (::lseek(m_fd, 0, SEEK_SET) != 0) {
            Close();
            return {};
        }
        std::string_view text = ReadAll(m_fd, m_buffer);
        // A listing longer than the buffer ends in a cut line; leave it out
        // so that a cut mask never reads as a default route.
        if (text.size() == m_buffer.size())
            text = text.substr(0, text.rfind('\n') + 1);
        return text;
    }

    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    const char* m_path;
    const char* m_fallback;
    int m_fd = -1;
    std::string m_buffer;
};

long long MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Link types of devices that are not named like modems, read from sysfs and
// kept for a few seconds so that a readout tick stays cheap.
class ModemLinkCache {
public:
    bool IsModem(const std::string& device) {
        if (IsModemLinkName(device))
            return true;
        if (device.empty() || device.find('/') != std::string::npos || device == "." ||
            device == "..")
            return false;
        const long long now = MonotonicMs();
        if (now - m_takenMs > 5000) {
            m_types.clear();
            m_takenMs = now;
        }
        auto it = m_types.find(device);
        if (it == m_types.end()) {
            std::string buffer(16, '\0');
            const std::string_view text =
                ReadSmall(("/sys/class/net/" + device + "/type").c_str(), buffer);
            unsigned long type = 0;
            std::from_chars(text.data(), text.data() + text.size(), type);
            // ARPHRD_PPP and ARPHRD_RAWIP (mobile broadband modems).
            it = m_types.emplace(device, type == 512 || type == 519).first;
        }
        return it->second;
    }

    void Clear() {
        m_types.clear();
        m_takenMs = 0;
    }

private:
    std::map<std::string, bool> m_types;
    long long m_takenMs = 0;
};

std::mutex g_mutex;
ModemLinkCache& ModemLinks() {
    static auto* cache = new ModemLinkCache;
    return *cache;
}
struct RouteFiles {
    // The calling thread's own namespace first, so a thread moved into
    // another network namespace sees that namespace's routes.
    KeptFile v4{"/proc/thread-self/net/route", "/proc/net/route"};
    KeptFile v6{"/proc/thread-self/net/ipv6_route", "/proc/net/ipv6_route"};
};
RouteFiles& Routes() {
    static auto* files = new RouteFiles;
    return *files;
}
ConnectedStateSource& SourceSlot() {
    static auto* source = new ConnectedStateSource;
    return *source;
}

} // namespace

std::vector<DefaultRoute> ParseIpv4DefaultRoutes(std::string_view routeText) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
    std::vector<DefaultRoute> routes;
    ForEachLine(routeText, [&](std::string_view line) {
        std::array<std::string_view, 8> f;
        if (SplitFields(line, f) < 8)
            return;
        unsigned long flags = 0, metric = 0;
        if (!AllZero(f[1]) || !AllZero(f[7]) || !ParseHex(f[3], flags) || !Usable(flags))
            return;
        std::from_chars(f[6].data(), f[6].data() + f[6].size(), metric);
        routes.push_back({std::string(f[0]), metric});
    });
    return routes;
}

std::vector<DefaultRoute> ParseIpv6DefaultRoutes(std::string_view routeText) {
    // dest plen src splen nexthop metric refcnt use flags device
    std::vector<DefaultRoute> routes;
    ForEachLine(routeText, [&](std::string_view line) {
        std::array<std::string_view, 10> f;
        if (SplitFields(line, f) < 10)
            return;
        unsigned long plen = 1, flags = 0, metric = 0;
        if (f[0].size() != 32 || !AllZero(f[0]) || !ParseHex(f[1], plen) || plen != 0)
            return;
        if (!ParseHex(f[8], flags) || !Usable(flags) || f[9] == "lo")
            return;
        ParseHex(f[5], metric);
        routes.push_back({std::string(f[9]), metric});
    });
    return routes;
}

bool IsModemLinkName(std::string_view device) {
    return device.starts_with("ppp") || device.starts_with("wwan") || device.starts_with("wwp");
}

bool ProxyConfigured(const std::function<const char*(const char*)>& getenv) {
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
    for (const char* name : kNames) {
        const char* value = getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

BOOL DecideConnectedState(std::string_view ipv4Routes, std::string_view ipv6Routes,
                          const std::function<bool(const std::string&)>& isModemLink, bool proxy,
                          DWORD* flags) {
    DWORD bits = proxy ? INTERNET_CONNECTION_PROXY : 0;
    std::vector<DefaultRoute> routes = ParseIpv4DefaultRoutes(ipv4Routes);
    if (routes.empty())
        routes = ParseIpv6DefaultRoutes(ipv6Routes);
    const DefaultRoute* best = Best(routes);
    if (best)
        bits |= isModemLink(best->device) ? INTERNET_CONNECTION_MODEM : INTERNET_CONNECTION_LAN;
    if (flags)
        *flags = bits;
    return best ? TRUE : FALSE;
}

BOOL InternetGetConnectedState(DWORD* flags, DWORD /*reserved*/) {
    std::lock_guard lock(g_mutex);
    if (const ConnectedStateSource& source = SourceSlot())
        return source(flags);
    RouteFiles& files = Routes();
    const std::string_view v4 = files.v4.Read();
    // IPv6 routes matter only when IPv4 has no default route.
    const std::string_view v6 =
        ParseIpv4DefaultRoutes(v4).empty() ? files.v6.Read() : std::string_view();
    ModemLinkCache& modems = ModemLinks();
    return DecideConnectedState(
        v4, v6, [&](const std::string& device) { return modems.IsModem(device); },
        ProxyConfigured([](const char* name) { return std::getenv(name); }), flags);
}

void SetConnectedStateSourceForTesting(ConnectedStateSource source) {
    std::lock_guard lock(g_mutex);
    SourceSlot() = std::move(source);
}

void ResetConnectedStateCacheForTesting() {
    std::lock_guard lock(g_mutex);
    Routes().v4.Close();
    Routes().v6.Close();
    ModemLinks().Clear();
}

} // namespace kv
