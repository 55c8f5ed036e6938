/*
 * Tests how connectivity is decided. Text in the kernel's /proc/net/route and /proc/net/ipv6_route
 * layouts is parsed into default routes. DecideConnectedState uses the route with the lowest
 * metric and a modem predicate on its device to choose LAN or MODEM, then adds PROXY from the
 * proxy check. The live test repeats this with InternetGetConnectedState in a private network
 * namespace.
 */
#include "platform/net/connection_state.h"

#include "tests/net/netns.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace kv;

// The column header of the IPv4 table; the parser must skip it rather than read it as a route.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// One IPv4 route line: destination, flags and mask are hex fields passed in, the gateway column is
// fixed, and the metric is written in decimal.
std::string V4(const std::string& device, const char* dest, const char* flags, int metric,
               const char* mask = "00000000") {
    return device + "\t" + dest + "\t010200C0\t" + flags + "\t0\t0\t" + std::to_string(metric) +
           "\t" + mask + "\t0\t0\t0\n";
}

// Neither this line nor kV6LoopbackHost may count as a default route, as the first IPv6 check
// requires.
constexpr const char* kV6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
constexpr const char* kV6LoopbackHost =
    "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000000 00000002 00000000 80200001       lo\n";
// A default IPv6 line for a device. The metric field is hexadecimal, so the default "00000400"
// must parse as 0x400.
std::string V6Default(const std::string& device, const char* metric = "00000400") {
    return std::string("00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                       "fe800000000000000000000000000001 ") +
           metric + " 00000001 00000000 00450003 " + device + "\n";
}

// Of the six IPv4 lines, only eth0 and wlan0 survive. The others are dropped: the non-default
// destination, the route without the up flag, the reject route, the one with a full mask, and the
// garbage line. A default route on lo is ignored for IPv6.
TEST(DefaultRoutes, OnlyUpNonRejectDefaults) {
    const std::string v4 = std::string(kRouteHeader) + V4("eth0", "00000000", "0003", 100) +
                           V4("eth0", "000200C0", "0001", 0, "00FFFFFF") +
                           V4("wlan0", "00000000", "0003", 600) +
                           V4("down0", "00000000", "0002", 0) + // not up
                           V4("rej0", "00000000", "0201", 0) +  // reject route
                           V4("host0", "00000000", "0007", 0, "FFFFFFFF") + "garbage line\n";
    const auto routes = ParseIpv4DefaultRoutes(v4);
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].device, "eth0");
    EXPECT_EQ(routes[0].metric, 100u);
    EXPECT_EQ(routes[1].device, "wlan0");

    EXPECT_TRUE(ParseIpv6DefaultRoutes(std::string(kV6Unreachable) + kV6LoopbackHost).empty());
    const auto v6 = ParseIpv6DefaultRoutes(std::string(kV6Unreachable) + V6Default("eth1"));
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].device, "eth1");
    EXPECT_EQ(v6[0].metric, 0x400u);
    EXPECT_TRUE(ParseIpv6DefaultRoutes(V6Default("lo")).empty());
    EXPECT_TRUE(ParseIpv4DefaultRoutes("").empty());
}

TEST(ConnectedState, DecisionFromRoutesAndProxy) {
    // The modem predicate is IsModemLinkName plus "usb7", so an otherwise plain device name can
    // count as a modem link.
    const auto modem = [](const std::string& dev) { return IsModemLinkName(dev) || dev == "usb7"; };
    const std::string header = kRouteHeader;
    struct Case {
        std::string v4, v6;
        bool proxy;
        BOOL connected;
        DWORD flags;
    } cases[] = {
        {header + V4("eth0", "00000000", "0003", 100), "", false, TRUE, INTERNET_CONNECTION_LAN},
        {header + V4("eth0", "00000000", "0003", 100), "", true, TRUE,
         INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY},
        {header + V4("ppp0", "00000000", "0001", 0), "", false, TRUE, INTERNET_CONNECTION_MODEM},
        {header + V4("usb7", "00000000", "0003", 0), "", false, TRUE, INTERNET_CONNECTION_MODEM},
        // The route with the lowest metric is the one in use.
        {header + V4("eth0", "00000000", "0003", 600) + V4("wwan0", "00000000", "0003", 100), "",
         false, TRUE, INTERNET_CONNECTION_MODEM},
        {header, V6Default("eth0"), false, TRUE, INTERNET_CONNECTION_LAN},
        {header, kV6Unreachable, false, FALSE, 0},
        {"", "", true, FALSE, INTERNET_CONNECTION_PROXY},
        {header + V4("eth0", "000200C0", "0001", 0, "00FFFFFF"), "", false, FALSE, 0},
    };
    for (const Case& c : cases) {
        // Starting from 0xDEAD proves that flags are written on every path, including the FALSE
        // results that must leave exactly 0 or PROXY alone.
        DWORD flags = 0xDEAD;
        EXPECT_EQ(DecideConnectedState(c.v4, c.v6, modem, c.proxy, &flags), c.connected)
            << c.v4 << c.v6;
        EXPECT_EQ(flags, c.flags) << c.v4 << c.v6;
    }
}

// A proxy counts only when a lower- or upper-case http, https or all proxy variable is non-empty;
// an empty value or no_proxy alone does not. The lookup returns nullptr for absent names, as
// getenv does.
TEST(ConnectedState, ProxyFromEitherCaseNonEmpty) {
    using Env = std::map<std::string, std::string>;
    const struct {
        Env env;
        bool proxy;
    } cases[] = {
        {{}, false},
        {{{"http_proxy", ""}}, false},
        {{{"no_proxy", "localhost"}}, false},
        {{{"http_proxy", "http://p:3128"}}, true},
        {{{"HTTPS_PROXY", "http://p:3128"}}, true},
        {{{"all_proxy", "socks5://p"}}, true},
        {{{"ALL_PROXY", "socks5://p"}}, true},
    };
    for (const auto& c : cases) {
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(ProxyConfigured(lookup), c.proxy);
    }
}

// A namespace of the test's own: first no default route, then one through a
// veth device, and a proxy from the environment.
TEST(ConnectedStateLive, FollowsTheDefaultRoute) {
    kvtest::ScopedNetns ns;
    // Without a namespace of its own, the test skips and reports ns.why().
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    DWORD flags = 0;
    // A fresh namespace has no default route: the result is FALSE, with neither LAN nor MODEM set.
    EXPECT_EQ(InternetGetConnectedState(&flags, 0), FALSE);
    EXPECT_EQ(flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM), 0u);

    ASSERT_EQ(
        kvtest::RunProgram({"ip", "link", "add", "kvc0", "type", "veth", "peer", "name", "kvc1"}),
        0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "addr", "add", "10.44.0.1/24", "dev", "kvc0"}), 0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "link", "set", "kvc1", "up"}), 0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "link", "set", "kvc0", "up"}), 0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "route", "add", "default", "via", "10.44.0.2"}), 0);
    EXPECT_EQ(InternetGetConnectedState(&flags, 0), TRUE);
    EXPECT_EQ(flags & (INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_MODEM),
              INTERNET_CONNECTION_LAN);

    // All six proxy variables are cleared first, so an inherited environment cannot set the PROXY
    // flag.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    InternetGetConnectedState(&flags, 0);
    EXPECT_EQ(flags & INTERNET_CONNECTION_PROXY, 0u);
    ::setenv("https_proxy", "http://proxy.invalid:3128", 1);
    InternetGetConnectedState(&flags, 0);
    // The flags are compared whole: exactly LAN plus PROXY, with no MODEM.
    EXPECT_EQ(flags, INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY);
    ::unsetenv("https_proxy");
}

} // namespace
