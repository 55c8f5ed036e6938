// A real capture: two network namespaces joined by a veth pair, known TCP,
// UDP and ICMP traffic sent across, captured live by korvanta-capture.
#include "tests/capture_engine/run_program.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The program under test, named by the build and run through ip netns exec so that it captures
// inside namespace A.
const std::string kHost = KV_CAPTURE_BIN;
// Both addresses share one /24, so each namespace reaches the other straight over the veth pair.
constexpr const char* kAddrA = "10.231.0.1";
constexpr const char* kAddrB = "10.231.0.2";
// The expected byte counts below are built from these sizes plus 28 bytes of headers: 20 for IPv4
// and 8 for UDP or ICMP. For example, UDP gives 5 * (28 + 300) = 1640.
constexpr int kUdpCount = 5, kUdpPayload = 300;
constexpr int kIcmpCount = 3, kIcmpData = 56;
constexpr std::size_t kTcpBytes = 20000;

// Runs ip with the given arguments and reports success as exit code 0. When error is given, it
// receives the program's standard error whether or not the run failed.
bool Ip(const std::vector<std::string>& args, std::string* error = nullptr) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv);
    if (error)
        *error = r.err;
    return r.exitCode == 0;
}

sockaddr_in Address(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The Internet checksum: big-endian 16-bit words are summed, a trailing odd byte is padded with a
// zero low byte, carries are folded back into 16 bits, and the result is complemented. The
// checksum field must be zero while the sum is taken.
std::uint16_t Checksum(const unsigned char* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += (p[i] << 8) | p[i + 1];
    if (n & 1)
        sum += p[n - 1] << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// One row of the program's JSON output. Ports stay text so that they compare directly with strings
// such as "40001". For ICMP they hold other header fields.
struct Flow {
    std::string src, sport, dst, dport, proto;
    unsigned long bytes = 0;
};

// Finds "name": within one flat object. A quoted value runs to the next quote, and any other value
// runs to the next comma or closing brace. An absent key gives an empty string.
std::string Field(const std::string& object, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    std::size_t at = object.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    if (object[at] == '"')
        return object.substr(at + 1, object.find('"', at + 1) - at - 1);
    return object.substr(at, object.find_first_of(",}", at) - at);
}

// Each object that begins with {"src": is taken up to its first closing brace, so objects must not
// nest. Because std::stoul throws on an empty or non-numeric bytes field, a row without one fails
// the test with an exception.
std::vector<Flow> ParseFlows(const std::string& json) {
    std::vector<Flow> flows;
    for (std::size_t at = json.find("{\"src\":"); at != std::string::npos;
         at = json.find("{\"src\":", at + 1)) {
        const std::string object = json.substr(at, json.find('}', at) - at + 1);
        Flow f{Field(object, "src"),   Field(object, "sport"), Field(object, "dst"),
               Field(object, "dport"), Field(object, "proto"), std::stoul(Field(object, "bytes"))};
        flows.push_back(f);
    }
    return flows;
}

// Waits until korvanta-capture says that its capture is open, so that what
// is sent from then on is captured. false when it ends first or after 20 s.
bool WaitForCapture(const RunningProgram& host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (host.ErrorSoFar().find("capturing on kva") != std::string::npos)
            return true;
        // Signal 0 only probes whether the process still exists. A failure means it exited before
        // announcing the capture, so waiting longer is pointless.
        if (kill(host.pid(), 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class LiveCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a live capture in its own network namespaces needs root";
        const std::string id = std::to_string(getpid());
        m_nsA = "kvcapA" + id;
        m_nsB = "kvcapB" + id;
        std::string error;
        if (!Ip({"netns", "add", m_nsA}, &error))
            GTEST_SKIP() << "cannot create a network namespace: " << error;
        // Set as soon as A exists so that TearDown removes it even if a later step fails. Deleting
        // B when it was never made just fails quietly.
        m_created = true;
        ASSERT_TRUE(Ip({"netns", "add", m_nsB}, &error)) << error;
        // Each end of the pair is created directly inside its namespace, so no interface is left
        // in the host namespace.
        ASSERT_TRUE(Ip({"link", "add", "kva", "netns", m_nsA, "type", "veth", "peer", "name", "kvb",
                        "netns", m_nsB},
                       &error))
            << error;
        ASSERT_TRUE(Ip({"-n", m_nsA, "addr", "add", std::string(kAddrA) + "/24", "dev", "kva"}));
        ASSERT_TRUE(Ip({"-n", m_nsB, "addr", "add", std::string(kAddrB) + "/24", "dev", "kvb"}));
        // Loopback and the veth end are brought up in each namespace. Both namespaces are made
        // fresh, so every link starts down.
        for (const auto& [ns, dev] : {std::pair{m_nsA, "kva"}, std::pair{m_nsB, "kvb"}}) {
            ASSERT_TRUE(Ip({"-n", ns, "link", "set", "lo", "up"}));
            ASSERT_TRUE(Ip({"-n", ns, "link", "set", dev, "up"}));
        }
    }

    void TearDown() override {
        if (m_created) {
            Ip({"netns", "del", m_nsA});
            Ip({"netns", "del", m_nsB});
        }
    }

    // Runs on its own thread: receivers in A, senders in B (a socket stays in
    // the namespace it was made in). Returns an empty text or what failed.
    std::string SendTraffic() {
        // Switches the calling thread to the namespace that ip netns add mounted under /run/netns.
        // The descriptor is closed whether or not setns succeeded.
        auto enter = [](const std::string& ns) {
            const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                close(fd);
            return ok;
        };
        if (!enter(m_nsA))
            return "setns A";
        // The receivers are made while the thread is still in A. They keep working there after the
        // thread moves to B, so B's senders have something to reach.
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int udpIn = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Fixed ports let the test later look up exactly these flows by port.
        sockaddr_in tcpAddr = Address(kAddrA, 7777), udpAddr = Address(kAddrA, 5555);
        if (bind(listener, reinterpret_cast<sockaddr*>(&tcpAddr), sizeof tcpAddr) != 0 ||
            listen(listener, 1) != 0 ||
            bind(udpIn, reinterpret_cast<sockaddr*>(&udpAddr), sizeof udpAddr) != 0)
            return "receivers in A";
        if (!enter(m_nsB))
            return "setns B";

        // Binding a fixed source port, 40001, gives the UDP flow a known sport for the lookup in
        // the test.
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in udpFrom = Address(kAddrB, 40001);
        if (bind(udp, reinterpret_cast<sockaddr*>(&udpFrom), sizeof udpFrom) != 0)
            return "udp bind";
        const std::string payload(kUdpPayload, 'u');
        // The datagrams are never read from udpIn. Only their passage over the wire matters.
        for (int i = 0; i < kUdpCount; ++i)
            if (sendto(udp, payload.data(), payload.size(), 0,
                       reinterpret_cast<sockaddr*>(&udpAddr), sizeof udpAddr) < 0)
                return "udp send";

        // Identical echo requests: the checksum, which stands where the
        // destination port would, is the same each time, so they make one row.
        const int icmp = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Echo request header: type ICMP_ECHO, code 0, two zero checksum bytes, then two
        // identifier bytes and two sequence bytes, followed by 56 bytes of data. That makes a
        // 64-byte message, or 84 bytes on the wire with the IP header.
        unsigned char echo[8 + kIcmpData] = {ICMP_ECHO, 0, 0, 0, 0x4B, 0x56, 0, 1};
        std::memset(echo + 8, 'i', kIcmpData);
        const std::uint16_t sum = Checksum(echo, sizeof echo);
        // The checksum is stored big-endian in bytes 2 and 3. Because all three requests are byte
        // for byte the same, they fall into one row.
        echo[2] = static_cast<unsigned char>(sum >> 8);
        echo[3] = static_cast<unsigned char>(sum);
        // A raw socket ignores the port. The kernel in A answers each request, which produces the
        // A-to-B reply flow checked by the test.
        sockaddr_in icmpTo = Address(kAddrA, 0);
        for (int i = 0; i < kIcmpCount; ++i)
            if (sendto(icmp, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&icmpTo),
                       sizeof icmpTo) < 0)
                return "icmp send";

        const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in tcpFrom = Address(kAddrB, 40002);
        if (bind(tcp, reinterpret_cast<sockaddr*>(&tcpFrom), sizeof tcpFrom) != 0 ||
            connect(tcp, reinterpret_cast<sockaddr*>(&tcpAddr), sizeof tcpAddr) != 0)
            return "tcp connect";
        // connect has already completed through the listen backlog of 1, so accept returns the
        // queued connection at once.
        const int peer = accept(listener, nullptr, nullptr);
        const std::string data(kTcpBytes, 't');
        std::size_t sent = 0, received = 0;
        char buffer[4096];
        // Sending and receiving alternate without blocking on this one thread. A blocking send of
        // 20000 bytes could otherwise stall once the socket buffers fill, because nobody would be
        // reading. A would-block result just goes round the loop again, and the loop ends only
        // when every byte has arrived.
        while (received < kTcpBytes) {
            if (sent < kTcpBytes) {
                const ssize_t n = send(tcp, data.data() + sent, kTcpBytes - sent, MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
            }
            const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received += static_cast<std::size_t>(n);
            else if (n == 0)
                return "tcp closed early";
        }
        for (int fd : {tcp, peer, icmp, udp, udpIn, listener})
            close(fd);
        return "";
    }

    // A few UDP datagrams from B to A, from the given source port.
    std::string SendUdp(int sourcePort, int count) {
        // This changes only the calling thread's namespace, which is why callers run it on a
        // thread of its own. Failed sendto calls are not reported; the test's byte counts show
        // them instead.
        const int fd = open(("/run/netns/" + m_nsB).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        if (!entered)
            return "setns B";
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = Address(kAddrB, sourcePort), to = Address(kAddrA, 5555);
        if (bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return "udp bind";
        const std::string payload(kUdpPayload, 'u');
        for (int i = 0; i < count; ++i)
            sendto(udp, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        close(udp);
        return "";
    }

    std::string m_nsA, m_nsB;
    bool m_created = false;
};

TEST_F(LiveCaptureTest, FindsTheFlowsAndByteCountsThatWereSent) {
    kvtest::TempDir dir;
    // The capture runs in A on kva and stops by itself after 4 seconds. Because it prints JSON on
    // standard output, ParseFlows can read it.
    RunningProgram host({"ip", "netns", "exec", m_nsA, kHost, "-i", "kva", "--json", "--duration",
                         "4", "--settings", dir.file("capture.ini")});
    ASSERT_TRUE(WaitForCapture(host)) << host.ErrorSoFar();
    std::string failure;
    // Sending runs on its own thread because setns moves only that thread, and the main thread
    // must stay in the host namespace. The thread is joined before Wait, so all traffic is sent
    // within the 4-second window.
    std::thread sender([&] { failure = SendTraffic(); });
    sender.join();
    const ProgramResult capture = host.Wait();
    ASSERT_EQ(failure, "");
    ASSERT_EQ(capture.exitCode, 0) << capture.err;

    const std::vector<Flow> flows = ParseFlows(capture.out);
    // A null sport or dport matches any value. This is used for ICMP, whose dport holds the
    // checksum.
    auto find = [&](const char* src, const char* dst, const char* proto, const char* sport,
                    const char* dport) -> const Flow* {
        for (const Flow& f : flows)
            if (f.src == src && f.dst == dst && f.proto == proto && (!sport || f.sport == sport) &&
                (!dport || f.dport == dport))
                return &f;
        return nullptr;
    };
    const Flow* udp = find(kAddrB, kAddrA, "UDP", "40001", "5555");
    ASSERT_NE(udp, nullptr) << capture.out;
    EXPECT_EQ(udp->bytes, kUdpCount * (28ul + kUdpPayload));

    // For ICMP, the sport position holds the type and code bytes read as one big-endian number. An
    // echo request has type 8 and code 0, giving 8 * 256 = 2048, and an echo reply gives 0.
    const Flow* request = find(kAddrB, kAddrA, "ICMP", "2048", nullptr);
    const Flow* reply = find(kAddrA, kAddrB, "ICMP", "0", nullptr);
    ASSERT_NE(request, nullptr) << capture.out;
    ASSERT_NE(reply, nullptr) << capture.out;
    // 3 * (28 + 56) = 252 bytes each way, because each reply echoes the request's data.
    EXPECT_EQ(request->bytes, kIcmpCount * (28ul + kIcmpData));
    EXPECT_EQ(reply->bytes, kIcmpCount * (28ul + kIcmpData));

    const Flow* tcp = find(kAddrB, kAddrA, "TCP", "40002", "7777");
    const Flow* acks = find(kAddrA, kAddrB, "TCP", "7777", "40002");
    ASSERT_NE(tcp, nullptr) << capture.out;
    ASSERT_NE(acks, nullptr) << capture.out;
    // The data plus at least a 40-byte header per segment of at most 64 KiB.
    EXPECT_GE(tcp->bytes, kTcpBytes + 40);
    // The upper bound is 20000 + 2560.
    EXPECT_LT(tcp->bytes, kTcpBytes + 40 * 64);
}

// No --duration is given, so each capture must end through the signal and still print its flows.
TEST_F(LiveCaptureTest, InterruptOrTerminateEndsWithTheResult) {
    int port = 41000;
    for (const int signal : {SIGINT, SIGTERM}) {
        kvtest::TempDir dir;
        RunningProgram host({"ip", "netns", "exec", m_nsA, kHost, "-i", "kva", "--json",
                             "--settings", dir.file("capture.ini")});
        ASSERT_TRUE(WaitForCapture(host)) << host.ErrorSoFar();
        std::string failure;
        // Each run sends from a new source port, 41001 and then 41002, so it cannot match a row
        // from the other run. port is read only after join, so it holds the value that was sent.
        std::thread sender([&] { failure = SendUdp(++port, 2); });
        sender.join();
        ASSERT_EQ(failure, "");
        // Gives the capture time to record the datagrams before the signal arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(host.pid(), signal);
        const ProgramResult r = host.Wait();
        EXPECT_EQ(r.exitCode, 0) << signal << r.err;
        const std::vector<Flow> flows = ParseFlows(r.out);
        bool found = false;
        for (const Flow& f : flows)
            found = found || (f.sport == std::to_string(port) && f.dport == "5555" &&
                              f.bytes == 2 * (28ul + kUdpPayload));
        EXPECT_TRUE(found) << signal << ": " << r.out;
    }
}

} // namespace

namespace {

// Milliseconds until the process has exited (a zombie or gone), or -1 when it
// still runs after limitMs.
long MillisecondsUntilExit(int pid, long limitMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The state letter follows the last ')' and one space. rfind is used because the command
        // name inside the parentheses may itself contain ')'. A process that has not been reaped
        // shows as Z until Wait collects it.
        const std::string stat = kvtest::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        const long elapsed =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
        // When no ')' is found, the stat read gave nothing, and the process is counted as gone.
        if (paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0)
            return elapsed;
        if (elapsed > limitMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The same wait as WaitForCapture, but for the named device's announcement line.
bool WaitForCaptureOn(const RunningProgram& host, const std::string& device) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (host.ErrorSoFar().find("capturing on " + device) != std::string::npos)
            return true;
        if (kill(host.pid(), 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// Every kind of handle this machine offers, each in the test's own namespace
// (a netfilter queue binds the namespace's queue 0, not the machine's), ends
// on --duration, SIGINT and SIGTERM with the final figures. The limit leaves
// room for a loaded machine; a capture that waits in a read that nothing
// wakes runs until the test's own time-out.
TEST_F(LiveCaptureTest, EveryHandleKindStopsOnDurationAndSignals) {
    std::vector<std::string> devices = {"kva", "lo", "any"};
    // -D lists the devices the program can open from inside A. nfqueue is tested only when listed,
    // and its absence is recorded as a failure without stopping the other devices.
    const ProgramResult list = RunProgram({"ip", "netns", "exec", m_nsA, kHost, "-D"});
    if (list.out.find(". nfqueue") != std::string::npos)
        devices.push_back("nfqueue");
    else
        ADD_FAILURE() << "no nfqueue device to test: " << list.out << list.err;
    constexpr long kLimitMs = 2000;
    for (const std::string& device : devices) {
        // 0 stands for ending through --duration 1. Otherwise the value is the signal that is
        // sent.
        for (const int how : {0, SIGINT, SIGTERM}) {
            kvtest::TempDir dir;
            std::vector<std::string> argv = {
                "ip", "netns", "exec",   m_nsA,        kHost,
                "-i", device,  "--json", "--settings", dir.file("capture.ini")};
            if (how == 0)
                argv.insert(argv.end(), {"--duration", "1"});
            RunningProgram host(argv);
            ASSERT_TRUE(WaitForCaptureOn(host, device)) << device << host.ErrorSoFar();
            long ms;
            if (how == 0) {
                // The time counts from the capture opening, so the one-second duration is added to
                // the limit: 1000 + 2000 = 3000 ms.
                ms = MillisecondsUntilExit(host.pid(), 1000 + kLimitMs);
            } else {
                // Lets the capture settle into its read loop, so the signal tests stopping a
                // capture in progress rather than one still starting.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                kill(host.pid(), how);
                ms = MillisecondsUntilExit(host.pid(), kLimitMs);
            }
            // A capture that did not stop is killed so that Wait returns and the next case can
            // run.
            if (ms < 0)
                kill(host.pid(), SIGKILL);
            const ProgramResult r = host.Wait();
            EXPECT_GE(ms, 0) << device << " did not stop on "
                             << (how ? strsignal(how) : "--duration");
            EXPECT_EQ(r.exitCode, 0) << device << " " << how << r.err;
            // The kernel drop figure must appear both in the JSON and in the text on standard
            // error.
            EXPECT_NE(r.out.find("\"kernel_dropped\":"), std::string::npos) << device << r.out;
            EXPECT_NE(r.err.find("dropped by kernel"), std::string::npos) << device << r.err;
            std::printf("%s, %s: ended %ld ms after the %s\n", device.c_str(),
                        how ? strsignal(how) : "--duration 1", ms,
                        how ? "signal" : "capture opened");
        }
    }
}

// An interrupt delivered twice at once (timeout(1) signals the program and
// its process group) is one interrupt: the result is printed. A second Ctrl+C
// a moment later ends the program at once, whatever the first one started.
TEST_F(LiveCaptureTest, RepeatedInterrupts) {
    kvtest::TempDir dir;
    const std::vector<std::string> argv = {
        "ip", "netns", "exec",   m_nsA,        kHost,
        "-i", "kva",   "--json", "--settings", dir.file("capture.ini")};
    {
        RunningProgram host(argv);
        ASSERT_TRUE(WaitForCaptureOn(host, "kva")) << host.ErrorSoFar();
        // The two interrupts are sent with nothing between them, as a signal to the process and
        // its group would arrive.
        kill(host.pid(), SIGINT);
        kill(host.pid(), SIGINT);
        const ProgramResult r = host.Wait();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Exit code 0 and a flows list show that the pair was handled as one ordinary interrupt
        // that printed the result.
        EXPECT_NE(r.out.find("\"flows\":["), std::string::npos) << r.out;
    }
    {
        RunningProgram host(argv);
        ASSERT_TRUE(WaitForCaptureOn(host, "kva")) << host.ErrorSoFar();
        kill(host.pid(), SIGINT);
        // The 150 ms gap makes the second interrupt a separate one, arriving while the first may
        // still be finishing.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        kill(host.pid(), SIGINT);
        // Either way the program must be gone within 2 s. 130 is 128 plus SIGINT's number 2, the
        // usual exit code for an interrupt.
        const long ms = MillisecondsUntilExit(host.pid(), 2000);
        if (ms < 0)
            kill(host.pid(), SIGKILL);
        const ProgramResult r = host.Wait();
        EXPECT_GE(ms, 0);
        // Either the second interrupt found the first still at work, or the
        // first had already finished with the result.
        EXPECT_TRUE(r.exitCode == 130 ||
                    (r.exitCode == 0 && r.out.find("\"flows\"") != std::string::npos))
            << r.exitCode << r.err;
    }
}

// The filter runs in the kernel on a live capture, and -c ends the capture by
// itself after that many datagrams.
TEST_F(LiveCaptureTest, FilterExpressionAndCount) {
    kvtest::TempDir dir;
    // The words after the options form the filter expression, so only UDP from source port 42001
    // passes.
    RunningProgram host({"ip", "netns", "exec", m_nsA, kHost, "-i", "kva", "--json", "--settings",
                         dir.file("capture.ini"), "udp", "and", "src", "port", "42001"});
    ASSERT_TRUE(WaitForCapture(host)) << host.ErrorSoFar();
    std::string failure;
    // 3 datagrams from port 42000 should be filtered out and 4 from 42001 kept. The joined text is
    // empty only when both sends succeeded.
    std::thread([&] { failure = SendUdp(42000, 3) + SendUdp(42001, 4); }).join();
    ASSERT_EQ(failure, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(host.pid(), SIGINT);
    ProgramResult r = host.Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Flow> flows = ParseFlows(r.out);
    ASSERT_EQ(flows.size(), 1u) << r.out;
    EXPECT_EQ(flows[0].sport, "42001");
    // 4 * (28 + 300) = 1312 bytes.
    EXPECT_EQ(flows[0].bytes, 4 * (28ul + kUdpPayload));
    // The kernel counted only the 4 matching datagrams, which shows the other 3 were dropped by
    // the filter before reaching the program.
    EXPECT_NE(r.out.find("\"kernel_received\":4,"), std::string::npos) << r.out;

    // Five datagrams are sent but -c 3 must end the capture after the third, with no signal
    // involved.
    RunningProgram counted({"ip", "netns", "exec", m_nsA, kHost, "-i", "kva", "--json", "-c", "3",
                            "--settings", dir.file("capture.ini"), "udp"});
    ASSERT_TRUE(WaitForCapture(counted)) << counted.ErrorSoFar();
    std::thread([&] { failure = SendUdp(42002, 5); }).join();
    ASSERT_EQ(failure, "");
    const long ms = MillisecondsUntilExit(counted.pid(), 5000);
    if (ms < 0)
        kill(counted.pid(), SIGKILL);
    r = counted.Wait();
    EXPECT_GE(ms, 0) << "-c 3 did not end the capture";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 checks that the output starts with this text.
    EXPECT_EQ(r.out.rfind("{\"packets\":3,", 0), 0u) << r.out;
}
