/*
 * Exercises the receive-all part. ChooseRawAddress picks an address, OpenRawSocket and
 * OpenRawSocketOn bind a packet socket to the interface that owns it, and a worker thread receives
 * on that socket while g_bAccelerate is 1. The worker must close its socket within kEndBound of
 * switch-off even on a silent link. It also closes on an IPv4 datagram larger than its buffer, and
 * when the mode is switched off and on again and a newer worker replaces it. The tests watch the
 * worker from outside: the socket's inode shows whether the fd is still open, and /proc shows
 * which syscall a thread is blocked in. Each test runs in its own network namespace and is skipped
 * without the rights it needs.
 */
#include "net/raw_receive.h"

#include "tests/net/netns.h"

#include <dirent.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The struct is zeroed and strncpy copies at most size-1 characters, so the text always ends in a
// NUL.
LocalAddress Addr(const char* text) {
    LocalAddress a{};
    std::strncpy(a.szAddr, text, sizeof a.szAddr - 1);
    return a;
}

TEST(RawAddressChoice, FirstNeitherLoopbackNorNull) {
    const LocalAddress three[] = {Addr("127.0.0.1"), Addr("0.0.0.0"), Addr("192.168.1.5"),
                                  Addr("10.0.0.1")};
    EXPECT_STREQ(ChooseRawAddress(three, 4), "192.168.1.5");
    // Only entries below the count are looked at.
    EXPECT_STREQ(ChooseRawAddress(three, 2), "127.0.0.1");
    const LocalAddress loopbackOnly[] = {Addr("127.0.0.1")};
    EXPECT_STREQ(ChooseRawAddress(loopbackOnly, 1), "127.0.0.1");
    // Exact text comparison: another loopback address qualifies.
    const LocalAddress other[] = {Addr("127.0.0.2")};
    EXPECT_STREQ(ChooseRawAddress(other, 1), "127.0.0.2");
    const LocalAddress empty[1] = {};
    EXPECT_STREQ(ChooseRawAddress(empty, 0), "");
}

// Receive-all sockets in a network namespace of the test's own.
class RawSocket : public ::testing::Test {
protected:
    // Tests skip before touching any globals when the namespace or a packet socket is unavailable.
    // Each test starts with the mode off.
    void SetUp() override {
        if (!ns.ready())
            GTEST_SKIP() << ns.why();
        const int probe = ::socket(AF_PACKET, SOCK_DGRAM, 0);
        if (probe < 0)
            GTEST_SKIP() << "needs CAP_NET_RAW for packet sockets";
        ::close(probe);
        g_bAccelerate = 0;
    }
    void TearDown() override { g_bAccelerate = 0; }

    // getsockname on a packet socket returns a sockaddr_ll whose sll_ifindex is the interface the
    // socket is bound to.
    static int BoundIndex(int sock) {
        sockaddr_ll ll{};
        socklen_t len = sizeof ll;
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ll), &len) != 0)
            return -1;
        return ll.sll_ifindex;
    }

    // True once a thread of this process waits in a receive on `sock`.
    static bool BlockedInReceiveOn(int sock) {
        // Each thread's syscall file starts with the syscall number it is blocked in and its first
        // argument, here the fd. "." entries are skipped, and after a match the loop only runs out
        // the directory so closedir still happens.
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks)
            return false;
        bool found = false;
        while (const dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.' || found)
                continue;
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/syscall";
            long nr = -1;
            unsigned long arg0 = 0;
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fscanf(f, "%ld 0x%lx", &nr, &arg0) == 2)
                    found = nr == SYS_recvfrom && arg0 == static_cast<unsigned long>(sock);
                std::fclose(f);
            }
        }
        ::closedir(tasks);
        return found;
    }

    // Sends a datagram, waits until the worker has drained it and is waiting
    // in its next receive.
    static void WaitUntilWorkerWaits(int sock) {
        // A datagram to port 9 on loopback is enough to wake the worker. It then polls up to 1000
        // × 5 ms until nothing is queued and a thread sits in recvfrom on the socket again.
        ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 10));
        bool waiting = false;
        for (int i = 0; i < 1000 && !waiting; ++i) {
            int queued = 0;
            ASSERT_EQ(::ioctl(sock, FIONREAD, &queued), 0);
            waiting = queued == 0 && BlockedInReceiveOn(sock);
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(waiting) << "the worker never waited in a receive on its socket";
    }

    // A worker told to stop must close its socket within this, traffic or not.
    static constexpr auto kEndBound = std::chrono::seconds(2);

    // True when `sock` (still `inode`) is closed within kEndBound.
    static bool ClosedWithinBound(int sock, unsigned long inode) {
        // steady_clock keeps wall-clock changes from stretching or cutting the bound.
        const auto until = std::chrono::steady_clock::now() + kEndBound;
        while (std::chrono::steady_clock::now() < until) {
            // The inode changes as soon as the fd is closed or reused for something else.
            if (kvtest::SocketInode(sock) != inode)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    kvtest::ScopedNetns ns;
};

TEST_F(RawSocket, BindsToTheInterfaceOwningTheChosenAddress) {
    ASSERT_EQ(
        kvtest::RunProgram({"ip", "link", "add", "kvr0", "type", "veth", "peer", "name", "kvr1"}),
        0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "addr", "add", "10.66.0.1/24", "dev", "kvr0"}), 0);
    g_aLocalAddr[0] = Addr("127.0.0.1");
    g_aLocalAddr[1] = Addr("0.0.0.0");
    g_aLocalAddr[2] = Addr("10.66.0.1");
    g_nLocalAddr = 3;
    OpenRawSocket();
    ASSERT_NE(g_sockRaw, INVALID_SOCKET);
    EXPECT_EQ(BoundIndex(g_sockRaw), static_cast<int>(::if_nametoindex("kvr0")));
    ::close(g_sockRaw);

    g_nLocalAddr = 1; // only "127.0.0.1": entry 0 is used
    OpenRawSocket();
    ASSERT_NE(g_sockRaw, INVALID_SOCKET);
    EXPECT_EQ(BoundIndex(g_sockRaw), static_cast<int>(::if_nametoindex("lo")));
    ::close(g_sockRaw);
}

// With no usable address, every open fails. The worker started on INVALID_SOCKET must return on
// its own, even with the mode on, or the test would hang.
TEST_F(RawSocket, UnownedOrEmptyAddressFailsAndTheWorkerEndsAtOnce) {
    std::memset(g_aLocalAddr, 0, sizeof g_aLocalAddr);
    g_nLocalAddr = 0;
    OpenRawSocket();
    EXPECT_EQ(g_sockRaw, INVALID_SOCKET);
    EXPECT_EQ(OpenRawSocketOn("10.99.99.99"), INVALID_SOCKET);
    EXPECT_EQ(OpenRawSocketOn("not an address"), INVALID_SOCKET);
    g_bAccelerate = 1;
    RawReceiveThread(g_sockRaw); // returns: its first receive fails
}

TEST_F(RawSocket, WorkerEndsSoonAfterTheSwitchOffOnAQuietLink) {
    g_bAccelerate = 1;
    const int sock = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(sock, INVALID_SOCKET);
    const unsigned long inode = kvtest::SocketInode(sock);
    ASSERT_TRUE(StartRawReceiveThread(sock));
    WaitUntilWorkerWaits(sock);
    // Several receive timeouts pass on a quiet link: the worker stays while on.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kRawReceiveWaitMs));
    EXPECT_EQ(kvtest::SocketInode(sock), inode) << "a quiet link keeps the worker while on";
    EXPECT_TRUE(BlockedInReceiveOn(sock));

    g_bAccelerate = 0;
    // Switch-off alone has to end the worker within kEndBound, with no datagram sent.
    EXPECT_TRUE(ClosedWithinBound(sock, inode)) << "no datagram is needed to end the worker";
}

TEST_F(RawSocket, OversizedDatagramEndsTheWorkerWhileOn) {
    g_bAccelerate = 1;
    const int sock = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(sock, INVALID_SOCKET);
    const unsigned long inode = kvtest::SocketInode(sock);
    ASSERT_TRUE(StartRawReceiveThread(sock));
    WaitUntilWorkerWaits(sock);
    // An IPv4 datagram of exactly the buffer size is still fine.
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, kRawReceiveBufferSize - 28));
    WaitUntilWorkerWaits(sock);
    EXPECT_EQ(kvtest::SocketInode(sock), inode);
    // A 3000-byte datagram is larger than the buffer. The worker closes its socket while
    // g_bAccelerate stays 1, so the flag is not what ended it.
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 3000));
    EXPECT_TRUE(kvtest::WaitUntilClosed(sock, inode));
    EXPECT_EQ(g_bAccelerate.load(), 1);
}

// The IPv6 socket is connected first so the test can be skipped where the namespace has no IPv6
// loopback.
TEST_F(RawSocket, FramesOtherThanIpv4NeverReachTheWorker) {
    const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(9);
    to.sin6_addr = in6addr_loopback;
    if (v6 < 0 || ::connect(v6, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        GTEST_SKIP() << "no IPv6 loopback in this namespace";
    g_bAccelerate = 1;
    const int sock = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(sock, INVALID_SOCKET);
    const unsigned long inode = kvtest::SocketInode(sock);
    ASSERT_TRUE(StartRawReceiveThread(sock));
    WaitUntilWorkerWaits(sock);
    // An IPv6 datagram far larger than the buffer: filtered out, not an error.
    const std::string big(3000, 'x');
    ASSERT_EQ(::send(v6, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    ::close(v6);
    WaitUntilWorkerWaits(sock);
    EXPECT_EQ(kvtest::SocketInode(sock), inode);
    g_bAccelerate = 0;
    // After switch-off, a datagram is sent and the socket must then close.
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 10));
    EXPECT_TRUE(kvtest::WaitUntilClosed(sock, inode));
}

// The first worker is blocked when the flag goes to 0 and back to 1, so by the time it checks, the
// flag reads 1 again. It must still close its own socket, while the newer worker keeps running
// until the mode goes off.
TEST_F(RawSocket, SwitchOffAndOnEndsTheSupersededWorkerOnAQuietLink) {
    g_bAccelerate = 1;
    const int first = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(first, INVALID_SOCKET);
    const unsigned long firstInode = kvtest::SocketInode(first);
    ASSERT_TRUE(StartRawReceiveThread(first));
    WaitUntilWorkerWaits(first);
    g_bAccelerate = 0; // the first worker is waiting and has not looked yet...
    g_bAccelerate = 1; // ...when the mode is on again
    const int second = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(second, INVALID_SOCKET);
    const unsigned long secondInode = kvtest::SocketInode(second);
    ASSERT_TRUE(StartRawReceiveThread(second));

    // No datagram: the first worker sees it was superseded and closes its socket.
    EXPECT_TRUE(ClosedWithinBound(first, firstInode));
    EXPECT_EQ(kvtest::SocketInode(second), secondInode) << "the latest worker stays while on";
    WaitUntilWorkerWaits(second);

    g_bAccelerate = 0;
    EXPECT_TRUE(ClosedWithinBound(second, secondInode));
}

} // namespace
