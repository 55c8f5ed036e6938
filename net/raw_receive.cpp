#include "net/raw_receive.h"

#include "platform/net/receive_all_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

// A plain atomic int is trivially destructible, so a worker still blocked at
// process exit never reads a destroyed object.
std::atomic<int> g_bAccelerate{0};
std::atomic<unsigned> g_nRawReceiveGeneration{0};
int g_sockRaw = INVALID_SOCKET;

const char* ChooseRawAddress(const LocalAddress* table, int count) {
    if (!table)
        return "";
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].szAddr, "127.0.0.1") != 0 &&
            std::strcmp(table[i].szAddr, "0.0.0.0") != 0)
            return table[i].szAddr;
    return table[0].szAddr;
}

int OpenRawSocketOn(const char* address) {
    const int sock = kv::OpenReceiveAllSocket(address);
    return sock < 0 ? INVALID_SOCKET : sock;
}

void OpenRawSocket() {
    g_sockRaw = OpenRawSocketOn(ChooseRawAddress(g_aLocalAddr, g_nLocalAddr));
}

void RawReceiveThread(int sock, unsigned generation) {
    // A socket that cannot be given a receive timeout could block for good:
    // treat it like a failed receive.
    const timeval wait{0, kRawReceiveWaitMs * 1000};
    bool open = sock >= 0 && ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    char buffer[kRawReceiveBufferSize];
    while (open && g_bAccelerate.load() != 0 && g_nRawReceiveGeneration.load() == generation) {
        // MSG_TRUNC reports the datagram's real length, so an oversized one
        // is seen as such rather than silently cut.
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_TRUNC);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        open = n >= 0 && static_cast<std::size_t>(n) <= sizeof buffer;
    }
    if (sock >= 0)
        ::close(sock);
}

void RawReceiveThread(int sock) {
    RawReceiveThread(sock, g_nRawReceiveGeneration.load());
}

bool StartRawReceiveThread(int sock) {
    const unsigned generation = g_nRawReceiveGeneration.fetch_add(1) + 1;
    try {
        std::thread([sock, generation] { RawReceiveThread(sock, generation); }).detach();
        return true;
    } catch (const std::system_error&) {
        if (sock >= 0)
            ::close(sock);
        return false;
    }
}
