// The registry store: two hives (current user, local machine) kept as text
// files in the regedit export format under $XDG_CONFIG_HOME/korvanta/.
// The calls below keep the results and error cases the program relies on:
// a key that does not open, a value that is missing, a value longer than the
// caller's buffer (ERROR_MORE_DATA), exact value types and bytes.
// Every call re-reads the hive file; every change is a read-modify-write under
// an advisory lock that replaces the file atomically.
#pragma once

#include "platform/base/win_types.h"

namespace kv {

struct RegKeyHandle;
using HKEY = RegKeyHandle*;
using REGSAM = DWORD;

// Predefined roots. They are never closed and are valid in every call.
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// A call on a handle whose key was deleted since it was opened.
inline constexpr LONG ERROR_KEY_DELETED = 1018;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. A key
// HKEY_LOCAL_MACHINE\Software\X that is missing is opened as
// Software\WOW6432Node\X when that exists, as a 32-bit program on a 64-bit
// system of the original platform reads it.
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);

// Opens a key, creating it and its parents when missing. disposition may be null.
LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM access, void* security, HKEY* result, DWORD* disposition);

// Reads a value. type and data may be null. With data, *dataSize is the buffer
// size in; out it is the value's size. A value larger than the buffer gives
// ERROR_MORE_DATA and leaves the buffer untouched. A missing value gives
// ERROR_FILE_NOT_FOUND (and a size of 0 when no buffer was given). Without
// data, only the size (and type) is reported. A string type stored without
// its terminating NUL gets a NUL after the data where the buffer has room;
// the size reported does not count it.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);

// Writes a value with exactly these bytes and this type; a REG_SZ,
// REG_EXPAND_SZ or REG_MULTI_SZ whose data does not end in NUL is stored with
// one NUL added.
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);

// Deletes a value; ERROR_FILE_NOT_FOUND when it is missing.
LONG RegDeleteValueA(HKEY key, const char* valueName);

// Deletes a key and everything below it; ERROR_FILE_NOT_FOUND when it is missing.
// With a null or empty subKey, deletes the values and sub-keys of root itself.
// The autostart key's entries are left alone: that key always exists.
LONG RegDeleteTreeA(HKEY root, const char* subKey);

LONG RegCloseKey(HKEY key);

} // namespace kv
