// Test helpers, header-only so that any test binary can use them.
//
// ScopedNetns moves the calling thread into a fresh network namespace of its own with
// the loopback device up, and back again on destruction. Needs CAP_SYS_ADMIN;
// `ready()` is false (with `why()` saying so) where the rights are missing.
#pragma once

#include "platform/net/connection_state.h"
#include "platform/net/ip_helper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvtest {

class ScopedNetns {
public:
    ScopedNetns();
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }

private:
    int m_saved = -1;
    bool m_ready = false;
    std::string m_why;
};

// Runs a program (argument vector, no shell) in the caller's namespace and
// returns its exit status, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& argv);

// The inode of the socket behind fd, or 0 when fd is not an open socket.
unsigned long SocketInode(int fd);
// Polls until fd no longer refers to the socket with `inode`; false after ~5 s.
bool WaitUntilClosed(int fd, unsigned long inode);
// Sends one UDP datagram of `bytes` payload bytes to 127.0.0.1:port.
bool SendLoopbackDatagram(unsigned short port, std::size_t bytes);

// Definitions.

inline ScopedNetns::ScopedNetns() {
    m_saved = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_saved < 0) {
        m_why = std::string("cannot open own network namespace: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        m_why = std::string("needs CAP_SYS_ADMIN to create a network namespace: ") +
                std::strerror(errno);
        ::close(m_saved);
        m_saved = -1;
        return;
    }
    kv::ResetInterfaceCacheForTesting();
    kv::ResetConnectedStateCacheForTesting();
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    if (s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &req) == 0) {
        req.ifr_flags |= IFF_UP;
        m_ready = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    if (s >= 0)
        ::close(s);
    if (!m_ready)
        m_why = "cannot bring the namespace's loopback device up";
}

inline ScopedNetns::~ScopedNetns() {
    if (m_saved >= 0) {
        ::setns(m_saved, CLONE_NEWNET);
        ::close(m_saved);
        kv::ResetInterfaceCacheForTesting();
        kv::ResetConnectedStateCacheForTesting();
    }
}

inline int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline unsigned long SocketInode(int fd) {
    char link[64];
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
    if (n <= 0)
        return 0;
    link[n] = '\0';
    unsigned long inode = 0;
    return std::sscanf(link, "socket:[%lu]", &inode) == 1 ? inode : 0;
}

inline bool WaitUntilClosed(int fd, unsigned long inode) {
    for (int i = 0; i < 1000; ++i) {
        if (SocketInode(fd) != inode)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline bool SendLoopbackDatagram(unsigned short port, std::size_t bytes) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> payload(bytes, 'k');
    const ssize_t n =
        ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    return n == static_cast<ssize_t>(bytes);
}

} // namespace kvtest
