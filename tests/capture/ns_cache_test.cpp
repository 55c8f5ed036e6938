/*
 * Checks the host-name cache built around an injected reverse look-up. While resolving is off it
 * answers with dotted quads and stores nothing. Once on, each address is looked up once, whether
 * or not a name comes back. The text handed out keeps its address as entries are added. Turning
 * resolving off and on again keeps what is stored.
 */
#include "capture/ns_cache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

// inet_addr gives network byte order, so the first octet is the lowest byte, which is what the
// memcpy of {127, 0, 0, 1} below also builds.
kv::DWORD Addr(const char* dotted) {
    return inet_addr(dotted);
}

// A reverse look-up that answers from a table and counts its calls.
struct FakeLookup {
    std::map<kv::DWORD, std::string> names;
    int calls = 0;
    // The closure captures this, so the FakeLookup must outlive every cache built from it; an
    // address missing from the table returns false and leaves name unchanged.
    ReverseLookup Fn() {
        return [this](kv::DWORD a, std::string& name) {
            ++calls;
            const auto it = names.find(a);
            if (it == names.end())
                return false;
            name = it->second;
            return true;
        };
    }
};

TEST(NSCashe, SwitchedOffGivesDottedQuadAndCachesNothing) {
    FakeLookup fake;
    CNSCashe cache(fake.Fn());
    const unsigned char bytes[4] = {127, 0, 0, 1};
    kv::DWORD a;
    std::memcpy(&a, bytes, 4);
    EXPECT_STREQ(cache.GetHostName(a), "127.0.0.1");
    EXPECT_STREQ(cache.GetHostName(Addr("255.255.255.255")), "255.255.255.255");
    EXPECT_STREQ(cache.GetHostName(0), "0.0.0.0");
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.FindHost(a), nullptr);
    EXPECT_EQ(fake.calls, 0);
}

TEST(NSCashe, DottedQuadIsCutToTheBufferLikePrintf) {
    const kv::DWORD a = Addr("192.168.100.254");
    char text[16];
    EXPECT_STREQ(FormatDottedQuad(a, text, sizeof text), "192.168.100.254");
    char small[8];
    EXPECT_STREQ(FormatDottedQuad(a, small, sizeof small), "192.168");
}

TEST(NSCashe, EachAddressIsLookedUpOnceAnswerOrNot) {
    FakeLookup fake;
    fake.names[Addr("10.0.0.1")] = "alpha.example";
    CNSCashe cache(fake.Fn());
    EXPECT_EQ(cache.SetResolve(1), 0);

    const char* named = cache.GetHostName(Addr("10.0.0.1"));
    const char* unnamed = cache.GetHostName(Addr("10.0.0.9"));
    EXPECT_STREQ(named, "alpha.example");
    EXPECT_STREQ(unnamed, "10.0.0.9"); // a failed look-up keeps the dotted quad
    EXPECT_EQ(fake.calls, 2);

    for (int i = 0; i < 1000; ++i) // many more entries must not move the first ones
        cache.GetHostName(htonl(0x0B000000u + static_cast<kv::DWORD>(i)));
    // Pointer equality: the stored text must not move or be reallocated as the cache grows.
    EXPECT_EQ(cache.GetHostName(Addr("10.0.0.1")), named); // the same text, no new look-up
    EXPECT_EQ(cache.GetHostName(Addr("10.0.0.9")), unnamed);
    EXPECT_EQ(fake.calls, 1002);
    EXPECT_EQ(cache.FindHost(Addr("10.0.0.1")), named);

    // Off again: dotted quads, the cache stays and serves again when back on.
    EXPECT_EQ(cache.SetResolve(0), 1);
    EXPECT_STREQ(cache.GetHostName(Addr("10.0.0.1")), "10.0.0.1");
    cache.SetResolve(1);
    EXPECT_EQ(cache.GetHostName(Addr("10.0.0.1")), named);
    EXPECT_EQ(fake.calls, 1002);
}

TEST(NSCashe, DottedQuadTextIsNotSharedBetweenThreads) {
    // Every look-up fails, so each call takes the dotted-quad path; the yield between fetching and
    // comparing widens the window in which one shared buffer would be overwritten by the other
    // thread.
    CNSCashe cache([](kv::DWORD, std::string&) { return false; });
    std::atomic<int> mismatches{0};
    auto worker = [&](const char* dotted) {
        const kv::DWORD a = Addr(dotted);
        for (int i = 0; i < 20000; ++i) {
            const char* text = cache.GetHostName(a);
            std::this_thread::yield();
            if (std::strcmp(text, dotted) != 0)
                ++mismatches;
        }
    };
    std::thread t1(worker, "192.168.100.200");
    std::thread t2(worker, "1.2.3.4");
    t1.join();
    t2.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
