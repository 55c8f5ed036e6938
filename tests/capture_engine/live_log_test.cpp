// A live capture with the packet log on, in a network namespace of its own:
// the log grows on disk while the capture runs, not only when it stops.
#include "tests/capture_engine/run_program.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kHost = KV_CAPTURE_BIN;

bool Ip(const std::vector<std::string>& args, std::string* error = nullptr) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv);
    if (error)
        *error = r.err;
    return r.exitCode == 0;
}

long long SizeOnDisk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::size_t CountRecords(const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("\nProto: "); at != std::string::npos;
         at = log.find("\nProto: ", at + 1))
        ++n;
    return n;
}

class LiveLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a live capture in its own network namespace needs root";
        m_ns = "kvlog" + std::to_string(getpid());
        std::string error;
        if (!Ip({"netns", "add", m_ns}, &error))
            GTEST_SKIP() << "cannot create a network namespace: " << error;
        m_created = true;
        ASSERT_TRUE(Ip({"-n", m_ns, "link", "set", "lo", "up"}, &error)) << error;
    }
    void TearDown() override {
        if (m_created)
            Ip({"netns", "del", m_ns});
    }

    // UDP datagrams to 127.0.0.1 inside the namespace, one every 50 ms, until
    // stop is set. Runs on its own thread (setns changes only the caller).
    void SendUntil(const std::atomic<bool>& stop, std::string& failure) {
        const int fd = open(("/run/netns/" + m_ns).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        if (!entered) {
            failure = "setns";
            return;
        }
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5555);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        const std::string payload(200, 'p');
        while (!stop) {
            sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(udp);
    }

    std::string m_ns;
    bool m_created = false;
};

TEST_F(LiveLogTest, TheLogGrowsOnDiskWhileTheCaptureRuns) {
    kvtest::TempDir dir;
    const std::string log = dir.file("packets.log");
    const std::string ini = dir.file("capture.ini");
    ASSERT_TRUE(kvtest::WriteWholeFile(
        ini, "[log]\nuselogfile=1\nlogtype=2\nmbdelete=10\nlogfile=" + log + "\n"));
    RunningProgram host({"ip", "netns", "exec", m_ns, kHost, "-i", "lo", "--json", "--tick", "500",
                         "--duration", "60", "--settings", ini});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.ErrorSoFar().find("capturing on lo") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << host.ErrorSoFar();
        ASSERT_EQ(kill(host.pid(), 0), 0) << host.ErrorSoFar();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::atomic<bool> stop{false};
    std::string failure;
    std::thread sender([&] { SendUntil(stop, failure); });
    // Two looks at the file, a few ticks apart, both while the capture runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long long first = SizeOnDisk(log);
    const std::string early = kvtest::ReadWholeFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long long second = SizeOnDisk(log);
    const bool running = kill(host.pid(), 0) == 0;
    stop = true;
    sender.join();
    kill(host.pid(), SIGINT);
    const ProgramResult r = host.Wait();
    ASSERT_EQ(failure, "");
    EXPECT_TRUE(running);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    EXPECT_GT(first, 0);
    EXPECT_GT(second, first);
    // What reached the disk early is records of the datagrams to 127.0.0.1:5555.
    ASSERT_GT(CountRecords(early), 0u) << early;
    EXPECT_NE(early.find(" -> 127.0.0.1:5555 \n"), std::string::npos) << early;
    // The log at the end starts with what was on disk early.
    EXPECT_EQ(kvtest::ReadWholeFile(log).rfind(early, 0), 0u);
}

} // namespace
