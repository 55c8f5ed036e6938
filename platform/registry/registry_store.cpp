/*
 * Maps each hive to a .reg file in the store folder and reads or changes it. LoadHive reads the
 * file up to kMaxHiveBytes, parses it and applies only the steps of its own root; a missing file
 * counts as an empty, clean hive. UpdateHive creates the folder, locks it, re-reads and parses the
 * file, runs the caller's change and, only when that reports a change, writes the serialized hive
 * atomically. Before that write it keeps a copy of a file that did not read cleanly. Failures of
 * UpdateHive leave a per-thread message for LastFailure, and LoadView adds the autostart values to
 * the current user's Run key.
 */
#include "platform/registry/registry_store.h"

#include "platform/files/atomic_file.h"
#include "platform/files/config_home.h"
#include "platform/shell/autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace kv::regstore {

namespace {

// Set only by UpdateHive, which clears it first, so it describes that thread's latest update.
thread_local std::string t_lastFailure;

// "registry file X is a folder, not a file", and the like, for LastFailure.
std::string DescribeFileError(const std::string& what, const std::string& path, int err) {
    switch (err) {
    case EISDIR:
        return what + " " + path + " is a folder, not a file";
    case EINVAL:
        return what + " " + path + " is not a regular file (a FIFO, socket or device)";
    case EFBIG:
        // The limit is shown in whole MiB, rounded down by the shift.
        return what + " " + path + " is larger than " + std::to_string(kMaxHiveBytes >> 20) +
               " MiB";
    default:
        return what + " " + path + ": " + std::strerror(err);
    }
}

// Where the store's folder comes from, when that is not plain to see.
std::string ConfigHomeOrigin() {
    // Empty when either variable is an absolute path, since the folder's path then shows its own
    // origin.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return {};
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return {};
    return " (neither XDG_CONFIG_HOME nor HOME is set to an absolute path, so the home folder "
           "of the user database is used; set XDG_CONFIG_HOME or HOME)";
}

std::mutex g_reportedMutex;
std::set<std::string> g_reported;

// One message per file per process, so a bad file does not flood the log on every read.
void ReportOnce(const std::string& path, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(g_reportedMutex);
        // Keyed by path alone: after the first message, later problems with the same file are not
        // logged either.
        if (!g_reported.insert(path).second)
            return;
    }
    std::fprintf(stderr, "korvanta: %s\n", message.c_str());
}

std::string DescribeParse(const std::string& path, const reg::ParseResult& parsed, int foreign) {
    // A clean parse can only be incomplete because steps of another root were skipped; otherwise
    // the first unreadable line is named.
    std::string why = parsed.clean
                          ? std::to_string(foreign) + " key(s) of another root"
                          : "line " + std::to_string(parsed.errorLine) + ": " + parsed.error;
    return "registry file " + path + " could not be read completely (" + why +
           "); using what could be read";
}

std::string UtcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    // The stamp is year, month, day, T, hour, minute and second in UTC, followed by Z.
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Keeps the unreadable file's bytes under a new name; false when no copy could be made.
bool KeepBadCopy(const std::string& path, const std::string& bytes, std::string& copyPath) {
    std::string base = path + ".bad-" + UtcStamp();
    for (int attempt = 0; attempt < 100; ++attempt) {
        copyPath = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // O_EXCL reserves the name, so two updates in the same second never share a copy; up to
        // 100 names (base, then -1 to -99) are tried before giving up.
        int fd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        ::close(fd);
        // The placeholder reserved the name; the copy replaces it atomically.
        if (WriteFileAtomically(copyPath, bytes, 0600) != 0) {
            ::unlink(copyPath.c_str());
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

const char* RootName(HiveId hive) {
    // Any id other than CurrentUser names the local machine.
    return hive == HiveId::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Accepts the short and long forms; *hive is left untouched when false is returned.
bool ParseRootName(std::string_view text, HiveId* hive) {
    if (reg::NamesEqual(text, "HKCU") || reg::NamesEqual(text, "HKEY_CURRENT_USER")) {
        *hive = HiveId::CurrentUser;
        return true;
    }
    if (reg::NamesEqual(text, "HKLM") || reg::NamesEqual(text, "HKEY_LOCAL_MACHINE")) {
        *hive = HiveId::LocalMachine;
        return true;
    }
    return false;
}

std::string ConfigHome() {
    return kv::ConfigHome();
}

std::string StoreDir() {
    return ConfigHome() + "/korvanta";
}

std::string HivePath(HiveId hive) {
    // For example, the current user's hive is the store folder's HKEY_CURRENT_USER.reg.
    return StoreDir() + "/" + RootName(hive) + ".reg";
}

LONG ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EFBIG:
        return ERROR_BADDB;
    default:
        return ERROR_WRITE_FAULT;
    }
}

void LoadHive(HiveId hive, reg::Hive& out, bool* clean) {
    // out is reset first, so that each failure leaves an empty hive rather than earlier contents.
    out = reg::Hive{};
    if (clean)
        *clean = true;
    const std::string path = HivePath(hive);
    std::string bytes;
    int err = ReadFileBounded(path, kMaxHiveBytes, bytes);
    // A missing file or folder is an empty hive and still clean.
    if (err == ENOENT || err == ENOTDIR)
        return;
    if (err != 0) {
        ReportOnce(path, "registry file " + path + " cannot be read (" +
                             std::string(std::strerror(err)) + "); using defaults");
        if (clean)
            *clean = false;
        return;
    }
    reg::ParseResult parsed = reg::ParseRegText(bytes);
    int foreign = 0;
    // Steps of another root are counted rather than applied, and they make the result unclean.
    reg::ApplyOps(out, parsed.ops, RootName(hive), &foreign);
    if (!parsed.clean || foreign > 0) {
        ReportOnce(path, DescribeParse(path, parsed, foreign));
        if (clean)
            *clean = false;
    }
}

const std::string& LastFailure() {
    return t_lastFailure;
}

LONG UpdateHive(HiveId hive, const HiveChange& change) {
    t_lastFailure.clear();
    if (int err = MakeDirectories(StoreDir())) {
        t_lastFailure = "cannot create the folder " + StoreDir() +
                        " for the registry files: " + std::strerror(err) + ConfigHomeOrigin();
        // A folder that cannot be created because of ENOENT is reported as access denied, not as a
        // missing key.
        return ErrorFromErrno(err == ENOENT ? EACCES : err);
    }
    const std::string path = HivePath(hive);
    // The store's folder is the lock: it exists, and the hive file itself is
    // replaced by every write, so a lock on it would not hold across writes.
    FileLock lock(StoreDir());
    if (!lock.locked()) {
        t_lastFailure = DescribeFileError("the store folder", StoreDir(), lock.error());
        return lock.error() == EACCES || lock.error() == EROFS ? ERROR_ACCESS_DENIED
                                                               : ERROR_LOCK_FAILED;
    }
    // Holding the lock, any temporary of ours is left over from a crash, and a
    // lock file of an earlier version is no longer used.
    RemoveStaleTemporaries(path);
    ::unlink((path + ".lock").c_str());

    std::string bytes;
    int err = ReadFileBounded(path, kMaxHiveBytes, bytes);
    // Any read failure other than a missing file stops the update with the file unchanged.
    if (err != 0 && err != ENOENT) {
        ReportOnce(path, "registry file " + path + " cannot be read (" +
                             std::string(std::strerror(err)) + "); not changing it");
        t_lastFailure = DescribeFileError("the registry file", path, err);
        return err == EFBIG ? ERROR_BADDB : ErrorFromErrno(err);
    }
    reg::Hive current;
    bool clean = true;
    reg::ParseResult parsed;
    if (err == 0) {
        parsed = reg::ParseRegText(bytes);
        int foreign = 0;
        reg::ApplyOps(current, parsed.ops, RootName(hive), &foreign);
        clean = parsed.clean && foreign == 0;
        if (!clean)
            ReportOnce(path, DescribeParse(path, parsed, foreign));
    }

    bool changed = false;
    LONG result = change(current, changed);
    // An error from the change, or no change at all, returns without writing.
    if (result != ERROR_SUCCESS || !changed)
        return result;

    // The rewrite holds only what was read, so unreadable parts and keys of other roots would be
    // lost; when no copy can be kept, nothing is written.
    if (!clean && !bytes.empty()) {
        std::string copyPath;
        if (!KeepBadCopy(path, bytes, copyPath)) {
            std::fprintf(stderr, "korvanta: no copy of %s could be kept; not changing it\n",
                         path.c_str());
            t_lastFailure =
                "no copy of the unreadable registry file " + path + " could be kept beside it";
            return ERROR_BADDB;
        }
        std::fprintf(stderr, "korvanta: kept the unreadable %s as %s\n", path.c_str(),
                     copyPath.c_str());
    }
    // The whole hive is written again with mode 0600, replacing the file atomically.
    if (int werr = WriteFileAtomically(path, reg::SerializeHive(RootName(hive), current), 0600)) {
        t_lastFailure = "writing the registry file " + path + " failed: " + std::strerror(werr);
        return ErrorFromErrno(werr);
    }
    return ERROR_SUCCESS;
}

void LoadView(HiveId hive, reg::Hive& out) {
    LoadHive(hive, out);
    if (hive != HiveId::CurrentUser)
        return;
    // Only the current user's view gets the autostart values, set on the Run key of a hive that is
    // never written back.
    std::vector<reg::Value> values = autostart::ListValues();
    reg::Key& run = out.CreateKey(autostart::kRunKeyPath);
    for (reg::Value& v : values)
        reg::SetValue(run, std::move(v));
}

} // namespace kv::regstore
