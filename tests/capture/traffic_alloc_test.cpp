// The per-datagram path of the traffic list (find a row, add to it, write its
// byte column into the view) must not allocate. Every allocation of this
// program is counted while a flag is up.
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
} // namespace

// These replace the global forms; GCC cannot see that malloc and free pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(TrafficListAllocation, KnownFlowsCostNoAllocation) {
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

    g_counting = true;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < kFlows; ++i) {
            list.m_Key = key((i * 7 + round) % kFlows);
            const int row = list.FindFlow();
            if (row >= 0)
                list.UpdateFlow(row, 1500);
        }
    }
    g_counting = false;

    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(view.Text(0, kColBytes), std::to_string(1500u * 51u));
    list.ClearFlows();
    g_pTrafficView = nullptr;
}

} // namespace
