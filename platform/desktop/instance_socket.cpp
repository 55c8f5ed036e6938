/*
 * Decides at start-up whether this process becomes the user's single running instance, using a
 * Unix socket named instance in a private folder. ClaimIn checks the folder and takes a file lock
 * on it, then tries to connect. A listening peer of the same user is sent kShowRequest; when no
 * one is listening, any leftover socket is unlinked and a new listening socket is bound in its
 * place. The running instance calls AcceptShowRequest for connections on ListenFd, and the
 * destructor unlinks the name only while its inode still matches the socket this process bound.
 */
#include "platform/desktop/instance_socket.h"

#include "platform/files/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv::instance {

namespace {

constexpr int kAnswerTimeoutMs = 2000;
constexpr int kRequestTimeoutMs = 500;

bool IsAbsolute(const char* path) {
    return path && path[0] == '/';
}

// sun_path must keep a terminating NUL from the memset, so a path of sizeof sun_path bytes or more
// is refused rather than cut.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// SO_PEERCRED reports the peer's credentials, so a peer with another uid is neither treated as the
// running instance nor answered.
bool PeerIsUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Reads until the buffer holds a whole line, the peer closes, or the time is up.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    char buf[32];
    // Collecting stops once 64 bytes are held, so a peer that never sends a newline cannot make
    // the line grow without limit.
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE
        // in this process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

// A runtime folder of /run/user/1000 gives /run/user/1000/korvanta; with no runtime folder and
// TMPDIR unset or relative, uid 1000 gives /tmp/korvanta-1000.
std::string SocketFolder(const char* xdgRuntimeDir, const char* tmpDir, uid_t uid) {
    if (IsAbsolute(xdgRuntimeDir))
        return std::string(xdgRuntimeDir) + "/korvanta";
    const std::string tmp = IsAbsolute(tmpDir) ? tmpDir : "/tmp";
    return tmp + "/korvanta-" + std::to_string(uid);
}

std::string DefaultSocketFolder() {
    return SocketFolder(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), ::getuid());
}

bool IsPrivateFolder(mode_t mode, uid_t owner, uid_t user) {
    // The 077 bits are the group and other permissions, so a folder with mode 0750 is refused.
    return S_ISDIR(mode) && owner == user && (mode & 077) == 0;
}

InstanceSocket::~InstanceSocket() {
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    // Remove the name only while it is still ours: a later instance may have
    // taken its place after this one stopped answering.
    struct stat st {};
    // Comparing the inode recorded at bind with the inode now at the path tells this socket apart
    // from a newer one of the same name.
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_inode)
        ::unlink(m_path.c_str());
}

Claim InstanceSocket::ClaimIn(const std::string& folder) {
    // EEXIST is accepted because an earlier start may have made the folder; the lstat below then
    // checks what is actually there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        m_error = folder + ": " + std::strerror(errno);
        return Claim::Unavailable;
    }
    struct stat st {};
    // lstat judges a symbolic link in the folder's place as a link, which is not a directory, so
    // such a link is refused.
    if (::lstat(folder.c_str(), &st) != 0 || !IsPrivateFolder(st.st_mode, st.st_uid, ::getuid())) {
        m_error = folder + " is not a private folder of this user";
        return Claim::Unavailable;
    }
    m_path = folder + "/instance";
    sockaddr_un addr{};
    if (!FillAddress(m_path, addr)) {
        m_error = m_path + ": path too long for a socket";
        return Claim::Unavailable;
    }
    // Two starts at the same moment: one connects or binds at a time.
    FileLock lock(folder);
    if (!lock.locked()) {
        m_error = folder + ": " + std::strerror(lock.error());
        return Claim::Unavailable;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return Claim::Unavailable;
    }
    // A successful connect means a process is listening at the path, so its owner is checked
    // before anything is sent.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        if (!PeerIsUser(fd)) {
            ::close(fd);
            m_error = m_path + " belongs to another user";
            return Claim::Unavailable;
        }
        // A running instance that does not answer in time (it is busy) is
        // still running: a second one is not started beside it.
        if (!AskRunningInstance(fd))
            m_error = "the running instance did not answer";
        ::close(fd);
        return Claim::AnotherRunning;
    }
    ::close(fd);

    // Nobody listens: a socket there is left from a crash.
    if (::lstat(m_path.c_str(), &st) == 0) {
        // Only a socket is unlinked; any other type of file at the path ends the claim and is left
        // in place.
        if (!S_ISSOCK(st.st_mode)) {
            m_error = m_path + " is not a socket";
            return Claim::Unavailable;
        }
        ::unlink(m_path.c_str());
    }
    // The listener is non-blocking so that AcceptShowRequest returns at once when no connection is
    // waiting.
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 ||
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 8) != 0 || ::lstat(m_path.c_str(), &st) != 0) {
        // errno here belongs to whichever of socket, bind, listen or lstat failed first.
        m_error = m_path + ": " + std::strerror(errno);
        if (listenFd >= 0)
            ::close(listenFd);
        return Claim::Unavailable;
    }
    m_listenFd = listenFd;
    // The inode comes from the lstat right after bind, so it identifies the socket this process
    // made.
    m_inode = st.st_ino;
    return Claim::First;
}

bool InstanceSocket::AskRunningInstance(int fd) {
    if (!SendAll(fd, kShowRequest))
        return false;
    // The running instance counts as having answered only when the whole text read within two
    // seconds equals kShownReply.
    return ReadLine(fd, kAnswerTimeoutMs) == kShownReply;
}

bool InstanceSocket::AcceptShowRequest() {
    if (m_listenFd < 0)
        return false;
    // accept4 on the non-blocking listener fails at once when nothing is waiting; the accepted
    // socket itself blocks, and ReadLine's poll bounds each wait on it.
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    bool show = false;
    // Only a peer of the same user that sends exactly the request line gets a reply; any other
    // connection is closed unanswered.
    if (PeerIsUser(fd) && ReadLine(fd, kRequestTimeoutMs) == kShowRequest) {
        show = true;
        SendAll(fd, kShownReply);
    }
    ::close(fd);
    return show;
}

} // namespace kv::instance
