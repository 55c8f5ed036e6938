/*
 * Reads a pcapng file block by block, from a stream the caller opened, into one reused buffer
 * m_block. Open checks the first block type, steps back and parses the section header and
 * interface descriptions up to the first packet block, which it leaves pending; Next hands that
 * block out first, then reads on, parsing new sections and interfaces on the way and skipping
 * other blocks. Each section sets the byte order that U16 and U32 apply, and each interface sets
 * its link type and time stamp unit. Errors are sticky: Fail keeps the first message, and Next
 * returns false from then on. A record's data points into m_block and is overwritten by the next
 * read.
 */
#include "capture/pcapng_reader.h"

#include <cstring>
#include <pcap/dlt.h>

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kObsoletePacket = 0x00000002;
constexpr std::uint32_t kSimplePacket = 0x00000003;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kByteOrderMagicSwapped = 0x4D3C2B1A;

constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptTsResol = 9;
constexpr std::uint16_t kOptTsOffset = 14;

// pcapng link types that differ from libpcap's DLT_ numbers.
constexpr unsigned kLinktypeAtmRfc1483 = 100;
constexpr unsigned kLinktypeRaw = 101;

std::uint32_t Pad4(std::uint32_t n) {
    return (n + 3u) & ~3u;
}

} // namespace

// The inverse of the writer's FileLinkType: file numbers 100 and 101 become DLT_ATM_RFC1483 and
// DLT_RAW; any other number is taken as it is.
int CPcapngReader::LinkTypeToDlt(unsigned linkType) {
    switch (linkType) {
    case kLinktypeAtmRfc1483:
        return DLT_ATM_RFC1483;
    case kLinktypeRaw:
        return DLT_RAW;
    default:
        return static_cast<int>(linkType);
    }
}

// Keeps the first message, so a caller's wrapping Fail (as in Open) does not hide the specific
// cause.
bool CPcapngReader::Fail(const std::string& text) {
    if (m_error.empty())
        m_error = text;
    return false;
}

// Offsets count from the block's start; memcpy allows unaligned offsets, and the swap applies the
// current section's byte order.
std::uint32_t CPcapngReader::U32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, m_block.data() + at, 4);
    return m_swapped ? __builtin_bswap32(v) : v;
}

std::uint16_t CPcapngReader::U16(std::size_t at) const {
    std::uint16_t v;
    std::memcpy(&v, m_block.data() + at, 2);
    return m_swapped ? __builtin_bswap16(v) : v;
}

bool CPcapngReader::ReadBlock() {
    // Twelve bytes, so a section header's byte-order magic fits after its type and length.
    kv::BYTE head[12];
    const std::size_t got = std::fread(head, 1, 8, m_file);
    // Nothing left at a block boundary is a clean end, not an error.
    if (got == 0 && std::feof(m_file)) {
        m_end = true;
        return false;
    }
    if (got != 8)
        return Fail(std::ferror(m_file) ? "read error" : "truncated block header");
    std::uint32_t type;
    std::uint32_t length;
    std::memcpy(&type, head, 4);
    std::memcpy(&length, head + 4, 4);
    std::size_t headBytes = 8;
    // The section header type reads the same in either byte order, so it is recognised before the
    // order is known.
    if (type == kSectionHeader) {
        // A new section sets its own byte order, from the magic after the length.
        if (std::fread(head + 8, 1, 4, m_file) != 4)
            return Fail("truncated section header");
        std::uint32_t magic;
        std::memcpy(&magic, head + 8, 4);
        if (magic == kByteOrderMagic)
            m_swapped = false;
        else if (magic == kByteOrderMagicSwapped)
            m_swapped = true;
        else
            return Fail("bad byte-order magic in a section header");
        headBytes = 12;
    } else if (m_swapped) {
        type = __builtin_bswap32(type);
    }
    if (m_swapped)
        length = __builtin_bswap32(length);
    // Every block has at least a type, a length and a trailing length, and is a multiple of 4
    // bytes; a section header also needs its magic, so it needs 16.
    if (length < 12 || length % 4 != 0 || length < headBytes + 4)
        return Fail("bad block length " + std::to_string(length));
    if (length > kMaxBlock)
        return Fail("block of " + std::to_string(length) + " bytes is too large");
    // The buffer only grows, so later blocks reuse it.
    if (m_block.size() < length)
        m_block.resize(length);
    // The header bytes are copied in too, so the parsers use offsets from the block's start.
    std::memcpy(m_block.data(), head, headBytes);
    if (std::fread(m_block.data() + headBytes, 1, length - headBytes, m_file) != length - headBytes)
        return Fail(std::ferror(m_file) ? "read error" : "truncated block");
    m_blockType = type;
    m_blockLength = length;
    // A trailing length that differs from the leading one means a damaged or misframed block.
    if (U32(length - 4) != length)
        return Fail("the block's two length fields differ");
    return true;
}

bool CPcapngReader::ParseSectionHeader() {
    // type, length, magic, major, minor, section length (8), options, length
    if (m_blockLength < 28)
        return Fail("section header too short");
    // U16(12) is the major version that follows the magic; only version 1 is read.
    if (U16(12) != 1)
        return Fail("pcapng version " + std::to_string(U16(12)) + " is not read");
    // Interface numbers restart in each section, while m_linkTypes keeps the link types of earlier
    // sections.
    m_interfaces.clear();
    return true;
}

bool CPcapngReader::ParseInterface() {
    // type, length, link type (2), reserved (2), snapshot length, options, length
    if (m_blockLength < 20)
        return Fail("interface description too short");
    // Without options, the time stamps are in microseconds with no offset.
    Interface iface{LinkTypeToDlt(U16(8)), U32(12), 1000000, 0};
    // The options end before the trailing length field.
    const std::size_t end = m_blockLength - 4;
    std::size_t at = 16;
    while (end - at >= 4) {
        const std::uint16_t code = U16(at);
        const std::uint16_t size = U16(at + 2);
        at += 4;
        // Stops at the end option or at a value that would run past the options.
        if (code == kOptEnd || Pad4(size) > end - at)
            break;
        // High bit set: units per second are 2 to the exponent (0x8A gives 1024). High bit clear:
        // 10 to the exponent (9 gives 10^9). The limits keep the count within 64 bits.
        if (code == kOptTsResol && size >= 1) {
            const unsigned v = m_block[at];
            const unsigned exponent = v & 0x7F;
            if (v & 0x80) {
                if (exponent > 63)
                    return Fail("unsupported time stamp resolution");
                iface.unitsPerSecond = std::uint64_t{1} << exponent;
            } else {
                if (exponent > 19)
                    return Fail("unsupported time stamp resolution");
                iface.unitsPerSecond = 1;
                for (unsigned i = 0; i < exponent; ++i)
                    iface.unitsPerSecond *= 10;
            }
        } else if (code == kOptTsOffset && size == 8) {
            // The 8 bytes form one 64-bit number in the section's byte order, so after a swap the
            // first word is the high one.
            const std::uint64_t low = U32(at);
            const std::uint64_t high = U32(at + 4);
            iface.offsetSeconds =
                static_cast<std::int64_t>(m_swapped ? (low << 32 | high) : (high << 32 | low));
        }
        at += Pad4(size);
    }
    m_interfaces.push_back(iface);
    m_linkTypes.push_back(iface.linkType);
    return true;
}

bool CPcapngReader::ParsePacket(Record& record) {
    std::size_t iface = 0;
    std::uint64_t stamp = 0;
    std::uint32_t captured = 0;
    std::uint32_t length = 0;
    std::size_t dataAt = 0;
    // A simple packet carries no interface number or time stamp, so it counts as interface 0 with
    // stamp 0.
    if (m_blockType == kSimplePacket) {
        // type, length, original length, data, length
        if (m_blockLength < 16)
            return Fail("simple packet block too short");
        length = U32(8);
        dataAt = 12;
        captured = length;
        // The captured bytes are bounded by the block (a block length of 80 leaves at most 64) and
        // then by the first interface's snapshot length when that is nonzero.
        if (captured > m_blockLength - 16)
            captured = static_cast<std::uint32_t>(m_blockLength - 16);
        if (!m_interfaces.empty() && m_interfaces[0].snapLength != 0 &&
            captured > m_interfaces[0].snapLength)
            captured = m_interfaces[0].snapLength;
    } else {
        // type, length, interface, time high, time low, captured, original,
        // data, options, length (the obsolete block has a 16-bit interface
        // and a 16-bit drop count)
        if (m_blockLength < 32)
            return Fail("packet block too short");
        iface = m_blockType == kObsoletePacket ? U16(8) : U32(8);
        stamp = (std::uint64_t{U32(12)} << 32) | U32(16);
        captured = U32(20);
        length = U32(24);
        dataAt = 28;
        // Unlike a simple packet, a captured length past the block's data area is an error rather
        // than being cut.
        if (captured > m_blockLength - 32)
            return Fail("packet data longer than its block");
    }
    // This also catches a packet that comes before any interface of its section.
    if (iface >= m_interfaces.size())
        return Fail("packet of interface " + std::to_string(iface) + ", which no block describes");
    const Interface& in = m_interfaces[iface];
    // The value is 128-bit, so the remainder times a million cannot overflow at fine resolutions.
    const unsigned __int128 units = in.unitsPerSecond;
    record.linkType = in.linkType;
    // Unsigned: a damaged stamp or offset wraps rather than overflows.
    record.seconds = static_cast<long long>(static_cast<std::uint64_t>(stamp / units) +
                                            static_cast<std::uint64_t>(in.offsetSeconds));
    // Truncates: stamp 1500000123456 at 10^9 units per second gives 1500 s and 123 µs.
    record.microseconds = static_cast<long>((stamp % units) * 1000000u / units);
    record.captured = captured;
    record.length = length;
    record.data = m_block.data() + dataAt;
    // The swap is done in place in m_block, so it happens once for each read of the block.
    if (m_swapped && in.linkType == DLT_NFLOG) {
        // NFLOG attributes are in the writer's byte order; the decoder reads
        // them in the host's, as libpcap hands them over.
        kv::BYTE* p = m_block.data() + dataAt;
        std::size_t at = 4;
        // The check captured >= 4 keeps captured - at from wrapping when the frame is shorter than
        // the NFLOG header.
        while (captured >= 4 && captured - at >= 4) {
            std::uint16_t size;
            std::memcpy(&size, p + at, 2);
            size = __builtin_bswap16(size);
            std::memcpy(p + at, &size, 2);
            std::uint16_t type;
            std::memcpy(&type, p + at + 2, 2);
            type = __builtin_bswap16(type);
            std::memcpy(p + at + 2, &type, 2);
            // A size below 4 would never move past the attribute, so the walk ends there.
            if (size < 4)
                break;
            at += Pad4(size);
            if (at > captured)
                break;
        }
    }
    return true;
}

bool CPcapngReader::Open(std::FILE* file) {
    // Resets all state, so the reader can be opened again on another stream.
    m_file = file;
    m_end = false;
    m_pending = false;
    m_error.clear();
    m_interfaces.clear();
    m_linkTypes.clear();
    kv::BYTE magic[4];
    // Peeks at the first block type, then steps back so ReadBlock gets the whole block; this needs
    // a seekable stream.
    if (std::fread(magic, 1, 4, file) != 4 || std::memcmp(magic, "\x0A\x0D\x0D\x0A", 4) != 0)
        return Fail("not a pcapng file");
    if (std::fseek(file, -4, SEEK_CUR) != 0)
        return Fail("cannot go back to the section header");
    if (!ReadBlock() || !ParseSectionHeader())
        return Fail("no section header");
    // The interfaces come before the packets that name them: read up to the
    // first packet, which Next hands out first.
    while (ReadBlock()) {
        if (m_blockType == kSectionHeader) {
            if (!ParseSectionHeader())
                return false;
        } else if (m_blockType == kInterfaceDescription) {
            if (!ParseInterface())
                return false;
        } else if (m_blockType == kEnhancedPacket || m_blockType == kSimplePacket ||
                   m_blockType == kObsoletePacket) {
            m_pending = true;
            break;
        }
    }
    // ReadBlock returns false both at the end and on an error; only the message tells them apart.
    if (!m_error.empty())
        return false;
    // A file with interfaces but no packets opens; a file without any interface does not.
    if (m_linkTypes.empty())
        return Fail("no interface is described");
    return true;
}

bool CPcapngReader::Next(Record& record) {
    if (!m_error.empty())
        return false;
    for (;;) {
        // The packet block read by Open is still in m_block and is parsed without another read.
        if (m_pending) {
            m_pending = false;
        } else if (m_end || !ReadBlock()) {
            return false;
        }
        switch (m_blockType) {
        case kSectionHeader:
            if (!ParseSectionHeader())
                return false;
            break;
        case kInterfaceDescription:
            if (!ParseInterface())
                return false;
            break;
        case kEnhancedPacket:
        case kSimplePacket:
        case kObsoletePacket:
            // Returns the record, or false for a malformed block, which also stops all later calls
            // through the sticky error.
            return ParsePacket(record);
        default:
            break; // statistics, name resolution, custom and other blocks
        }
    }
}
