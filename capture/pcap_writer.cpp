/*
 * Writes capture files into a temporary file beside the target and renames it into place on a
 * successful Close, and builds synthetic IPv4 frames with link headers for them. Every byte goes
 * through Put, whose failure flag is sticky, so a caller may ignore intermediate results and check
 * only the last Put or Close. Open writes the classic file header, or for pcapng a section header
 * and the first interface description; AddInterface and Write then append blocks in the host's
 * byte order. CPcapngReader::LinkTypeToDlt maps link type numbers back the way FileLinkType maps
 * them out.
 */
#include "capture/pcap_writer.h"

#include "platform/files/file_streams.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pcap/dlt.h>

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr std::uint32_t kShbType = 0x0A0D0D0A;
constexpr std::uint32_t kIdbType = 0x00000001;
constexpr std::uint32_t kEpbType = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

// Rounds up to a multiple of 4, the alignment of pcapng block bodies: 61 gives 64, and 64 stays
// 64.
constexpr std::uint32_t Pad4(std::uint32_t n) {
    return (n + 3u) & ~3u;
}

// The link type number that files carry for a DLT_ number.
std::uint32_t FileLinkType(int linkType) {
    // Only DLT_RAW and DLT_ATM_RFC1483 have file numbers (101 and 100) that differ from their DLT_
    // numbers.
    switch (linkType) {
    case DLT_RAW:
        return 101;
    case DLT_ATM_RFC1483:
        return 100;
    default:
        return static_cast<std::uint32_t>(linkType);
    }
}

} // namespace

// Reached without Close: the temporary file is dropped, so no partial file appears at the target
// path.
CPcapWriter::~CPcapWriter() {
    if (m_file) {
        std::fclose(m_file);
        std::remove(m_tempPath.c_str());
    }
}

// Once a write fails, m_ok stays false and later calls write nothing; a zero size writes nothing
// and just reports the flag.
bool CPcapWriter::Put(const void* data, std::size_t size) {
    if (m_ok && size && std::fwrite(data, 1, size, m_file) != size)
        m_ok = false;
    return m_ok;
}

bool CPcapWriter::Open(const std::string& path, int linkType, kv::DWORD snapLength, bool pcapng) {
    // A writer holds one file at a time; Open while one is open fails without touching it.
    if (m_file)
        return false;
    m_path = path;
    m_file = kv::CreateTempStreamBeside(path, m_tempPath);
    if (!m_file)
        return false;
    // Full buffering of 1 MiB, so many small record writes become few system calls.
    setvbuf(m_file, nullptr, _IOFBF, 1u << 20);
    m_pcapng = pcapng;
    m_ok = true;
    if (!pcapng) {
        // magic, version 2.4 (two 16-bit fields), zone, accuracy, snapshot length, link type
        const std::uint32_t header[6] = {kPcapMagic, 0x00040002u, 0,
                                         0,          snapLength,  FileLinkType(linkType)};
        return Put(header, sizeof header);
    }
    // A section header without options: 28 bytes with the length at both ends, the byte-order
    // magic, the version word and an all-ones section length (unspecified).
    const std::uint32_t shb[7] = {kShbType,    28, kByteOrderMagic, 0x00000001u, 0xFFFFFFFFu,
                                  0xFFFFFFFFu, 28};
    // The result is not needed here: a failure leaves m_ok false, so the interface's Put fails and
    // Open returns false.
    Put(shb, sizeof shb);
    // Numbering starts over so that the interface Open adds is interface 0.
    m_interfaces = 0;
    return AddInterface(linkType, snapLength) == 0;
}

int CPcapWriter::AddInterface(int linkType, kv::DWORD snapLength) {
    if (!m_file || !m_pcapng)
        return -1;
    // Twenty bytes without options; the link type fills the low 16 bits of its word, leaving the
    // reserved half zero.
    const std::uint32_t idb[5] = {kIdbType, 20, FileLinkType(linkType) & 0xFFFF, snapLength, 20};
    // Returns the number before incrementing: the call from Open gets 0, the next call 1.
    return Put(idb, sizeof idb) ? m_interfaces++ : -1;
}

bool CPcapWriter::Write(kv::DWORD seconds, kv::DWORD microseconds, const kv::BYTE* frame,
                        kv::DWORD caplen, kv::DWORD len, kv::DWORD interfaceId) {
    if (!m_file)
        return false;
    if (!m_pcapng) {
        // The frame must hold at least caplen bytes; a failure of the header's Put reaches the
        // caller through the sticky flag returned by the second Put.
        const std::uint32_t header[4] = {seconds, microseconds, caplen, len};
        Put(header, sizeof header);
        return Put(frame, caplen);
    }
    // Microsecond stamps, which the reader assumes for an interface without a resolution option: 2
    // s and 500 µs give 2000500, high word 0, low word 2000500.
    const std::uint64_t stamp = std::uint64_t{seconds} * 1000000u + microseconds;
    // Adds 28 header bytes plus 4 for the trailing length: caplen 61 gives 32 + 64 = 96, with 3
    // zero pad bytes.
    const std::uint32_t total = 32 + Pad4(caplen);
    const std::uint32_t header[7] = {kEpbType,
                                     total,
                                     interfaceId,
                                     static_cast<std::uint32_t>(stamp >> 32),
                                     static_cast<std::uint32_t>(stamp),
                                     caplen,
                                     len};
    Put(header, sizeof header);
    Put(frame, caplen);
    const std::uint8_t zeros[4] = {};
    // When caplen is already a multiple of 4, this writes nothing.
    Put(zeros, Pad4(caplen) - caplen);
    return Put(&total, 4);
}

bool CPcapWriter::Close() {
    if (!m_file)
        return false;
    // The sync comes before fclose so the renamed file is on disk; fclose still runs after a
    // failure, and its own result counts because it flushes what remains.
    bool ok = m_ok && kv::SyncStream(m_file);
    ok = std::fclose(m_file) == 0 && ok;
    // Cleared so the destructor does not remove the temporary file a second time.
    m_file = nullptr;
    if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) == 0)
        return true;
    std::remove(m_tempPath.c_str());
    return false;
}

std::vector<kv::BYTE> BuildIpv4Frame(const Ipv4FrameSpec& shape, int linkHeader) {
    // At least 24 bytes so the port fields at 20..23 fit; the total length field still holds
    // shape.totalLength as given.
    const std::size_t datagram = shape.totalLength < 24 ? 24 : shape.totalLength;
    std::vector<kv::BYTE> frame(static_cast<std::size_t>(linkHeader) + datagram, 0);
    // Link headers of any other size stay all zero.
    if (linkHeader == 14) {
        frame[12] = 0x08;
        frame[13] = 0x00;
    }
    kv::BYTE* ip = frame.data() + linkHeader;
    ip[0] = shape.versionIhl;
    ip[2] = static_cast<kv::BYTE>(shape.totalLength >> 8);
    ip[3] = static_cast<kv::BYTE>(shape.totalLength);
    ip[4] = static_cast<kv::BYTE>(shape.id >> 8);
    ip[5] = static_cast<kv::BYTE>(shape.id);
    ip[6] = static_cast<kv::BYTE>(shape.fragment >> 8);
    ip[7] = static_cast<kv::BYTE>(shape.fragment);
    // Time to live 64; the checksum bytes 10..11 stay zero.
    ip[8] = 64;
    ip[9] = shape.protocol;
    for (int i = 0; i < 4; ++i) {
        ip[12 + i] = static_cast<kv::BYTE>(shape.srcAddr >> (24 - 8 * i));
        ip[16 + i] = static_cast<kv::BYTE>(shape.dstAddr >> (24 - 8 * i));
    }
    // The ports sit right after a 20-byte header, so with an IHL other than 5 they land in the
    // options.
    ip[20] = static_cast<kv::BYTE>(shape.srcPort >> 8);
    ip[21] = static_cast<kv::BYTE>(shape.srcPort);
    ip[22] = static_cast<kv::BYTE>(shape.dstPort >> 8);
    ip[23] = static_cast<kv::BYTE>(shape.dstPort);
    // The filler is counted from the datagram's start: byte 24 gets 'a' + 24 % 26, that is 'y'.
    for (std::size_t i = 24; i < datagram; ++i)
        ip[i] = static_cast<kv::BYTE>('a' + i % 26);
    return frame;
}

std::vector<kv::BYTE> FrameOfLink(int linkType, const std::vector<kv::BYTE>& datagram) {
    static const kv::BYTE kSnapIpv4[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    std::vector<kv::BYTE> head;
    switch (linkType) {
    case DLT_EN10MB:
        head.assign(14, 0);
        head[12] = 0x08;
        break;
    case DLT_IEEE802:
        head.assign(14, 0);
        head.insert(head.end(), kSnapIpv4, kSnapIpv4 + 8);
        break;
    case DLT_NULL: {
        const std::uint32_t family = 2; // AF_INET, in the host's order
        head.resize(4);
        std::memcpy(head.data(), &family, 4);
        break;
    }
    // The same family 2 as DLT_NULL, but written big-endian whatever the host.
    case DLT_LOOP:
        head = {0, 0, 0, 2};
        break;
    case DLT_LINUX_SLL:
        head.assign(16, 0);
        head[14] = 0x08;
        break;
    case DLT_LINUX_SLL2:
        head.assign(20, 0);
        head[0] = 0x08;
        break;
    case DLT_PPP:
    case DLT_PPP_SERIAL:
        head = {0xFF, 0x03, 0x00, 0x21};
        break;
    case DLT_C_HDLC:
        head = {0x0F, 0x00, 0x08, 0x00};
        break;
    case DLT_SLIP:
        head.assign(16, 0);
        head[1] = 0x40; // uncompressed IP
        break;
    case DLT_ATM_RFC1483:
        head.assign(kSnapIpv4, kSnapIpv4 + 8);
        break;
    case DLT_NFLOG: {
        head = {2, 0, 0, 0}; // AF_INET, version 0, resource 0
        // A packet-header attribute (8 bytes), then the payload attribute.
        const std::uint16_t tlv[4] = {8, 1, 0x0008, 0};
        // The attribute length covers its 4-byte header plus the datagram; like the fields above,
        // it is stored in host order.
        const std::uint16_t payload[2] = {static_cast<std::uint16_t>(4 + datagram.size()), 9};
        const auto* a = reinterpret_cast<const kv::BYTE*>(tlv);
        const auto* b = reinterpret_cast<const kv::BYTE*>(payload);
        head.insert(head.end(), a, a + sizeof tlv);
        head.insert(head.end(), b, b + sizeof payload);
        break;
    }
    // Falls through, so the radio header is followed by the same 802.11 data frame and SNAP
    // header.
    case DLT_IEEE802_11_RADIO:
        head = {0, 0, 8, 0, 0, 0, 0, 0};
        [[fallthrough]];
    case DLT_IEEE802_11: {
        const kv::BYTE data[24] = {0x08, 0x01};
        head.insert(head.end(), data, data + 24);
        head.insert(head.end(), kSnapIpv4, kSnapIpv4 + 8);
        break;
    }
    // No link header: the frame is the datagram itself.
    default: // raw IP
        break;
    }
    head.insert(head.end(), datagram.begin(), datagram.end());
    return head;
}
