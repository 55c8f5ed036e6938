#include "capture/pcap_link.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>

namespace {

// IEEE 802.11 frame control bits (little endian in the frame).
constexpr unsigned kFcTypeMask = 0x000C;
constexpr unsigned kFcTypeData = 0x0008;
constexpr unsigned kFcSubtypeQos = 0x0080;
constexpr unsigned kFcSubtypeNoData = 0x0040;
constexpr unsigned kFcToDs = 0x0100;
constexpr unsigned kFcFromDs = 0x0200;
constexpr unsigned kFcProtected = 0x4000;
constexpr unsigned kFcOrder = 0x8000;

constexpr unsigned kEtherIpv4 = 0x0800;
constexpr unsigned kEtherIpv6 = 0x86DD;
constexpr unsigned kEtherMaxLength = 1500; // smaller type fields are 802.3 lengths
constexpr unsigned kPppIpv4 = 0x0021;
constexpr unsigned kPppIpv6 = 0x0057;
constexpr std::size_t kSlipHeader = 16; // direction and the compressed-header copy
constexpr unsigned kNflogPayload = 9;   // the TLV that holds the network packet
constexpr unsigned kNlaTypeMask = 0x3FFF;
constexpr unsigned kAfInet = 2;
constexpr unsigned kAfInet6Linux = 10;

constexpr long kNone = -1;

unsigned Be16(const kv::BYTE* p) {
    return (unsigned{p[0]} << 8) | p[1];
}

bool IsVlanTag(unsigned type) {
    // 802.1Q, 802.1ad and the tag type that came before 802.1ad.
    return type == 0x8100 || type == 0x88A8 || type == 0x9100;
}

long Skip(FrameSkip& skip, FrameSkip why) {
    skip = why;
    return kNone;
}

long Llc(const kv::BYTE* frame, std::size_t captured, std::size_t at, FrameSkip& skip);

// The network protocol named by an Ethernet type at frame + typeAt, its data
// at frame + at; VLAN tags in between are stepped over, however many there are.
// lengthMeansLlc: a type field of 1500 or less is an 802.3 length with LLC behind.
long ByEtherType(const kv::BYTE* frame, std::size_t captured, std::size_t typeAt, std::size_t at,
                 bool lengthMeansLlc, FrameSkip& skip) {
    if (captured < typeAt + 2)
        return Skip(skip, FrameSkip::Truncated);
    unsigned type = Be16(frame + typeAt);
    // Each tag takes 4 bytes of the frame, so the walk ends with the frame.
    while (IsVlanTag(type)) {
        if (captured < at + 4)
            return Skip(skip, FrameSkip::Truncated);
        type = Be16(frame + at + 2);
        at += 4;
        lengthMeansLlc = true; // behind a tag the field is as in an Ethernet frame
    }
    if (type == kEtherIpv4)
        return static_cast<long>(at);
    if (type == kEtherIpv6)
        return Skip(skip, FrameSkip::Ipv6);
    if (lengthMeansLlc && type <= kEtherMaxLength)
        return Llc(frame, captured, at, skip);
    return Skip(skip, FrameSkip::OtherProtocol);
}

// 802.2 LLC at frame + at: only SNAP with an Ethernet type carries IPv4.
long Llc(const kv::BYTE* frame, std::size_t captured, std::size_t at, FrameSkip& skip) {
    if (captured < at + 3)
        return Skip(skip, FrameSkip::Truncated);
    const kv::BYTE* llc = frame + at;
    if (llc[0] != 0xAA || llc[1] != 0xAA || llc[2] != 0x03)
        return Skip(skip, FrameSkip::OtherProtocol);
    if (captured < at + 8)
        return Skip(skip, FrameSkip::Truncated);
    // Organisation code 0 (RFC 1042) or 00-00-F8 (802.1H): an Ethernet type follows.
    if (llc[3] != 0 || llc[4] != 0 || (llc[5] != 0 && llc[5] != 0xF8))
        return Skip(skip, FrameSkip::OtherProtocol);
    return ByEtherType(frame, captured, at + 6, at + 8, false, skip);
}

long Find80211(const kv::BYTE* frame, std::size_t captured, FrameSkip& skip) {
    if (captured < 2)
        return Skip(skip, FrameSkip::Truncated);
    const unsigned fc = frame[0] | (unsigned{frame[1]} << 8);
    if ((fc & kFcTypeMask) != kFcTypeData || (fc & kFcSubtypeNoData) || (fc & kFcProtected))
        return Skip(skip, FrameSkip::OtherProtocol);
    std::size_t header = 24;
    if ((fc & kFcToDs) && (fc & kFcFromDs))
        header += 6;
    if (fc & kFcSubtypeQos) {
        header += 2;
        if (fc & kFcOrder)
            header += 4;
    }
    return Llc(frame, captured, header, skip);
}

// PPP from frame + at: the address and control bytes ff 03 when present, then
// a protocol number of two bytes, or of one when compressed (odd first byte).
long Ppp(const kv::BYTE* frame, std::size_t captured, FrameSkip& skip) {
    std::size_t at = 0;
    if (captured >= 2 && frame[0] == 0xFF && frame[1] == 0x03)
        at = 2;
    if (captured < at + 1)
        return Skip(skip, FrameSkip::Truncated);
    unsigned protocol = frame[at];
    if (protocol & 1) {
        at += 1;
    } else {
        if (captured < at + 2)
            return Skip(skip, FrameSkip::Truncated);
        protocol = Be16(frame + at);
        at += 2;
    }
    if (protocol == kPppIpv4)
        return static_cast<long>(at);
    return Skip(skip, protocol == kPppIpv6 ? FrameSkip::Ipv6 : FrameSkip::OtherProtocol);
}

// Cisco HDLC: address (0x0f unicast, 0x8f broadcast), control, Ethernet type.
long CiscoHdlc(const kv::BYTE* frame, std::size_t captured, FrameSkip& skip) {
    return ByEtherType(frame, captured, 2, 4, false, skip);
}

// A link without a protocol field: the version nibble tells.
long ByVersion(const kv::BYTE* frame, std::size_t captured, std::size_t at, FrameSkip& skip) {
    if (captured < at + 1)
        return Skip(skip, FrameSkip::Truncated);
    switch (frame[at] >> 4) {
    case 4:
        return static_cast<long>(at);
    case 6:
        return Skip(skip, FrameSkip::Ipv6);
    default:
        return Skip(skip, FrameSkip::OtherProtocol);
    }
}

// The BSD loopback header: the address family, in the capturing host's byte
// order for DLT_NULL (either order is taken) and in network order for DLT_LOOP.
long LoopbackFamily(const kv::BYTE* frame, std::size_t captured, bool networkOrder,
                    FrameSkip& skip) {
    if (captured < 4)
        return Skip(skip, FrameSkip::Truncated);
    const std::uint32_t big = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                              (std::uint32_t{frame[2]} << 8) | frame[3];
    const std::uint32_t little = (std::uint32_t{frame[3]} << 24) | (std::uint32_t{frame[2]} << 16) |
                                 (std::uint32_t{frame[1]} << 8) | frame[0];
    auto is = [&](std::uint32_t family) {
        return big == family || (!networkOrder && little == family);
    };
    if (is(kAfInet))
        return 4;
    // IPv6 is 10 on Linux, 24 on the BSDs, 28 on FreeBSD, 30 on Darwin.
    if (is(kAfInet6Linux) || is(24) || is(28) || is(30))
        return Skip(skip, FrameSkip::Ipv6);
    return Skip(skip, FrameSkip::OtherProtocol);
}

// Linux NFLOG: family, version and resource id, then type-length-value
// attributes (length and type in the host's byte order, each attribute padded
// to 4 bytes); the packet is the payload attribute.
long Nflog(const kv::BYTE* frame, std::size_t captured, FrameSkip& skip) {
    if (captured < 4)
        return Skip(skip, FrameSkip::Truncated);
    const unsigned family = frame[0];
    std::size_t at = 4;
    while (captured - at >= 4) {
        std::uint16_t length = 0;
        std::uint16_t type = 0;
        std::memcpy(&length, frame + at, 2);
        std::memcpy(&type, frame + at + 2, 2);
        if (length < 4)
            return Skip(skip, FrameSkip::OtherProtocol); // malformed: no way on
        if ((type & kNlaTypeMask) == kNflogPayload) {
            if (family == kAfInet)
                return static_cast<long>(at + 4);
            return Skip(skip, family == kAfInet6Linux ? FrameSkip::Ipv6 : FrameSkip::OtherProtocol);
        }
        const std::size_t step = (std::size_t{length} + 3) & ~std::size_t{3};
        if (step > captured - at)
            return Skip(skip, FrameSkip::Truncated);
        at += step;
    }
    // Attributes up to the end and no packet among them: a record without one,
    // unless the frame was cut inside an attribute header.
    return Skip(skip, at == captured ? FrameSkip::OtherProtocol : FrameSkip::Truncated);
}

// Token Ring: access and frame control, two addresses, the source-routing
// field when the source address's top bit says so, then LLC.
long TokenRing(const kv::BYTE* frame, std::size_t captured, FrameSkip& skip) {
    if (captured < 14)
        return Skip(skip, FrameSkip::Truncated);
    std::size_t at = 14;
    if (frame[8] & 0x80) {
        if (captured < 15)
            return Skip(skip, FrameSkip::Truncated);
        at += frame[14] & 0x1F;
    }
    return Llc(frame, captured, at, skip);
}

} // namespace

int LinkHeaderLength(int linkType) {
    switch (linkType) {
    case DLT_EN10MB:
        return 14;
    case DLT_IEEE802: // Token Ring: access and frame control, two addresses, LLC/SNAP
        return 22;
    case DLT_NULL:
    case DLT_LOOP:
        return 4; // the address family word
    case DLT_RAW:
    case DLT_IPV4:
        return 0;
    case DLT_LINUX_SLL:
        return 16;
    case DLT_LINUX_SLL2:
        return 20;
    case DLT_PPP:
    case DLT_PPP_SERIAL:
    case DLT_C_HDLC:
        return 4; // address, control and protocol (or HDLC's address, control, type)
    case DLT_SLIP:
        return static_cast<int>(kSlipHeader);
    case DLT_ATM_RFC1483:
        return 8; // LLC/SNAP
    case DLT_IEEE802_11:
    case DLT_IEEE802_11_RADIO:
    case DLT_NFLOG:
        return kLinkHeaderVariable;
    default:
        return kLinkTypeUnsupported;
    }
}

long FindNetworkHeaderOfLink(int linkType, const kv::BYTE* frame, std::size_t captured,
                             FrameSkip& skip) {
    switch (linkType) {
    case DLT_EN10MB:
        return ByEtherType(frame, captured, 12, 14, true, skip);
    case DLT_IEEE802:
        return TokenRing(frame, captured, skip);
    case DLT_NULL:
        return LoopbackFamily(frame, captured, false, skip);
    case DLT_LOOP:
        return LoopbackFamily(frame, captured, true, skip);
    case DLT_RAW:
        return ByVersion(frame, captured, 0, skip);
    case DLT_IPV4:
        return 0; // IPv4 by definition; the header itself is checked by the caller
    case DLT_LINUX_SLL:
        // Protocol 4 stands for 802.2 frames, LLC first.
        if (captured >= 16 && Be16(frame + 14) == 0x0004)
            return Llc(frame, captured, 16, skip);
        return ByEtherType(frame, captured, 14, 16, false, skip);
    case DLT_LINUX_SLL2:
        if (captured < 20)
            return Skip(skip, FrameSkip::Truncated);
        if (Be16(frame) == 0x0004)
            return Llc(frame, captured, 20, skip);
        return ByEtherType(frame, captured, 0, 20, false, skip);
    case DLT_PPP:
        return Ppp(frame, captured, skip);
    case DLT_PPP_SERIAL:
        // PPP in HDLC-like framing, or Cisco HDLC framing on the same kind of line.
        if (captured >= 1 && (frame[0] == 0x0F || frame[0] == 0x8F))
            return CiscoHdlc(frame, captured, skip);
        if (captured >= 2 && !(frame[0] == 0xFF && frame[1] == 0x03))
            return Skip(skip, FrameSkip::OtherProtocol);
        return Ppp(frame, captured, skip);
    case DLT_C_HDLC:
        return CiscoHdlc(frame, captured, skip);
    case DLT_SLIP:
        return ByVersion(frame, captured, kSlipHeader, skip);
    case DLT_ATM_RFC1483:
        return Llc(frame, captured, 0, skip);
    case DLT_NFLOG:
        return Nflog(frame, captured, skip);
    case DLT_IEEE802_11:
        return Find80211(frame, captured, skip);
    case DLT_IEEE802_11_RADIO: {
        if (captured < 4)
            return Skip(skip, FrameSkip::Truncated);
        const std::size_t radiotap = frame[2] | (std::size_t{frame[3]} << 8);
        if (radiotap < 8 || radiotap > captured)
            return Skip(skip, radiotap < 8 ? FrameSkip::OtherProtocol : FrameSkip::Truncated);
        const long inner = Find80211(frame + radiotap, captured - radiotap, skip);
        return inner < 0 ? kNone : static_cast<long>(radiotap) + inner;
    }
    default:
        return Skip(skip, FrameSkip::UnsupportedInterface);
    }
}

long FindNetworkHeader(int linkType, const kv::BYTE* frame, std::size_t captured) {
    FrameSkip skip;
    return FindNetworkHeader(linkType, frame, captured, skip);
}

const char* LinkTypeName(int linkType, char* buffer, std::size_t size) {
    const char* name = pcap_datalink_val_to_name(linkType);
    if (name)
        std::snprintf(buffer, size, "%s", name);
    else
        std::snprintf(buffer, size, "DLT %d", linkType);
    return buffer;
}

const char* SupportedLinkTypesText() {
    return "EN10MB, IEEE802, NULL, LOOP, RAW, IPV4, LINUX_SLL, LINUX_SLL2, PPP, PPP_SERIAL, "
           "C_HDLC, SLIP, ATM_RFC1483, NFLOG, IEEE802_11, IEEE802_11_RADIO";
}
