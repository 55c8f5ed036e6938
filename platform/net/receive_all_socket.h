// How Linux receives every IPv4 datagram of one interface: a packet socket
// bound to the interface that owns a local address, with a kernel filter that
// keeps IPv4 frames only, in promiscuous mode where the device allows it.
#pragma once

namespace kv {

// The interface index that owns an IPv4 address ("10.0.0.2"; an alias label
// such as "eth0:1" counts for its base interface), 0 when none does.
unsigned InterfaceOwningAddress(const char* address);

// Opens the socket on the interface that owns `address`. Returns -1 when the
// socket cannot be made (no CAP_NET_RAW) or bound (no interface owns the
// address). Frames of both directions arrive, IPv4 only.
int OpenReceiveAllSocket(const char* address);

} // namespace kv
