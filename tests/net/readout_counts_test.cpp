// The interface counters that the readout shows follow real traffic.
#include "platform/net/ip_helper.h"
#include "tests/net/netns.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

bool LoopbackCounters(kv::DWORD& in, kv::DWORD& out) {
    kv::DWORD size = 0;
    if (kv::GetIfTable(nullptr, &size, kv::TRUE) !=
        static_cast<kv::DWORD>(kv::ERROR_INSUFFICIENT_BUFFER))
        return false;
    std::vector<kv::DWORD> buffer(size); // far more room than asked for, as the dialog allocates
    size *= sizeof(kv::DWORD);
    auto* table = reinterpret_cast<kv::MIB_IFTABLE*>(buffer.data());
    if (kv::GetIfTable(table, &size, kv::TRUE) != kv::NO_ERROR)
        return false;
    const kv::DWORD lo = ::if_nametoindex("lo");
    for (kv::DWORD i = 0; i < table->dwNumEntries; ++i)
        if (table->table[i].dwIndex == lo) {
            in = table->table[i].dwInOctets;
            out = table->table[i].dwOutOctets;
            return true;
        }
    return false;
}

TEST(ReadoutCounters, MoveByAtLeastTheBytesSent) {
    kvtest::ScopedNetns ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    kv::DWORD in0 = 0, out0 = 0, in1 = 0, out1 = 0;
    ASSERT_TRUE(LoopbackCounters(in0, out0));
    constexpr int kDatagrams = 50;
    constexpr std::size_t kPayload = 1000;
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, kPayload));
    ASSERT_TRUE(LoopbackCounters(in1, out1));
    // Everything sent over loopback is received on it as well.
    EXPECT_GE(out1 - out0, kDatagrams * kPayload);
    EXPECT_GE(in1 - in0, kDatagrams * kPayload);
    // The fresh namespace has no other traffic than ours and the kernel's replies.
    EXPECT_LT(out1 - out0, 3 * kDatagrams * (kPayload + 100));
}

} // namespace
