// One instance per user: the folder rules, a later start asking the running
// one to show its window, and a socket left by a crash not blocking a start.
#include "platform/desktop/instance_socket.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kv::instance;

// SocketFolder takes a runtime folder, a temporary folder and a user id. An absolute runtime
// folder gets a plain subfolder; otherwise an absolute temporary folder, or else /tmp, gets a
// subfolder suffixed with the user id. Empty, relative and null inputs are each passed over.
TEST(InstanceSocket, FolderIsTheUsersRuntimeFolderOrAPrivateOneInTmp) {
    EXPECT_EQ(SocketFolder("/run/user/1000", "/var/tmp", 1000), "/run/user/1000/korvanta");
    EXPECT_EQ(SocketFolder("", "/var/tmp", 1000), "/var/tmp/korvanta-1000");
    EXPECT_EQ(SocketFolder("relative", nullptr, 7), "/tmp/korvanta-7");
    EXPECT_EQ(SocketFolder(nullptr, "relative", 7), "/tmp/korvanta-7");

    // IsPrivateFolder takes a mode, the folder's owner and the current user; S_IFDIR|0700 owned by
    // the user passes, and each case below breaks one rule: owner, access by others, group write,
    // file type.
    EXPECT_TRUE(IsPrivateFolder(S_IFDIR | 0700, 7, 7));
    EXPECT_FALSE(IsPrivateFolder(S_IFDIR | 0700, 8, 7)) << "another user's folder";
    EXPECT_FALSE(IsPrivateFolder(S_IFDIR | 0755, 7, 7)) << "others may enter";
    EXPECT_FALSE(IsPrivateFolder(S_IFDIR | 0730, 7, 7)) << "the group may write";
    EXPECT_FALSE(IsPrivateFolder(S_IFLNK | 0700, 7, 7)) << "a link to somewhere else";
}

namespace {

// Waits for one request on the running instance's socket and takes it.
std::future<bool> AnswerOnce(InstanceSocket& running) {
    // The answer runs on its own thread so the second ClaimIn can connect while the running
    // instance accepts. The lambda holds a reference, so the InstanceSocket must outlive the
    // future; each test calls get() before it leaves scope.
    return std::async(std::launch::async, [&running] {
        pollfd p{running.ListenFd(), POLLIN, 0};
        // The 5000 ms poll makes a missing request fail the test instead of hanging it; true only
        // when the socket became readable and AcceptShowRequest took a show request.
        return ::poll(&p, 1, 5000) == 1 && running.AcceptShowRequest();
    });
}

} // namespace

TEST(InstanceSocket, ALaterStartAsksTheRunningOneToShowItsWindow) {
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/korvanta";
    InstanceSocket first;
    // ClaimIn creates the missing folder, as the 0700 check below confirms, and listens in it.
    ASSERT_EQ(first.ClaimIn(folder), Claim::First) << first.Error();
    ASSERT_GE(first.ListenFd(), 0);
    struct stat st {};
    ASSERT_EQ(0, stat(folder.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Two rounds show that the running instance keeps listening after answering one request.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::future<bool> shown = AnswerOnce(first);
        InstanceSocket second;
        // A later claim reports AnotherRunning with no error text and no listen descriptor, and
        // its show request reaches the first instance.
        EXPECT_EQ(second.ClaimIn(folder), Claim::AnotherRunning);
        EXPECT_TRUE(second.Error().empty()) << second.Error();
        EXPECT_EQ(second.ListenFd(), -1);
        EXPECT_TRUE(shown.get());
    }
}

TEST(InstanceSocket, AConnectionThatSaysSomethingElseShowsNothing) {
    kvtest::TempDir dir;
    InstanceSocket first;
    ASSERT_EQ(first.ClaimIn(dir.path() + "/k"), Claim::First);
    std::future<bool> shown = AnswerOnce(first);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.path() + "/k/instance";
    // sun_path must also hold the NUL, which the zeroed addr supplies after the copied bytes.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(4, write(fd, "quit", 4));
    // Closing the write side gives the running instance the whole "quit" message and then end of
    // stream, so the rejection below comes from the content, not from a read left waiting.
    shutdown(fd, SHUT_WR);
    EXPECT_FALSE(shown.get());
    close(fd);
}

TEST(InstanceSocket, ASocketLeftByACrashDoesNotBlockTheNextStart) {
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/korvanta";
    {
        // A process that ended without cleaning up: the name stays, nobody listens.
        InstanceSocket crashed;
        ASSERT_EQ(crashed.ClaimIn(folder), Claim::First);
        // The hard link keeps the socket's name alive after the destructor removes "instance"; the
        // rename below brings back a socket file that nobody listens on.
        ASSERT_EQ(0, link((folder + "/instance").c_str(), (folder + "/kept").c_str()));
    }
    ASSERT_EQ(0, rename((folder + "/kept").c_str(), (folder + "/instance").c_str()));
    InstanceSocket next;
    // ClaimIn must find that no one answers on the old socket and take its place, then serve
    // requests as usual.
    EXPECT_EQ(next.ClaimIn(folder), Claim::First) << next.Error();
    std::future<bool> shown = AnswerOnce(next);
    InstanceSocket later;
    EXPECT_EQ(later.ClaimIn(folder), Claim::AnotherRunning);
    EXPECT_TRUE(shown.get());
}

TEST(InstanceSocket, AFolderOthersCanEnterOrAFileInPlaceOfTheSocketIsNotUsed) {
    kvtest::TempDir dir;
    const std::string open = dir.path() + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    InstanceSocket a;
    // A folder with mode 0755 is refused, and no listen descriptor is left open.
    EXPECT_EQ(a.ClaimIn(open), Claim::Unavailable);
    EXPECT_EQ(a.ListenFd(), -1);

    const std::string folder = dir.path() + "/private";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // A regular file where the socket belongs makes ClaimIn give up rather than replace it.
    ASSERT_TRUE(kvtest::WriteWholeFile(folder + "/instance", "mine"));
    InstanceSocket b;
    EXPECT_EQ(b.ClaimIn(folder), Claim::Unavailable);
    EXPECT_EQ(kvtest::ReadWholeFile(folder + "/instance"), "mine") << "a file is never removed";
}

TEST(InstanceSocket, TheSocketGoesWithTheRunningInstance) {
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/korvanta";
    {
        InstanceSocket first;
        ASSERT_EQ(first.ClaimIn(folder), Claim::First);
        EXPECT_EQ(0, access((folder + "/instance").c_str(), F_OK));
    }
    // Leaving scope removes the socket name.
    EXPECT_NE(0, access((folder + "/instance").c_str(), F_OK));
}
