/*
 * Implements the registry calls over the hive files that regstore loads and updates. A handle is a
 * heap object holding a hive id, a normalized path and an access mask, and it is registered in a
 * set so that closed or unknown pointers are refused. The two roots are static handles with an
 * empty path. Reads load the whole hive on each call. Writes go through regstore::UpdateHive with
 * a lambda that rechecks the key under the lock and sets changed only when the hive differs.
 * Values of the current user's Run key go to the autostart module instead of the hive, and that
 * key and its parents count as always existing.
 */
#include "platform/registry/registry.h"

#include "platform/registry/registry_store.h"
#include "platform/shell/autostart.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace kv {

// A handle names a hive and a path; the key itself is looked up on every call,
// so a key deleted under an open handle makes later calls fail.
struct RegKeyHandle {
    // path is normalized and relative to the hive's root, with an empty path meaning the root
    // itself; after a WOW6432Node fallback it names the node path.
    regstore::HiveId hive;
    std::string path;
    // Checked only by the value calls; open and create do not compare it with the parent's access.
    REGSAM access;
};

namespace {

// Both roots have an empty path and full access and are never in g_handles, so closing them
// succeeds without a delete.
RegKeyHandle g_currentUser{regstore::HiveId::CurrentUser, "", KEY_ALL_ACCESS};
RegKeyHandle g_localMachine{regstore::HiveId::LocalMachine, "", KEY_ALL_ACCESS};

// Holds every handle from NewHandle until RegCloseKey; IsValid and RegCloseKey consult it under
// the mutex, so a stale pointer gives ERROR_INVALID_HANDLE instead of being dereferenced.
std::mutex g_handlesMutex;
std::unordered_set<RegKeyHandle*> g_handles;

bool IsPredefined(HKEY key) {
    return key == &g_currentUser || key == &g_localMachine;
}

bool IsValid(HKEY key) {
    if (!key)
        return false;
    if (IsPredefined(key))
        return true;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return g_handles.count(key) != 0;
}

HKEY NewHandle(regstore::HiveId hive, std::string path, REGSAM access) {
    auto* handle = new RegKeyHandle{hive, std::move(path), access};
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    g_handles.insert(handle);
    return handle;
}

// A null subKey counts as empty. For example, base "Software\A" with "B" gives "Software\A\B", an
// empty sub gives base, and the root's empty base gives the normalized subKey alone.
std::string Join(const std::string& base, const char* subKey) {
    std::string sub = reg::NormalizeKeyPath(subKey ? subKey : "");
    if (base.empty())
        return sub;
    return sub.empty() ? base : base + "\\" + sub;
}

bool IsAutostart(const RegKeyHandle& key) {
    return key.hive == regstore::HiveId::CurrentUser && autostart::IsRunKey(key.path);
}

// The autostart key and its parents always exist, whatever the hive file holds.
bool AlwaysExists(regstore::HiveId hive, const std::string& path) {
    return path.empty() ||
           (hive == regstore::HiveId::CurrentUser && autostart::IsRunKeyOrParent(path));
}

// The root and the autostart chain answer without reading the file; any other path reloads the
// hive, so keys made or deleted by other processes are seen.
bool KeyExists(regstore::HiveId hive, const std::string& path) {
    if (AlwaysExists(hive, path))
        return true;
    reg::Hive h;
    regstore::LoadHive(hive, h);
    return h.KeyExists(path);
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A 32-bit program on a 64-bit system reads HKEY_LOCAL_MACHINE\Software\X
// through Software\WOW6432Node\X, so an export of such a machine may hold a
// key only there. The path that node gives for path, or "" when none.
std::string Wow6432Path(regstore::HiveId hive, const std::string& path) {
    constexpr std::string_view kSoftware = "Software";
    constexpr std::string_view kNode = "WOW6432Node";
    // Only a local-machine path whose first component is "Software" and which has more after the
    // backslash qualifies; "Software" alone or "SoftwareX" give "".
    if (hive != regstore::HiveId::LocalMachine || path.size() <= kSoftware.size() ||
        !reg::NamesEqual(std::string_view(path).substr(0, kSoftware.size()), kSoftware) ||
        path[kSoftware.size()] != '\\')
        return {};
    const std::string_view rest = std::string_view(path).substr(kSoftware.size() + 1);
    // A path already inside WOW6432Node gives "", so the node is never doubled; with no further
    // backslash, find gives npos and the whole rest is compared.
    if (reg::NamesEqual(rest.substr(0, rest.find('\\')), kNode))
        return {};
    // For example, "Software\Acme\X" gives "Software\WOW6432Node\Acme\X", keeping the caller's
    // spelling of "Software".
    return path.substr(0, kSoftware.size()) + "\\" + std::string(kNode) + "\\" + std::string(rest);
}

} // namespace

HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

// *result is cleared first so that every failure leaves it null. An unstorable path is reported as
// a missing key. After the fallback, the handle names the node path, so later writes through it
// also go there.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!IsValid(root))
        return ERROR_INVALID_HANDLE;
    std::string path = Join(root->path, subKey);
    if (!reg::IsStorableName(path))
        return ERROR_FILE_NOT_FOUND;
    if (!KeyExists(root->hive, path)) {
        std::string node = Wow6432Path(root->hive, path);
        if (node.empty() || !KeyExists(root->hive, node))
            return ERROR_FILE_NOT_FOUND;
        path = std::move(node);
    }
    *result = NewHandle(root->hive, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD /*reserved*/, char* /*keyClass*/,
                     DWORD /*options*/, REGSAM access, void* /*security*/, HKEY* result,
                     DWORD* disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!IsValid(root))
        return ERROR_INVALID_HANDLE;
    std::string path = Join(root->path, subKey);
    if (!reg::IsStorableName(path))
        return ERROR_INVALID_PARAMETER;
    bool created = false;
    // The root and the Run chain skip the update entirely, so nothing is written and the
    // disposition says the key already existed.
    if (!AlwaysExists(root->hive, path)) {
        LONG rc = regstore::UpdateHive(root->hive, [&](reg::Hive& hive, bool& changed) {
            // The parent handle's key is rechecked under the lock: if another caller deleted it
            // since it was opened, nothing is created.
            if (!root->path.empty() && !hive.KeyExists(root->path) &&
                !AlwaysExists(root->hive, root->path))
                return ERROR_KEY_DELETED;
            hive.CreateKey(path, &created);
            // A key that already exists leaves changed false, so the file is not rewritten.
            changed = created;
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(root->hive, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
    if (!IsValid(key))
        return ERROR_INVALID_HANDLE;
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    // The order of the checks decides the error: a bad handle comes first, then data without a
    // size, then a missing query right.
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string_view name = valueName ? valueName : "";
    reg::Value value;
    if (IsAutostart(*key)) {
        if (LONG rc = autostart::QueryValue(name, value); rc != ERROR_SUCCESS) {
            // A size query for a missing autostart value also answers 0, as a missing hive value
            // does.
            if (rc == ERROR_FILE_NOT_FOUND && !data && dataSize)
                *dataSize = 0;
            return rc;
        }
    } else {
        reg::Hive hive;
        regstore::LoadHive(key->hive, hive);
        // A deleted key is told apart from a missing value, since an open handle outlives its key.
        if (!AlwaysExists(key->hive, key->path) && !hive.KeyExists(key->path))
            return ERROR_KEY_DELETED;
        const reg::Key* k = hive.FindKey(key->path);
        const reg::Value* v = k ? reg::FindValue(*k, name) : nullptr;
        if (!v) {
            if (!data && dataSize)
                *dataSize = 0; // a size query of a missing value answers 0
            return ERROR_FILE_NOT_FOUND;
        }
        value = *v;
    }
    if (type)
        *type = value.type;
    const auto size = static_cast<DWORD>(value.data.size());
    if (data) {
        // For example, "ab" stored without NUL (2 bytes): a 1-byte buffer gives ERROR_MORE_DATA
        // and size 2, a 2-byte buffer gets "ab" with no NUL, and a 3-byte buffer gets "ab\0" with
        // size 2 reported.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size)
            std::memcpy(data, value.data.data(), size);
        // A string stored without its terminating NUL gets one where the
        // buffer has room; the size reported stays the stored one.
        if (IsStringType(value.type) && size > 0 && value.data.back() != 0 && *dataSize > size)
            data[size] = 0;
    }
    if (dataSize)
        *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD dataSize) {
    if (!IsValid(key))
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // A null data pointer is accepted only with a size of 0, which stores empty data; no NUL is
    // added to empty data.
    if ((!data && dataSize) || dataSize > regstore::kMaxValueBytes)
        return ERROR_INVALID_PARAMETER;
    reg::Value value;
    value.name = valueName ? valueName : "";
    if (!reg::IsStorableName(value.name))
        return ERROR_INVALID_PARAMETER;
    value.type = type;
    if (dataSize)
        value.data.assign(data, data + dataSize);
    // A string set without its terminating NUL is stored with one, so that
    // every reader finds the text ended.
    if (IsStringType(type) && !value.data.empty() && value.data.back() != 0)
        value.data.push_back(0);
    if (IsAutostart(*key))
        return autostart::SetValue(value);
    // changed is always true, so every successful set rewrites the file, even when the value is
    // the same.
    return regstore::UpdateHive(key->hive, [&](reg::Hive& hive, bool& changed) {
        if (!AlwaysExists(key->hive, key->path) && !hive.KeyExists(key->path))
            return ERROR_KEY_DELETED;
        // CreateKey covers keys that always exist but may be absent from the file, such as the
        // root or a Run parent.
        reg::SetValue(hive.CreateKey(key->path), std::move(value));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
    if (!IsValid(key))
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = valueName ? valueName : "";
    if (IsAutostart(*key))
        return autostart::DeleteValue(name);
    // Look first without the lock, so that deleting a missing value writes nothing.
    reg::Hive current;
    regstore::LoadHive(key->hive, current);
    if (!AlwaysExists(key->hive, key->path) && !current.KeyExists(key->path))
        return ERROR_KEY_DELETED;
    const reg::Key* k = current.FindKey(key->path);
    if (!k || !reg::FindValue(*k, name))
        return ERROR_FILE_NOT_FOUND;
    // The value may have vanished since the unlocked look, so it is checked again under the lock.
    return regstore::UpdateHive(key->hive, [&](reg::Hive& hive, bool& changed) {
        reg::Key* found = hive.FindKey(key->path);
        if (!found || !reg::DeleteValue(*found, name))
            return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteTreeA(HKEY root, const char* subKey) {
    if (!IsValid(root))
        return ERROR_INVALID_HANDLE;
    std::string path = Join(root->path, subKey);
    // With no subKey, the handle's own key is emptied instead of removed. A missing key there
    // means the handle is stale (ERROR_KEY_DELETED); a missing subKey is ERROR_FILE_NOT_FOUND,
    // except on always-existing paths, which succeed even when nothing was deleted.
    bool whole = !subKey || !*subKey;
    bool always = AlwaysExists(root->hive, path);
    LONG rc = regstore::UpdateHive(root->hive, [&](reg::Hive& hive, bool& changed) {
        if (whole) {
            if (!always && !hive.KeyExists(path))
                return ERROR_KEY_DELETED;
            // When nothing was removed, changed stays false and UpdateHive writes nothing.
            changed = hive.ClearTree(path);
        } else {
            changed = hive.DeleteTree(path);
            if (!changed && !always)
                return ERROR_FILE_NOT_FOUND;
        }
        return ERROR_SUCCESS;
    });
    return rc;
}

LONG RegCloseKey(HKEY key) {
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (IsPredefined(key))
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        // The handle is removed from the set before it is freed, so a second close finds nothing
        // and returns ERROR_INVALID_HANDLE instead of deleting twice.
        if (g_handles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

} // namespace kv
