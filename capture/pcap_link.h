// Where the IPv4 header starts in a captured frame, by the capture's link
// type (the DLT_ numbers of libpcap).
#pragma once

#include "platform/win_types.h"

#include <cstddef>

// Link header length of a link type whose header has one fixed size.
inline constexpr int kLinkHeaderVariable = -2; // the length depends on each frame
inline constexpr int kLinkTypeUnsupported = -1;

// The fixed link header length of linkType, kLinkHeaderVariable for link types
// whose header length is found frame by frame (802.11 and radiotap), or
// kLinkTypeUnsupported.
int LinkHeaderLength(int linkType);

// Offset of the network-layer header in one frame of linkType, or -1 when the
// frame carries none that can be found (not a data frame, encrypted, cut
// short). For link types with a fixed header this is LinkHeaderLength.
long FindNetworkHeader(int linkType, const kv::BYTE* frame, std::size_t captured);

// A short name of the link type for messages ("EN10MB", or "DLT 147").
const char* LinkTypeName(int linkType, char* buffer, std::size_t size);
