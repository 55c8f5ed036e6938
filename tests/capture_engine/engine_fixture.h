// Sets the engine up for one test: default settings, no capture, an empty
// traffic table as the view, message boxes recorded, and the record path
// ready for Ethernet frames on the capture's own clock.
#pragma once

#include "capture/pcap_writer.h"
#include "capture/traffic_view.h"
#include "platform/desktop/message_box.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

void ResetCaptureSettings();

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Feeds one Ethernet frame captured at ms milliseconds into the engine.
    void Feed(const Ipv4FrameSpec& shape, long long ms = 0);
    // Feeds raw frame bytes, of which only captured are handed over.
    void FeedBytes(const std::vector<kv::BYTE>& frame, std::size_t captured, long long ms = 0);

    CTrafficTable m_table;
    std::vector<kv::MessageBoxRequest> m_messages;

private:
    kv::MessageBoxPresenter m_oldPresenter;
};

// A TCP/UDP/ICMP datagram from 10.0.0.1:1025 to 10.0.0.2:80.
Ipv4FrameSpec Datagram(kv::BYTE protocol, kv::WORD totalLength);
