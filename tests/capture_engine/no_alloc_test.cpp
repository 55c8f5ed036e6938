// Per-datagram work must not allocate: counts the program's allocations while datagrams of known
// flows, with the status window set and the packet log on, go through the engine.
#include "capture/engine.h"
#include "capture/packet_log.h"
#include "capture/settings.h"
#include "tests/capture_engine/engine_fixture.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/temp_dir.h"

#include <cstdio>

namespace {

TEST_F(EngineTest, DatagramsOfKnownFlowsAllocateNothing) {
    if (!kvtest::CountsAllocations())
        GTEST_SKIP() << "allocations are not counted in this build";
    struct Status : IStatusWindow {
        char text[300] = {};
        void SetWindowText(const char* t) override { std::snprintf(text, sizeof text, "%s", t); }
    } status;
    g_pStatusWnd = &status;
    kvtest::TempDir dir;
    const std::string log = dir.file("packets.log");
    std::snprintf(g_Settings.m_szLogFile, sizeof g_Settings.m_szLogFile, "%s", log.c_str());
    g_Settings.m_bUseLogFile = 1;
    g_Settings.m_nLogType = 0;
    OpenLogFile("a+");

    std::vector<std::vector<kv::BYTE>> frames;
    for (kv::BYTE protocol : {kv::BYTE{6}, kv::BYTE{17}, kv::BYTE{1}})
        frames.push_back(BuildIpv4Frame(Datagram(protocol, 300)));
    // Fragments, whose ports are remembered and looked up; a tagged frame;
    // and a frame left out and counted.
    Ipv4FrameSpec fragment = Datagram(17, 300);
    fragment.id = 5;
    fragment.fragment = 0x2000;
    frames.push_back(BuildIpv4Frame(fragment));
    fragment.fragment = 35;
    frames.push_back(BuildIpv4Frame(fragment));
    auto tagged = BuildIpv4Frame(Datagram(6, 300));
    const kv::BYTE tags[] = {0x88, 0xA8, 0, 1, 0x81, 0x00, 0, 2};
    tagged.insert(tagged.begin() + 12, tags, tags + sizeof tags);
    frames.push_back(tagged);
    auto v6 = BuildIpv4Frame(Datagram(6, 300));
    v6[12] = 0x86;
    v6[13] = 0xDD;
    frames.push_back(v6);
    const kv::DWORD counted = static_cast<kv::DWORD>(frames.size()) - 1;
    // The first datagram of each flow makes its row; later ones only update it.
    for (const auto& frame : frames)
        ProcessRecord(frame.data(), static_cast<kv::DWORD>(frame.size()), 1700000000, 0);

    const long before = kvtest::AllocationCount();
    for (int i = 0; i < 3000; ++i) {
        const auto& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        ProcessRecord(frame.data(), static_cast<kv::DWORD>(frame.size()), 1700000000 + i / 100,
                      (i % 100) * 1000);
    }
    const long allocations = kvtest::AllocationCount() - before;
    // A new flow does allocate its row: the count sees the list's allocations.
    const auto fresh = BuildIpv4Frame(Datagram(47, 300));
    ProcessRecord(fresh.data(), static_cast<kv::DWORD>(fresh.size()), 1700000100, 0);
    EXPECT_GT(kvtest::AllocationCount() - before, allocations);
    CloseLogFile();
    g_pStatusWnd = nullptr;
    EXPECT_EQ(allocations, 0);
    const kv::DWORD want = counted + 3000 - 3000 / frames.size() + 1;
    EXPECT_EQ(g_dwPackets, want);
    EXPECT_EQ(g_dwSkipped[static_cast<int>(FrameSkip::Ipv6)], 1 + 3000 / frames.size());
    EXPECT_NE(std::string(status.text).find("All packets: " + std::to_string(want)),
              std::string::npos);
}

} // namespace
