// Moves the calling thread into a fresh network namespace of its own with
// the loopback device up, and back again on destruction. Needs CAP_SYS_ADMIN;
// `ready()` is false (with `why()` saying so) where the rights are missing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

} // namespace kvtest
