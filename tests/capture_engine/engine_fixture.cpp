/*
 * Gives every engine test the same start and end. Global settings return to fixed values, message
 * boxes are recorded instead of shown, and the engine's counters and flows are emptied before the
 * record path is prepared. Feed and FeedBytes turn a frame spec or raw bytes into one
 * ProcessRecord call, stamped on a fixed base time.
 */
#include "tests/capture_engine/engine_fixture.h"

#include "capture/engine.h"
#include "capture/packet_log.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"

#include <pcap/dlt.h>

void ResetCaptureSettings() {
    g_Settings.m_dwIdleTimeout = 10000;
    g_Settings.m_bFilterTcp = 0;
    g_Settings.m_bFilterUdp = 0;
    g_Settings.m_bFilterIcmp = 0;
    g_Settings.m_bNsResolve = 0;
    g_Settings.m_bPortResolve = 0;
    g_Settings.m_bUseLogFile = 0;
    g_Settings.m_nMbDelete = 1;
    g_Settings.m_nLogType = 0;
    g_Settings.m_szLogFile[0] = '\0';
    g_Settings.m_strLogFileTooLong.clear();
    g_dwLogSizeLimit = 1 << 20;
}

void EngineTest::SetUp() {
    // Every box is answered IDOK, so no test waits on a dialog; the old presenter is kept for
    // TearDown to restore.
    m_oldPresenter = kv::SetMessageBoxPresenter([this](const kv::MessageBoxRequest& request) {
        m_messages.push_back(request);
        return kv::IDOK;
    });
    ResetCaptureSettings();
    // StopCapture zeroes the packet and byte counters that an earlier test left behind.
    StopCapture();
    g_pTrafficView = &m_table;
    g_TrafficList.ClearFlows();
    ASSERT_TRUE(PrepareRecordPath(DLT_EN10MB, true, 1000));
}

void EngineTest::TearDown() {
    StopCapture();
    CloseLogFile();
    g_TrafficList.ClearFlows();
    g_pTrafficView = nullptr;
    ResetCaptureSettings();
    kv::SetMessageBoxPresenter(m_oldPresenter);
}

void EngineTest::Feed(const Ipv4FrameSpec& shape, long long ms) {
    const std::vector<kv::BYTE> frame = BuildIpv4Frame(shape);
    FeedBytes(frame, frame.size(), ms);
}

void EngineTest::FeedBytes(const std::vector<kv::BYTE>& frame, std::size_t captured, long long ms) {
    // A copy of exactly the captured bytes, so that a read past them is a
    // heap overflow that the sanitizers (and valgrind) report.
    std::vector<kv::BYTE> copy(frame.begin(), frame.begin() + static_cast<long>(captured));
    // ms splits into whole seconds on a fixed base plus microseconds: 10500 gives the base plus 10
    // s and 500000 us.
    ProcessRecord(copy.data(), static_cast<kv::DWORD>(captured), 1700000000 + ms / 1000,
                  static_cast<long>(ms % 1000) * 1000);
}

Ipv4FrameSpec Datagram(kv::BYTE protocol, kv::WORD totalLength) {
    Ipv4FrameSpec shape;
    shape.protocol = protocol;
    shape.srcAddr = Ipv4(10, 0, 0, 1);
    shape.dstAddr = Ipv4(10, 0, 0, 2);
    shape.srcPort = 1025;
    shape.dstPort = 80;
    shape.totalLength = totalLength;
    return shape;
}
