// The traffic list's tick with many flows: N flows in the list and its table
// view, then one ageing pass that keeps them all and one that removes them
// all. Prints the CPU time of each pass.
// Usage: kv_bench_age [FLOWS]
#include "capture/ns_cache.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

kv::DWORD g_now = 0;
kv::DWORD Now() {
    return g_now;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const long flows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (flows <= 0) {
        std::fprintf(stderr, "usage: %s [FLOWS]\n", argv[0]);
        return 2;
    }
    // The capture library's objects load no file (its settings keep their
    // defaults and are not written at exit) and never ask the network.
    g_NSCashe.SetLookup([](kv::DWORD, std::string&) { return false; });
    CTrafficTable view;
    g_pTrafficView = &view;
    g_TrafficList.SetTickSource(&Now);
    g_Settings.m_dwIdleTimeout = 10000;
    for (long i = 0; i < flows; ++i) {
        g_TrafficList.m_Key = FLOW_KEY{static_cast<kv::DWORD>(0x0A000000 + i / 500),
                                       static_cast<kv::DWORD>(0x0B000000 + i % 500),
                                       static_cast<kv::WORD>(1024 + i % 50000), 80, 6};
        g_TrafficList.AddFlow(100);
    }
    g_now = 5000;
    double t = CpuSeconds();
    g_TrafficList.AgeFlows();
    const double keep = CpuSeconds() - t;
    g_now = 20000;
    t = CpuSeconds();
    g_TrafficList.AgeFlows();
    const double drop = CpuSeconds() - t;
    std::printf("%ld flows: tick keeping all %.3fs, tick removing all %.3fs (%d rows left)\n",
                flows, keep, drop, view.GetItemCount());
    g_pTrafficView = nullptr;
    return 0;
}
