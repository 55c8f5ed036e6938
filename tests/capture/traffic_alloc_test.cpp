// The per-datagram path of the traffic list (find a row, add to it, write its
// byte column into the view) must not allocate. Every allocation of this
// program is counted over the path.
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(TrafficListAllocation, KnownFlowsCostNoAllocation) {
    if (!kvtest::CountsAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    CTrafficTable view;
    CTrafficList list;
    g_pTrafficView = &view;
    constexpr int kFlows = 500;
    auto key = [](int i) {
        return FLOW_KEY{htonl(0x0A000000u + static_cast<kv::DWORD>(i)), htonl(0x0A0000FEu),
                        htons(static_cast<kv::WORD>(1024 + i)), htons(443), 6};
    };
    for (int i = 0; i < kFlows; ++i) {
        list.m_Key = key(i);
        list.AddFlow(1500);
    }

    const long before = kvtest::AllocationCount();
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < kFlows; ++i) {
            list.m_Key = key((i * 7 + round) % kFlows);
            const int row = list.FindFlow();
            if (row >= 0)
                list.UpdateFlow(row, 1500);
        }
    }
    const long allocations = kvtest::AllocationCount() - before;

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(view.Text(0, kColBytes), std::to_string(1500u * 51u));
    list.ClearFlows();
    g_pTrafficView = nullptr;
}

} // namespace
