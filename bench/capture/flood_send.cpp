// Sends COUNT UDP datagrams of SIZE payload bytes to ADDRESS:PORT as fast as
// sendmmsg allows, stopping after SECONDS at the latest. Prints how many were
// sent and the rate. For the live capture benchmark, inside a network
// namespace that the benchmark created.
// Usage: kv_bench_floodsend ADDRESS PORT COUNT SECONDS [SIZE]
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s ADDRESS PORT COUNT SECONDS [SIZE]\n", argv[0]);
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 10)));
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    const double seconds = std::strtod(argv[4], nullptr);
    const std::size_t size = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 64;
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 || count == 0 || seconds <= 0 ||
        size > 1400) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    constexpr unsigned kBatch = 64;
    std::vector<char> payload(size, 'f');
    iovec iov{payload.data(), payload.size()};
    mmsghdr messages[kBatch] = {};
    for (mmsghdr& m : messages) {
        m.msg_hdr.msg_iov = &iov;
        m.msg_hdr.msg_iovlen = 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    unsigned long sent = 0, failed = 0;
    while (sent < count && Clock::now() < deadline) {
        const unsigned batch = static_cast<unsigned>(std::min<unsigned long>(kBatch, count - sent));
        const int n = sendmmsg(fd, messages, batch, 0);
        if (n > 0)
            sent += static_cast<unsigned long>(n);
        else if (++failed > 1000000)
            break; // the link refuses every send: give up rather than spin
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sent %lu in %.2f s (%.0f/s)\n", sent, elapsed, elapsed > 0 ? sent / elapsed : 0.0);
    close(fd);
    return sent == count ? 0 : 1;
}
