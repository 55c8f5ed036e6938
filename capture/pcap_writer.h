// Writes capture files (classic pcap or pcapng) and builds IPv4 frames for
// them: test fixtures, benchmark input and fuzzing corpora.
#pragma once

#include "platform/base/win_types.h"

#include <cstdio>
#include <string>
#include <vector>

class CPcapWriter {
public:
    CPcapWriter() = default;
    ~CPcapWriter();
    CPcapWriter(const CPcapWriter&) = delete;
    CPcapWriter& operator=(const CPcapWriter&) = delete;

    // Starts a file at path: written to a temporary file beside it and moved
    // into place by Close, so the file appears whole or not at all.
    // linkType is libpcap's DLT_ number; the file gets its link type number.
    bool Open(const std::string& path, int linkType, kv::DWORD snapLength = 65535,
              bool pcapng = false);
    // pcapng only: describes one more interface; returns its number (the
    // first, from Open, is 0), or -1.
    int AddInterface(int linkType, kv::DWORD snapLength = 65535);
    // Appends one record: caplen frame bytes of a frame of len bytes on the
    // wire, captured on the given interface (pcapng).
    bool Write(kv::DWORD seconds, kv::DWORD microseconds, const kv::BYTE* frame, kv::DWORD caplen,
               kv::DWORD len, kv::DWORD interfaceId = 0);
    // Flushes, syncs and renames the file into place; false on any failure
    // (the temporary file is then removed).
    bool Close();

private:
    bool Put(const void* data, std::size_t size);
    FILE* m_file = nullptr;
    std::string m_path;
    std::string m_tempPath;
    bool m_pcapng = false;
    bool m_ok = true;
    int m_interfaces = 0;
};

// What BuildIpv4Frame puts into a frame.
struct Ipv4FrameSpec {
    kv::BYTE protocol = 6;
    kv::DWORD srcAddr = 0; // host byte order, 10.0.0.1 is 0x0A000001
    kv::DWORD dstAddr = 0;
    kv::WORD srcPort = 0; // host byte order; written to datagram bytes 20..23
    kv::WORD dstPort = 0;
    kv::WORD totalLength = 40; // IP total length, also the datagram bytes written
    kv::BYTE versionIhl = 0x45;
    kv::WORD id = 0;       // identification
    kv::WORD fragment = 0; // flags and fragment offset (bytes 6..7)
};

// A frame of linkHeader bytes of zeroed link header (Ethernet gets type 0x0800)
// followed by an IPv4 datagram of totalLength bytes (at least 24 are written).
std::vector<kv::BYTE> BuildIpv4Frame(const Ipv4FrameSpec& shape, int linkHeader = 14);

// A frame of linkType whose link header says it carries the given IPv4
// datagram (for 802.11: a data frame with LLC/SNAP; NFLOG: a packet attribute).
std::vector<kv::BYTE> FrameOfLink(int linkType, const std::vector<kv::BYTE>& datagram);

// Address in host byte order from its four dotted parts.
constexpr kv::DWORD Ipv4(kv::BYTE a, kv::BYTE b, kv::BYTE c, kv::BYTE d) {
    return (kv::DWORD{a} << 24) | (kv::DWORD{b} << 16) | (kv::DWORD{c} << 8) | d;
}
