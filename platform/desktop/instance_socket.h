// One running instance per user. The first start listens on a socket in the
// user's private runtime folder; a later start connects to it, asks the
// running instance to show its window, and ends. A socket left by a crash
// answers no one, so the next start takes its place: nothing a crash leaves
// behind blocks a start.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace kv::instance {

// The request a later start sends, and the running instance's answer.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownReply = "shown\n";

// The folder that holds the socket: korvanta/ in $XDG_RUNTIME_DIR when that is
// an absolute path, else a folder korvanta-UID of the user's own in the
// temporary folder ($TMPDIR when absolute, else /tmp).
std::string SocketFolder(const char* xdgRuntimeDir, const char* tmpDir, uid_t uid);
// SocketFolder for this process's user and environment.
std::string DefaultSocketFolder();
// Whether a folder with this owner and mode may hold the socket: a folder of
// the user that no one else can enter or write.
bool IsPrivateFolder(mode_t mode, uid_t owner, uid_t user);

enum class Claim {
    First,          // this process is the running instance now
    AnotherRunning, // the running one was asked to show its window (Error()
                    // says when it did not answer)
    Unavailable,    // no safe place or socket: run without the check
};

class InstanceSocket {
public:
    InstanceSocket() = default;
    ~InstanceSocket();
    InstanceSocket(const InstanceSocket&) = delete;
    InstanceSocket& operator=(const InstanceSocket&) = delete;

    // Claims the instance for this user with the socket in folder (created
    // 0700 when missing; refused when not private).
    Claim ClaimIn(const std::string& folder);
    // The listening socket while this process is the running instance, or -1.
    int ListenFd() const { return m_listenFd; }
    // Takes one waiting connection of the same user; true when it asked for the
    // window to be shown (it is answered). Never blocks for long.
    bool AcceptShowRequest();
    // Why the claim was unavailable or went unanswered, for a message.
    const std::string& Error() const { return m_error; }

private:
    bool AskRunningInstance(int fd);

    int m_listenFd = -1;
    std::string m_path;
    ino_t m_inode = 0;
    std::string m_error;
};

} // namespace kv::instance
