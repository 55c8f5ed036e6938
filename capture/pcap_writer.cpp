#include "capture/pcap_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr std::uint32_t kPcapMagic = 0xA1B2C3D4;
constexpr std::uint32_t kShbType = 0x0A0D0D0A;
constexpr std::uint32_t kIdbType = 0x00000001;
constexpr std::uint32_t kEpbType = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

constexpr std::uint32_t Pad4(std::uint32_t n) {
    return (n + 3u) & ~3u;
}

} // namespace

CPcapWriter::~CPcapWriter() {
    if (m_file) {
        std::fclose(m_file);
        unlink(m_tempPath.c_str());
    }
}

bool CPcapWriter::Put(const void* data, std::size_t size) {
    if (m_ok && size && std::fwrite(data, 1, size, m_file) != size)
        m_ok = false;
    return m_ok;
}

bool CPcapWriter::Open(const std::string& path, int linkType, kv::DWORD snapLength, bool pcapng) {
    if (m_file)
        return false;
    m_path = path;
    m_tempPath = path + ".XXXXXX";
    std::vector<char> name(m_tempPath.begin(), m_tempPath.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    m_tempPath = name.data();
    m_file = fdopen(fd, "wb");
    if (!m_file) {
        close(fd);
        unlink(m_tempPath.c_str());
        return false;
    }
    setvbuf(m_file, nullptr, _IOFBF, 1u << 20);
    m_pcapng = pcapng;
    m_ok = true;
    if (!pcapng) {
        // magic, version 2.4 (two 16-bit fields), zone, accuracy, snapshot length, link type
        const std::uint32_t header[6] = {
            kPcapMagic, 0x00040002u, 0, 0, snapLength, static_cast<std::uint32_t>(linkType)};
        return Put(header, sizeof header);
    }
    const std::uint32_t shb[7] = {kShbType,    28, kByteOrderMagic, 0x00000001u, 0xFFFFFFFFu,
                                  0xFFFFFFFFu, 28};
    Put(shb, sizeof shb);
    const std::uint32_t idb[5] = {kIdbType, 20, static_cast<std::uint32_t>(linkType) & 0xFFFF,
                                  snapLength, 20};
    Put(idb, sizeof idb);
    return m_ok;
}

bool CPcapWriter::Write(kv::DWORD seconds, kv::DWORD microseconds, const kv::BYTE* frame,
                        kv::DWORD caplen, kv::DWORD len) {
    if (!m_file)
        return false;
    if (!m_pcapng) {
        const std::uint32_t header[4] = {seconds, microseconds, caplen, len};
        Put(header, sizeof header);
        return Put(frame, caplen);
    }
    const std::uint64_t stamp = std::uint64_t{seconds} * 1000000u + microseconds;
    const std::uint32_t total = 32 + Pad4(caplen);
    const std::uint32_t header[7] = {kEpbType,
                                     total,
                                     0,
                                     static_cast<std::uint32_t>(stamp >> 32),
                                     static_cast<std::uint32_t>(stamp),
                                     caplen,
                                     len};
    Put(header, sizeof header);
    Put(frame, caplen);
    const std::uint8_t zeros[4] = {};
    Put(zeros, Pad4(caplen) - caplen);
    return Put(&total, 4);
}

bool CPcapWriter::Close() {
    if (!m_file)
        return false;
    bool ok = m_ok && std::fflush(m_file) == 0 && fsync(fileno(m_file)) == 0;
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    if (ok && std::rename(m_tempPath.c_str(), m_path.c_str()) == 0)
        return true;
    unlink(m_tempPath.c_str());
    return false;
}

std::vector<kv::BYTE> BuildIpv4Frame(const Ipv4FrameSpec& shape, int linkHeader) {
    const std::size_t datagram = shape.totalLength < 24 ? 24 : shape.totalLength;
    std::vector<kv::BYTE> frame(static_cast<std::size_t>(linkHeader) + datagram, 0);
    if (linkHeader == 14) {
        frame[12] = 0x08;
        frame[13] = 0x00;
    }
    kv::BYTE* ip = frame.data() + linkHeader;
    ip[0] = shape.versionIhl;
    ip[2] = static_cast<kv::BYTE>(shape.totalLength >> 8);
    ip[3] = static_cast<kv::BYTE>(shape.totalLength);
    ip[8] = 64;
    ip[9] = shape.protocol;
    for (int i = 0; i < 4; ++i) {
        ip[12 + i] = static_cast<kv::BYTE>(shape.srcAddr >> (24 - 8 * i));
        ip[16 + i] = static_cast<kv::BYTE>(shape.dstAddr >> (24 - 8 * i));
    }
    ip[20] = static_cast<kv::BYTE>(shape.srcPort >> 8);
    ip[21] = static_cast<kv::BYTE>(shape.srcPort);
    ip[22] = static_cast<kv::BYTE>(shape.dstPort >> 8);
    ip[23] = static_cast<kv::BYTE>(shape.dstPort);
    for (std::size_t i = 24; i < datagram; ++i)
        ip[i] = static_cast<kv::BYTE>('a' + i % 26);
    return frame;
}
