/*
 * Reads and writes the Run key's values as desktop-entry files in the autostart folder. EntryNames
 * and FindEntry match a value name to a file name, preferring the exact spelling over a
 * case-insensitive match. QueryValue reads the file with a size bound and turns its text into a
 * value. SetValue builds the text and replaces the file atomically, and DeleteValue unlinks it.
 * ListValues lists the folder and queries each name it finds.
 */
#include "platform/shell/autostart.h"

#include "platform/files/atomic_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "platform/shell/autostart_entry.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::autostart {

namespace {

constexpr std::string_view kSuffix = ".desktop";
constexpr std::size_t kMaxEntryBytes = 1u << 20;

bool IsFileName(std::string_view name) {
    // The name must fit one path component once the suffix is added: 255 minus 8 leaves at most
    // 247 bytes, and it must also pass reg::IsStorableName.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && reg::IsStorableName(name) &&
           name.size() + kSuffix.size() <= 255;
}

// Value names of the entries present, as their file names spell them.
std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    DIR* d = ::opendir(AutostartDir().c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view file(e->d_name);
        // Only names longer than the suffix and ending in it count, so a file named just
        // ".desktop" gives no entry, since its value name would be empty.
        if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix)
            continue;
        if (file[0] == '.' && file.find(".tmp-") != std::string_view::npos)
            continue; // a temporary of an atomic write
        names.emplace_back(file.substr(0, file.size() - kSuffix.size()));
    }
    ::closedir(d);
    return names;
}

// The stored spelling of name, when an entry of that name exists.
bool FindEntry(std::string_view name, std::string& stored) {
    // The exact spelling is tried first, so when two files differ only in case the one spelled
    // like the request wins. The second pass falls back to NamesEqual, and each pass lists the
    // folder anew.
    for (std::string& n : EntryNames()) {
        if (n == name) {
            stored = n;
            return true;
        }
    }
    for (std::string& n : EntryNames()) {
        if (reg::NamesEqual(n, name)) {
            stored = n;
            return true;
        }
    }
    return false;
}

std::string EntryPath(std::string_view storedName) {
    return AutostartDir() + "/" + std::string(storedName) + std::string(kSuffix);
}

} // namespace

bool IsRunKey(std::string_view path) {
    return reg::NamesEqual(path, kRunKeyPath);
}

bool IsRunKeyOrParent(std::string_view path) {
    std::string_view run = kRunKeyPath;
    if (path.empty())
        return true;
    if (path.size() > run.size() || !reg::NamesEqual(path, run.substr(0, path.size())))
        return false;
    return path.size() == run.size() || run[path.size()] == '\\';
}

std::string AutostartDir() {
    return regstore::ConfigHome() + "/autostart";
}

LONG QueryValue(std::string_view name, reg::Value& out) {
    std::string stored;
    if (!IsFileName(name) || !FindEntry(name, stored))
        return ERROR_FILE_NOT_FOUND;
    std::string text;
    int err = ReadFileBounded(EntryPath(stored), kMaxEntryBytes, text);
    // Only a vanished file means no value. Any other read error gives the value of empty text,
    // which ValueOfDesktopEntry turns into a REG_SZ holding a single NUL.
    if (err == ENOENT)
        return ERROR_FILE_NOT_FOUND;
    // A present file that cannot be read still counts as a present value.
    out = ValueOfDesktopEntry(stored, err == 0 ? std::string_view(text) : std::string_view());
    return ERROR_SUCCESS;
}

LONG SetValue(const reg::Value& value) {
    if (!IsFileName(value.name))
        return ERROR_INVALID_PARAMETER;
    // ENOENT while creating the folder is reported as access denied, so it is not read as a
    // missing value.
    if (int err = MakeDirectories(AutostartDir()))
        return regstore::ErrorFromErrno(err == ENOENT ? EACCES : err);
    std::string stored;
    // An existing entry keeps its stored spelling, so setting "myapp" over MyApp.desktop rewrites
    // that file instead of adding a second one.
    if (FindEntry(value.name, stored)) {
        // Writing what an entry already stands for leaves it alone, so an export
        // imported again does not rewrite other programs' entries.
        reg::Value current;
        if (QueryValue(stored, current) == ERROR_SUCCESS && current.type == value.type &&
            current.data == value.data)
            return ERROR_SUCCESS;
    } else {
        stored = value.name;
    }
    // The probe lets BuildDesktopEntry choose, among several readings of a quoted command, the one
    // whose program file is executable right now.
    auto isProgram = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
    int err =
        WriteFileAtomically(EntryPath(stored), BuildDesktopEntry(stored, value, isProgram), 0644);
    return regstore::ErrorFromErrno(err);
}

LONG DeleteValue(std::string_view name) {
    std::string stored;
    if (!IsFileName(name) || !FindEntry(name, stored))
        return ERROR_FILE_NOT_FOUND;
    if (::unlink(EntryPath(stored).c_str()) != 0)
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : regstore::ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

std::vector<reg::Value> ListValues() {
    std::vector<reg::Value> values;
    for (const std::string& name : EntryNames()) {
        reg::Value v;
        // A name whose file disappears between listing and querying is left out of the result.
        if (QueryValue(name, v) == ERROR_SUCCESS)
            values.push_back(std::move(v));
    }
    return values;
}

} // namespace kv::autostart
