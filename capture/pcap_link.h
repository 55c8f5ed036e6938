// Where the IPv4 header starts in a captured frame, by the capture's link
// type (the DLT_ numbers of libpcap), and whether the frame carries IPv4 at
// all: the link's own protocol field decides wherever the link has one.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>
#include <pcap/dlt.h>

// Link header length of a link type whose header has one fixed size.
inline constexpr int kLinkHeaderVariable = -2; // the length depends on each frame
inline constexpr int kLinkTypeUnsupported = -1;

// Why a frame gives no datagram to count. The values index g_dwSkipped.
enum class FrameSkip : unsigned char {
    Ipv4Options,          // IPv4 whose header carries options (longer than 20 bytes)
    Ipv6,                 // IPv6
    OtherProtocol,        // another network protocol, or a frame that carries none
    UnsupportedInterface, // from an interface whose link type is not read
    BadIpv4Header,        // the link says IPv4, the header is not (version or length)
    Truncated,            // cut short before the link header or the datagram's first bytes
};
inline constexpr int kFrameSkipReasons = 6;

// The fixed link header length of linkType, kLinkHeaderVariable for link types
// whose header length is found frame by frame, or kLinkTypeUnsupported.
int LinkHeaderLength(int linkType);

// Offset of the IPv4 header in one frame of linkType, or -1 with skip set to
// why the frame carries none (another protocol by its link header, not a data
// frame, encrypted, cut short). Reads no byte at or past frame + captured.
// The offset may equal captured: the link says IPv4 but no byte of it is left.
long FindNetworkHeaderOfLink(int linkType, const kv::BYTE* frame, std::size_t captured,
                             FrameSkip& skip);
inline long FindNetworkHeader(int linkType, const kv::BYTE* frame, std::size_t captured,
                              FrameSkip& skip) {
    // The common case without a call: an untagged Ethernet frame of IPv4.
    if (linkType == DLT_EN10MB && captured >= 14 && frame[12] == 0x08 && frame[13] == 0x00)
        return 14;
    return FindNetworkHeaderOfLink(linkType, frame, captured, skip);
}
// The same without the reason.
long FindNetworkHeader(int linkType, const kv::BYTE* frame, std::size_t captured);

// A short name of the link type for messages ("EN10MB", or "DLT 147").
const char* LinkTypeName(int linkType, char* buffer, std::size_t size);

// The names of the link types read, for help and messages: "EN10MB, ..., NFLOG".
const char* SupportedLinkTypesText();
