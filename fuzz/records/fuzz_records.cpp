// Feeds arbitrary records through the engine's record path: the link-layer
// walk, ProcessPacket, the traffic list and the packet log.
//
// Input: byte 0 picks the link type, byte 1 the log type and filters, byte 2
// the mode. Mode bit 0 set: the rest is a capture file, read by libpcap and
// handed over record by record. Otherwise the rest is a sequence of records,
// each a 2-byte captured length, a 2-byte time step in milliseconds and the
// captured bytes (fewer when the input ends first).
#include "capture/engine.h"
#include "capture/packet_log.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>
#include <vector>

// The capture library's settings are never loaded here: they start from the
// defaults, the input sets the ones it varies, and nothing is written at exit.

namespace {

const int kLinkTypes[] = {DLT_EN10MB,     DLT_IEEE802, DLT_NULL,        DLT_LOOP,
                          DLT_RAW,        DLT_IPV4,    DLT_LINUX_SLL,   DLT_LINUX_SLL2,
                          DLT_PPP,        DLT_C_HDLC,  DLT_IEEE802_11,  DLT_IEEE802_11_RADIO,
                          DLT_PPP_SERIAL, DLT_SLIP,    DLT_ATM_RFC1483, DLT_NFLOG};

void FeedExact(const std::uint8_t* data, std::size_t size, long long ms) {
    // An exact-size copy, so that any read past the captured bytes is caught.
    std::vector<std::uint8_t> frame(data, data + size);
    ProcessRecord(frame.data(), static_cast<kv::DWORD>(size), 1700000000 + ms / 1000,
                  static_cast<long>(ms % 1000) * 1000);
}

void OnRecord(unsigned char*, const pcap_pkthdr* header, const unsigned char* frame) {
    ProcessRecord(frame, header->caplen, header->ts.tv_sec, header->ts.tv_usec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CTrafficTable table;
    if (size < 3)
        return 0;
    const int linkType = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    g_Settings.m_nLogType = data[1] % 7;
    g_Settings.m_bFilterTcp = data[1] & 0x08;
    g_Settings.m_bFilterUdp = data[1] & 0x10;
    g_Settings.m_bFilterIcmp = data[1] & 0x20;
    g_Settings.m_dwIdleTimeout = (data[1] & 0xC0) * 40u;
    g_Settings.m_bUseLogFile = 1;
    std::strcpy(g_Settings.m_szLogFile, "/dev/null");
    g_dwLogSizeLimit = 4096;
    g_pTrafficView = &table;

    StopCapture();
    g_TrafficList.ClearFlows();
    PrepareRecordPath(linkType, true, 1 + data[2] * 7u);
    OpenLogFile("a+");

    const std::uint8_t* p = data + 3;
    std::size_t left = size - 3;
    if (data[2] & 1) {
        std::vector<std::uint8_t> copy(p, p + left);
        FILE* stream = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb");
        char errbuf[PCAP_ERRBUF_SIZE];
        if (pcap_t* pcap = stream ? pcap_fopen_offline(stream, errbuf) : nullptr) {
            const int fileLink = pcap_datalink(pcap);
            if (PrepareRecordPath(fileLink, true, 1000))
                pcap_dispatch(pcap, -1, &OnRecord, nullptr);
            pcap_close(pcap);
        } else if (stream) {
            std::fclose(stream);
        }
    } else {
        long long ms = 0;
        while (left >= 4) {
            const std::size_t captured = p[0] | (std::size_t{p[1]} << 8);
            ms += p[2] | (p[3] << 8);
            p += 4;
            left -= 4;
            const std::size_t n = captured < left ? captured : left;
            FeedExact(p, n, ms);
            p += n;
            left -= n;
        }
    }
    CloseLogFile();
    g_TrafficList.ClearFlows();
    return 0;
}
