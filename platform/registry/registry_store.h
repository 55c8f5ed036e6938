// The files behind the registry calls: where each hive lives, how it is read
// (bad files give what could be read and one message) and how a change is
// written (read-modify-write under a lock, atomic replace, a copy of a bad
// file kept before it is replaced). Used by registry.cpp and korvanta-reg.
#pragma once

#include "platform/registry/reg_hive.h"

#include <functional>
#include <string>
#include <string_view>

namespace kv::regstore {

enum class HiveId { CurrentUser, LocalMachine };

const char* RootName(HiveId hive);
// Accepts HKCU / HKEY_CURRENT_USER and HKLM / HKEY_LOCAL_MACHINE, any case.
bool ParseRootName(std::string_view text, HiveId* hive);

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not an absolute path.
std::string ConfigHome();
// ConfigHome()/korvanta
std::string StoreDir();
std::string HivePath(HiveId hive);

// Largest hive file that is read; a larger one counts as unreadable.
inline constexpr std::size_t kMaxHiveBytes = 64u << 20;
// Largest value that is stored.
inline constexpr std::size_t kMaxValueBytes = 4u << 20;

// Reads the hive; a missing file is an empty hive. An unreadable or partly
// readable file gives what could be read and one message on standard error
// per process. *clean (may be null) tells whether the whole file was read.
void LoadHive(HiveId hive, reg::Hive& out, bool* clean = nullptr);

// Applies change to the current hive under the lock and writes the result
// when change set changed. A hive file that was only partly readable is kept
// as NAME.reg.bad-<UTC time> before it is replaced; when that copy cannot be
// made the change is refused with ERROR_BADDB. Returns change's result or the
// error of reading, locking or writing.
using HiveChange = std::function<LONG(reg::Hive& hive, bool& changed)>;
LONG UpdateHive(HiveId hive, const HiveChange& change);

// Maps an errno value of a failed file operation to a registry error code.
LONG ErrorFromErrno(int err);

// What the last UpdateHive of this thread failed on, naming the file or folder
// and the cause, for a tool to print beside the error code; empty when it
// succeeded or refused for a reason of its own change.
const std::string& LastFailure();

// The whole hive as the registry calls see it: with the autostart key's values
// (held as desktop entries) filled in where it falls inside. For listing and export.
void LoadView(HiveId hive, reg::Hive& out);

} // namespace kv::regstore
