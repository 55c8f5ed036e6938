// Whether the machine is connected, and how: decided from the default routes
// and the proxy settings of the environment. The decision is a pure function
// over the route files' text; InternetGetConnectedState reads the files.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
inline constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
inline constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;

struct DefaultRoute {
    std::string device;
    unsigned long metric = 0;
};

// Usable default routes (up, not a reject route) of /proc/net/route and
// /proc/net/ipv6_route text. IPv6 default routes on "lo" are the kernel's
// unreachable placeholders and are left out.
std::vector<DefaultRoute> ParseIpv4DefaultRoutes(std::string_view routeText);
std::vector<DefaultRoute> ParseIpv6DefaultRoutes(std::string_view routeText);

// Dial-up style links by name: ppp*, wwan*, wwp*.
bool IsModemLinkName(std::string_view device);

// A proxy is set when http_proxy, https_proxy or all_proxy (either case) is
// non-empty. `getenv` is the environment to look in.
bool ProxyConfigured(const std::function<const char*(const char*)>& getenv);

// TRUE when a default route exists; the route with the lowest metric (IPv4
// first) decides between the LAN and the modem bit. FALSE without a default
// route; *flags then carries no LAN or modem bit. The proxy bit is reported
// either way.
BOOL DecideConnectedState(std::string_view ipv4Routes, std::string_view ipv6Routes,
                          const std::function<bool(const std::string&)>& isModemLink, bool proxy,
                          DWORD* flags);

BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

// Seam for tests: replaces the machine's answer until an empty function is
// installed again.
using ConnectedStateSource = std::function<BOOL(DWORD* flags)>;
void SetConnectedStateSourceForTesting(ConnectedStateSource source);
// Closes the kept routing files, so that the next query reads the network
// namespace the calling thread is in now.
void ResetConnectedStateCacheForTesting();

} // namespace kv
