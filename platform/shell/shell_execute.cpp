/*
 * Implements ShellExecuteA on POSIX spawning. ClassifyShellTarget separates web addresses, which
 * go to the opener, from local paths. A local path is checked with stat so that a missing file or
 * folder maps to an SE_ERR code. A regular file the caller may execute is spawned directly with
 * params split into arguments; folders, documents and any "explore" target go to the opener.
 * SpawnDetached starts each child in its own session with signals reset, and reaps it on a
 * detached thread.
 */
#include "platform/shell/shell_execute.h"

#include "platform/shell/shell_execute_args.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kv {

namespace {

// Returned on every success; callers treat any value above 32 as success.
constexpr std::intptr_t kSuccess = 42;

// Errors without a closer SE_ERR code, such as ENOMEM or EAGAIN, are reported as SE_ERR_OOM.
std::intptr_t FromSpawnError(int err) {
    switch (err) {
    case ENOENT:
        return SE_ERR_FNF;
    case ENOTDIR:
        return SE_ERR_PNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
        return SE_ERR_BAD_FORMAT;
    default:
        return SE_ERR_OOM;
    }
}

// "a" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string ParentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Starts argv detached: a session of its own, default signal handling, and a
// thread that waits for it so it never lingers as a zombie. search uses PATH.
int SpawnDetached(const std::vector<std::string>& args, const char* workDir, bool search) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Every signal that can be reset is set back to its default in the child; SIGKILL and SIGSTOP
    // cannot be changed and are left out.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaddset(&defaults, sig);
    // An empty mask keeps the child from inheriting signals the calling thread has blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child before the exec; a null or empty dir keeps the
    // caller's folder.
    if (workDir && *workDir)
        posix_spawn_file_actions_addchdir_np(&actions, workDir);

    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] only when the name holds no slash.
    int err = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The error is returned as an errno value, and no reaping thread is started for a child that
    // never ran.
    if (err != 0)
        return err;
    // waitpid is retried after EINTR so the child is reaped even when a signal interrupts the
    // wait.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

std::intptr_t RunOpener(const std::string& target) {
    const char* opener = std::getenv("KORVANTA_OPENER");
    std::string program = opener && *opener ? opener : "xdg-open";
    int err = SpawnDetached({program, target}, nullptr, true);
    // An opener that cannot be found or run counts as no association, so the error is not mistaken
    // for a missing target file.
    if (err == ENOENT || err == EACCES || err == ENOEXEC)
        return SE_ERR_NOASSOC; // nothing on this desktop can open it
    return err == 0 ? kSuccess : FromSpawnError(err);
}

} // namespace

std::intptr_t ShellExecuteA(void* /*owner*/, const char* verb, const char* file, const char* params,
                            const char* dir, int /*show*/) {
    if (!file || !*file)
        return SE_ERR_FNF;
    // A null verb is treated like an empty one, which means the default action.
    std::string_view v = verb ? verb : "";
    bool explore = v == "explore";
    if (!v.empty() && v != "open" && !explore)
        return SE_ERR_NOASSOC;

    ShellTarget target = ClassifyShellTarget(file, dir ? dir : "");
    if (target.kind == ShellTarget::Address)
        return explore ? SE_ERR_NOASSOC : RunOpener(target.text);

    struct stat st {};
    if (::stat(target.text.c_str(), &st) != 0) {
        int err = errno;
        if (err == ENOENT) {
            struct stat parent {};
            // A missing target inside an existing folder gives SE_ERR_FNF, while a missing folder
            // gives SE_ERR_PNF; for example, "/tmp/none/x" with no /tmp/none gives SE_ERR_PNF.
            return ::stat(ParentOf(target.text).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)
                       ? SE_ERR_FNF
                       : SE_ERR_PNF;
        }
        if (err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP)
            return SE_ERR_PNF;
        return FromSpawnError(err);
    }
    if (explore && !S_ISDIR(st.st_mode))
        return SE_ERR_NOASSOC;
    // Only a regular file the caller may execute is started directly; a document without execute
    // permission goes to the opener.
    if (!explore && S_ISREG(st.st_mode) && ::access(target.text.c_str(), X_OK) == 0) {
        std::string program = target.text;
        if (program[0] != '/') {
            // The working folder changes before the start; keep the path pointing at the same file.
            char cwd[4096];
            // The path is relative only when neither file nor dir is absolute. If getcwd fails, it
            // stays as it was.
            if (::getcwd(cwd, sizeof cwd))
                program = std::string(cwd) + "/" + program;
        }
        std::vector<std::string> args{program};
        // A null params passes no arguments beyond the program itself.
        if (params)
            for (std::string& a : SplitArguments(params))
                args.push_back(std::move(a));
        int err = SpawnDetached(args, dir, false);
        return err == 0 ? kSuccess : FromSpawnError(err);
    }
    return RunOpener(target.text);
}

bool IsAbsoluteRegularFile(const char* file) {
    if (!file)
        return false;
    const ShellTarget target = ClassifyShellTarget(file, "");
    // Only an absolute local path passes; an address or a relative path is refused before stat is
    // called.
    if (target.kind != ShellTarget::LocalPath || target.text.empty() || target.text[0] != '/')
        return false;
    struct stat st {};
    return ::stat(target.text.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace kv
