#include "capture/pcap_link.h"

#include <cstdio>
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
constexpr std::size_t kLlcSnapLength = 8;

long Find80211(const kv::BYTE* frame, std::size_t captured) {
    if (captured < 2)
        return -1;
    const unsigned fc = frame[0] | (unsigned{frame[1]} << 8);
    if ((fc & kFcTypeMask) != kFcTypeData || (fc & kFcSubtypeNoData) || (fc & kFcProtected))
        return -1;
    std::size_t header = 24;
    if ((fc & kFcToDs) && (fc & kFcFromDs))
        header += 6;
    if (fc & kFcSubtypeQos) {
        header += 2;
        if (fc & kFcOrder)
            header += 4;
    }
    const kv::BYTE* llc = frame + header;
    if (captured < header + kLlcSnapLength || llc[0] != 0xAA || llc[1] != 0xAA || llc[2] != 0x03)
        return -1;
    return static_cast<long>(header + kLlcSnapLength);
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
    case DLT_C_HDLC:
        return 4; // address, control and protocol (or HDLC's address, control, type)
    case DLT_IEEE802_11:
    case DLT_IEEE802_11_RADIO:
        return kLinkHeaderVariable;
    default:
        return kLinkTypeUnsupported;
    }
}

long FindNetworkHeader(int linkType, const kv::BYTE* frame, std::size_t captured) {
    switch (linkType) {
    case DLT_IEEE802_11:
        return Find80211(frame, captured);
    case DLT_IEEE802_11_RADIO: {
        if (captured < 4)
            return -1;
        const std::size_t radiotap = frame[2] | (std::size_t{frame[3]} << 8);
        if (radiotap < 8 || radiotap > captured)
            return -1;
        const long inner = Find80211(frame + radiotap, captured - radiotap);
        return inner < 0 ? -1 : static_cast<long>(radiotap) + inner;
    }
    default: {
        const int fixed = LinkHeaderLength(linkType);
        return fixed >= 0 ? fixed : -1;
    }
    }
}

const char* LinkTypeName(int linkType, char* buffer, std::size_t size) {
    const char* name = pcap_datalink_val_to_name(linkType);
    if (name)
        std::snprintf(buffer, size, "%s", name);
    else
        std::snprintf(buffer, size, "DLT %d", linkType);
    return buffer;
}
