// The registry store's data model: keys with typed values, found by name
// without regard to ASCII case. Read from and written to text by
// reg_text_parser and reg_text_writer.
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

} // namespace kv::reg
