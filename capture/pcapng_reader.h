// A reader of pcapng files whose interfaces differ in link type, which
// libpcap refuses: hands out every packet with its interface's link type.
// Bounds every read by the block's own length and the block by the file.
// Sections of either byte order follow each other; interfaces are numbered
// per section.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CPcapngReader {
public:
    struct Record {
        int linkType = -1; // libpcap's DLT_ number
        long long seconds = 0;
        long microseconds = 0;
        kv::DWORD captured = 0;
        kv::DWORD length = 0;           // on the wire
        const kv::BYTE* data = nullptr; // valid until the next call
    };

    // Blocks larger than this are refused as damage, as libpcap does.
    static constexpr std::uint32_t kMaxBlock = 16u * 1024 * 1024;

    // Reads the section header and the blocks up to the first packet from
    // file (not taken over). False when the stream is not a readable pcapng
    // file; ErrorText says why.
    bool Open(std::FILE* file);
    // The next packet: true with record filled; false at the end of the file
    // (AtEnd) or on damage (ErrorText).
    bool Next(Record& record);
    bool AtEnd() const { return m_end; }
    const std::string& ErrorText() const { return m_error; }

    // The link types of the interfaces described so far, in order of appearance
    // over all sections.
    const std::vector<int>& LinkTypes() const { return m_linkTypes; }

    // libpcap's DLT_ number for a link type as pcapng files write it.
    static int LinkTypeToDlt(unsigned linkType);

private:
    struct Interface {
        int linkType;
        kv::DWORD snapLength;
        std::uint64_t unitsPerSecond; // time stamp resolution
        std::int64_t offsetSeconds;
    };

    bool Fail(const std::string& text);
    // Reads one whole block into m_block; false at the end or on damage.
    bool ReadBlock();
    bool ParseSectionHeader();
    bool ParseInterface();
    // Fills record from the packet block in m_block; false when it is no packet.
    bool ParsePacket(Record& record);
    std::uint32_t U32(std::size_t at) const;
    std::uint16_t U16(std::size_t at) const;

    std::FILE* m_file = nullptr;
    std::vector<kv::BYTE> m_block;
    std::uint32_t m_blockType = 0;
    std::size_t m_blockLength = 0;
    bool m_swapped = false; // the section's byte order is not the host's
    bool m_pending = false; // m_block holds a packet block not yet handed out
    bool m_end = false;
    std::vector<Interface> m_interfaces; // of the current section
    std::vector<int> m_linkTypes;
    std::string m_error;
};
