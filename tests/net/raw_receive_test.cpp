#include "net/raw_receive.h"

#include "tests/net/netns.h"

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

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

    static int BoundIndex(int sock) {
        sockaddr_ll ll{};
        socklen_t len = sizeof ll;
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ll), &len) != 0)
            return -1;
        return ll.sll_ifindex;
    }

    // Sends small datagrams until the worker has drained its queue, so it is
    // known to be past its first receive and waiting again.
    static void WaitUntilWorkerWaits(int sock) {
        ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 10));
        for (int i = 0; i < 1000; ++i) {
            int queued = 0;
            ASSERT_EQ(::ioctl(sock, FIONREAD, &queued), 0);
            if (queued == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

TEST_F(RawSocket, WorkerEndsOnClearedFlagOnlyAfterTheNextDatagram) {
    g_bAccelerate = 1;
    const int sock = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(sock, INVALID_SOCKET);
    const unsigned long inode = kvtest::SocketInode(sock);
    ASSERT_TRUE(StartRawReceiveThread(sock));
    WaitUntilWorkerWaits(sock);
    EXPECT_EQ(kvtest::SocketInode(sock), inode) << "traffic while on keeps the worker";

    g_bAccelerate = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(kvtest::SocketInode(sock), inode) << "without traffic the worker keeps waiting";
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 10));
    EXPECT_TRUE(kvtest::WaitUntilClosed(sock, inode));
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
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 3000));
    EXPECT_TRUE(kvtest::WaitUntilClosed(sock, inode));
    EXPECT_EQ(g_bAccelerate.load(), 1);
}

TEST_F(RawSocket, SwitchOffAndOnLeavesTwoWorkersThatBothEndAtTheNextSwitchOff) {
    g_bAccelerate = 1;
    const int first = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(first, INVALID_SOCKET);
    const unsigned long firstInode = kvtest::SocketInode(first);
    ASSERT_TRUE(StartRawReceiveThread(first));
    WaitUntilWorkerWaits(first);
    g_bAccelerate = 0; // the first worker is waiting and does not notice...
    g_bAccelerate = 1; // ...before the mode is on again
    const int second = OpenRawSocketOn("127.0.0.1");
    ASSERT_NE(second, INVALID_SOCKET);
    const unsigned long secondInode = kvtest::SocketInode(second);
    ASSERT_TRUE(StartRawReceiveThread(second));
    WaitUntilWorkerWaits(second);
    EXPECT_EQ(kvtest::SocketInode(first), firstInode);
    EXPECT_EQ(kvtest::SocketInode(second), secondInode);

    g_bAccelerate = 0;
    ASSERT_TRUE(kvtest::SendLoopbackDatagram(9, 10));
    EXPECT_TRUE(kvtest::WaitUntilClosed(first, firstInode));
    EXPECT_TRUE(kvtest::WaitUntilClosed(second, secondInode));
}

} // namespace
