// The receive-all socket of the acceleration mode and the worker that drains
// it. The socket sees every IPv4 datagram of the interface that owns the
// chosen local address, in both directions; what arrives is dropped.
#pragma once

#include "net/local_addresses.h"

#include <atomic>
#include <cstddef>

inline constexpr int INVALID_SOCKET = -1;
// A datagram longer than this is a receive error that ends the worker.
inline constexpr std::size_t kRawReceiveBufferSize = 1600;

// How long a worker waits in one receive before it looks at the mode again,
// so that a switched-off or superseded worker ends even on a quiet link.
inline constexpr int kRawReceiveWaitMs = 250;

// The acceleration mode is on. Written by the UI thread, read by the workers
// before every receive.
extern std::atomic<int> g_bAccelerate;
// Counts the workers started; a worker whose number is no longer the latest
// has been superseded by a later switch-on and ends.
extern std::atomic<unsigned> g_nRawReceiveGeneration;
// The socket opened by the last OpenRawSocket; INVALID_SOCKET when it failed.
extern int g_sockRaw;

// The first address that is neither "127.0.0.1" nor "0.0.0.0"; else entry 0,
// which is an empty text when the table is empty.
const char* ChooseRawAddress(const LocalAddress* table, int count);

// Opens a receive-all socket on the interface that owns `address`. Returns
// INVALID_SOCKET when the socket cannot be made (no CAP_NET_RAW) or bound
// (no interface owns the address).
int OpenRawSocketOn(const char* address);

// Opens the socket for the address chosen from g_aLocalAddr into g_sockRaw.
void OpenRawSocket();

// The worker: receives and drops datagrams while g_bAccelerate is set and
// `generation` is still the latest, then closes `sock`. Each receive waits at
// most kRawReceiveWaitMs, so the worker notices a switch-off or a later
// switch-on within that time whether or not a datagram arrives. A receive
// error or a datagram longer than the buffer closes the socket and ends the
// worker at once.
void RawReceiveThread(int sock, unsigned generation);
// The worker of the latest switch-on.
void RawReceiveThread(int sock);

// Supersedes every running worker and runs RawReceiveThread on a detached
// thread that owns the socket. False (and the socket closed) when no thread
// could be started.
bool StartRawReceiveThread(int sock);
