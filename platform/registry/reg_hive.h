// The registry store's data model and its text form: keys with typed values,
// read from and written to the regedit export format. No file or system
// access here, so every rule of the format can be tested in memory.
//
// The text form:
//   Windows Registry Editor Version 5.00     (or REGEDIT4 on import)
//   [HKEY_CURRENT_USER\SOFTWARE\Korvanta]    a key, full path with its root
//   "name"=dword:0000000c                    a REG_DWORD of exactly 4 bytes
//   "name"="text"                            a REG_SZ: the text and one NUL
//   @="text"                                 the key's default (unnamed) value
//   "name"=hex:01,02                         REG_BINARY; hex(N): for type N
//   "name"=-   and  [-KEY]                   deletions (import only)
// Any value whose bytes the short forms cannot carry exactly is written as
// hex(N), so type and bytes always come back unchanged.
#pragma once

#include "platform/base/win_types.h"

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv::reg {

struct Value {
    std::string name; // "" is the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::string path; // below the root, segments joined by '\'; "" is the root
    // In the order they were first set. Change them only through SetValue,
    // DeleteValue and ClearValues, which keep the index in step.
    std::vector<Value> values;
    std::unordered_map<std::string, std::size_t> index; // lower-cased name -> position
};

// Case-insensitive (ASCII) comparisons, as key and value names are on the
// original platform; the stored spelling is kept.
bool NamesEqual(std::string_view a, std::string_view b);

// Splits on '\', drops empty segments and joins again: "a\\b\" -> "a\b".
std::string NormalizeKeyPath(std::string_view path);

// True when a key path or value name can be stored in the text form (no
// line breaks or NULs).
bool IsStorableName(std::string_view name);

// The value of one hexadecimal digit (either case), or -1.
int HexDigit(char c);

const Value* FindValue(const Key& key, std::string_view name);
void SetValue(Key& key, Value value);
bool DeleteValue(Key& key, std::string_view name);
void ClearValues(Key& key);

class Hive {
public:
    const Key* FindKey(std::string_view path) const;
    Key* FindKey(std::string_view path);
    // A key exists when it has a section or any key below it has one.
    bool KeyExists(std::string_view path) const;
    // Creates the key and its missing parents; created tells whether the key was new.
    Key& CreateKey(std::string_view path, bool* created = nullptr);
    // Removes the key and everything below it; false when nothing was there.
    bool DeleteTree(std::string_view path);
    // Removes every value of the key and every key below it, keeping the key.
    bool ClearTree(std::string_view path);
    // Names (stored spelling) of the keys directly below path.
    std::vector<std::string> SubKeyNames(std::string_view path) const;
    // The key and every key below it, parents first.
    std::vector<const Key*> Subtree(std::string_view path) const;
    std::vector<const Key*> AllKeys() const { return Subtree(""); }
    bool empty() const { return m_keys.empty(); }

private:
    static std::string SortKey(std::string_view normalizedPath);
    std::map<std::string, Key> m_keys;
};

// One step of a parsed file, in file order.
struct Op {
    enum Kind { AddKey, DeleteKey, SetValue, DeleteValue } kind = AddKey;
    std::string root; // the root name as written, e.g. HKEY_CURRENT_USER
    std::string path; // normalized, below the root
    Value value;      // SetValue: name, type, bytes; DeleteValue: name
};

struct ParseResult {
    std::vector<Op> ops; // everything that could be read
    bool clean = true;   // false when any part was unreadable
    int errorLine = 0;   // first unreadable line (1-based), 0 when clean
    std::string error;   // what was wrong there
    bool utf16 = false;  // the file was UTF-16LE (an export of the original platform)
};

// Parses a whole file (UTF-8 with or without BOM, or UTF-16LE with BOM).
// Bounded by the input; never throws on bad input.
ParseResult ParseRegText(std::string_view bytes);

// Applies parsed steps of one root to a hive. Steps of other roots are skipped
// and counted in *foreign (may be null).
void ApplyOps(Hive& hive, const std::vector<Op>& ops, std::string_view rootName,
              int* foreign = nullptr);

// The text of keys under rootName, with the version 5.00 header, UTF-8.
std::string SerializeKeys(std::string_view rootName, const std::vector<const Key*>& keys);
inline std::string SerializeHive(std::string_view rootName, const Hive& hive) {
    return SerializeKeys(rootName, hive.AllKeys());
}

// The single line (with continuations) for one value, without the newline.
std::string FormatValueLine(const Value& value);

} // namespace kv::reg
