// Writes a capture file of FRAMES Ethernet frames over FLOWS conversations
// (TCP and UDP, 60 to 123 bytes of datagram, one microsecond apart), every
// conversation seen throughout the file.
// Usage: kv_bench_pcapgen FILE FRAMES FLOWS
#include "capture/pcap_writer.h"

#include <cstdio>
#include <cstdlib>
#include <pcap/dlt.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE FRAMES FLOWS\n", argv[0]);
        return 2;
    }
    const unsigned long frames = std::strtoul(argv[2], nullptr, 10);
    const unsigned long flows = std::strtoul(argv[3], nullptr, 10);
    if (frames == 0 || flows == 0) {
        std::fprintf(stderr, "%s: FRAMES and FLOWS must be above 0\n", argv[0]);
        return 2;
    }
    CPcapWriter writer;
    if (!writer.Open(argv[1], DLT_EN10MB)) {
        std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[1]);
        return 1;
    }
    for (unsigned long i = 0; i < frames; ++i) {
        // Frames cycle through the flows in turn: with FRAMES 10 and FLOWS 4 the flows run
        // 0,1,2,3,0,1,2,3,0,1, so each one appears across the whole file.
        const unsigned long flow = i % flows;
        Ipv4FrameSpec shape;
        // Every third flow (0, 3, 6, ...) is UDP (17); the others are TCP (6).
        shape.protocol = flow % 3 == 0 ? 17 : 6;
        // The flow number is split by 500 across source and destination: flow 1234 adds 2 to the
        // source base and 234 to the destination base.
        shape.srcAddr = Ipv4(10, 1, 0, 0) + static_cast<kv::DWORD>(flow / 500);
        shape.dstAddr = Ipv4(10, 2, 0, 0) + static_cast<kv::DWORD>(flow % 500);
        shape.srcPort = static_cast<kv::WORD>(1024 + flow % 50000);
        shape.dstPort = static_cast<kv::WORD>(80 + flow % 7);
        // Lengths step by 7 modulo 64 and stay within 60 to 123 bytes: frame 10 gets 60 + 70 % 64
        // = 66.
        shape.totalLength = static_cast<kv::WORD>(60 + (i * 7) % 64);
        const auto frame = BuildIpv4Frame(shape);
        // Frame i is stamped i microseconds after the base second, so the seconds field rises once
        // every million frames.
        const unsigned long us = i;
        writer.Write(static_cast<kv::DWORD>(1700000000 + us / 1000000),
                     static_cast<kv::DWORD>(us % 1000000), frame.data(),
                     static_cast<kv::DWORD>(frame.size()), static_cast<kv::DWORD>(frame.size()));
    }
    if (!writer.Close()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
