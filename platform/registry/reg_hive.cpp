/*
 * Keeps a registry hive in memory as a map of keys ordered by a case-folded sort key, and reads
 * and writes it as .reg text. ParseRegText turns a file's bytes into a list of Ops (add or delete
 * a key, set or delete a value) without touching any hive. ApplyOps then plays the Ops for one
 * root name into a Hive, creating parent keys on the way. Going the other way, Subtree lists a key
 * and its descendants in sort order, and SerializeKeys writes them as a version 5.00 file. Each
 * Key holds its values in insertion order plus an index from lowered name to position, which
 * SetValue, DeleteValue and FindValue keep in step.
 */
#include "platform/registry/reg_hive.h"
#include "platform/base/text_encoding.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdio>

namespace kv::reg {

namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// Folds only A to Z, so bytes of multibyte UTF-8 characters compare exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Also strips '\r', so lines of a CRLF file read like LF ones.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// True when the first line that is not blank is the REGEDIT4 header.
bool IsRegedit4(std::string_view bytes) {
    // Only a prefix is compared here; ParseRegText checks the whole header line later.
    const auto start = bytes.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && bytes.substr(start, kHeader4.size()) == kHeader4;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The text a REG_SZ short form would carry, when the bytes are exactly that
// text followed by one NUL and the text fits on one line of a UTF-8 file.
bool ShortStringForm(const std::vector<BYTE>& data, std::string_view& text) {
    // An empty vector, or one without a final NUL, goes out as hex. For example, {'a','b',0} gives
    // "ab", while {'a',0,'b',0} fails below on the inner NUL.
    if (data.empty() || data.back() != 0)
        return false;
    text = std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1);
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false; // NUL, line breaks and other controls go as hex
    }
    return IsValidUtf8(text);
}

// Escapes exactly what ReadQuoted undoes: a"b\c becomes "a\"b\\c".
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Reads a quoted string at the start of s (s[0] == '"'); rest receives what follows.
bool ReadQuoted(std::string_view s, std::string& out, std::string_view& rest) {
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        // A backslash as the very last character is not an escape and is kept below.
        if (c == '\\' && i + 1 < s.size()) {
            char next = s[i + 1];
            if (next == '\\' || next == '"') {
                out += next;
                ++i;
                continue;
            }
            out += c; // any other backslash stands for itself
            continue;
        }
        if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        }
        out += c;
    }
    // No closing quote; rest is left untouched.
    return false;
}

// Parses "xx,xx,..." into out; false on anything else.
bool ParseHexList(std::string_view s, std::vector<BYTE>& out) {
    // Each item is one or two hex digits, so "a,0f" gives {0x0a,0x0f}, while "abc" reads 0xab and
    // then fails at "c", which is not a comma. A blank list is valid and adds nothing. Bytes
    // pushed before a failure stay in out.
    s = TrimLeft(TrimRight(s));
    if (s.empty())
        return true;
    while (true) {
        s = TrimLeft(s);
        int hi = s.empty() ? -1 : HexDigit(s[0]);
        if (hi < 0)
            return false;
        int value = hi;
        std::size_t used = 1;
        if (s.size() > 1 && HexDigit(s[1]) >= 0) {
            value = hi * 16 + HexDigit(s[1]);
            used = 2;
        }
        out.push_back(static_cast<BYTE>(value));
        s = TrimLeft(s.substr(used));
        if (s.empty())
            return true;
        if (s[0] != ',')
            return false;
        s.remove_prefix(1);
        if (TrimLeft(s).empty())
            return true; // a trailing comma is harmless
    }
}

// Splits on '\n' only, leaving any '\r' for TrimRight. No entry follows a final newline, so "a\n"
// gives one line and "a\n\nb" gives three, the middle one empty.
struct Lines {
    std::vector<std::string_view> lines;
    explicit Lines(std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            auto nl = text.find('\n', start);
            if (nl == std::string_view::npos) {
                if (start < text.size())
                    lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
    }
};

} // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Joins the non-empty segments with single backslashes: "\a\\b\" becomes "a\b". Empty input, or
// input of backslashes alone, gives "", which means the root.
std::string NormalizeKeyPath(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        auto next = path.find('\\', i);
        if (next == std::string_view::npos)
            next = path.size();
        if (next > i) {
            if (!out.empty())
                out += '\\';
            out.append(path.substr(i, next - i));
        }
        i = next + 1;
    }
    return out;
}

// A name with a line break or NUL could not be written back on one quoted line.
bool IsStorableName(std::string_view name) {
    return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// Lookups go through the index so that a key with very many values (a large
// or hostile file) still loads in linear time.
const Value* FindValue(const Key& key, std::string_view name) {
    auto it = key.index.find(Lowered(name));
    return it == key.index.end() ? nullptr : &key.values[it->second];
}

void SetValue(Key& key, Value value) {
    std::string lowered = Lowered(value.name);
    auto it = key.index.find(lowered);
    if (it != key.index.end()) {
        Value& v = key.values[it->second];
        // Its position in the list stays as well.
        v.type = value.type; // the stored spelling of the name stays
        v.data = std::move(value.data);
        return;
    }
    // A new value's index is the position it is about to take at the end of the list.
    key.index.emplace(std::move(lowered), key.values.size());
    key.values.push_back(std::move(value));
}

bool DeleteValue(Key& key, std::string_view name) {
    auto it = key.index.find(Lowered(name));
    if (it == key.index.end())
        return false;
    std::size_t pos = it->second;
    key.index.erase(it);
    // Values after the erased one shift down by one, so every index entry above pos is lowered to
    // match; each delete is linear in the number of values.
    key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(pos));
    for (auto& entry : key.index)
        if (entry.second > pos)
            --entry.second;
    return true;
}

void ClearValues(Key& key) {
    key.values.clear();
    key.index.clear();
}

std::string Hive::SortKey(std::string_view normalizedPath) {
    // '\1' sorts below every printable character, so a key's children follow it directly.
    std::string key = Lowered(normalizedPath);
    // Example: "Software\App" becomes "software\1app". Its child "software\1app\1x" sorts before
    // the sibling "software\1app2", since '\1' < '2', so a key and its whole subtree form one run
    // in m_keys.
    std::replace(key.begin(), key.end(), '\\', '\1');
    return key;
}

const Key* Hive::FindKey(std::string_view path) const {
    auto it = m_keys.find(SortKey(NormalizeKeyPath(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

Key* Hive::FindKey(std::string_view path) {
    auto it = m_keys.find(SortKey(NormalizeKeyPath(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

bool Hive::KeyExists(std::string_view path) const {
    std::string norm = NormalizeKeyPath(path);
    if (norm.empty())
        return true; // the root always exists
    std::string sort = SortKey(norm);
    auto it = m_keys.lower_bound(sort);
    if (it == m_keys.end())
        return false;
    // A key also exists when only its descendants are stored: with just "a\b\c" present,
    // lower_bound for "a\1b" finds "a\1b\1c", whose prefix "a\1b\1" matches.
    return it->first == sort || it->first.compare(0, sort.size() + 1, sort + '\1') == 0;
}

Key& Hive::CreateKey(std::string_view path, bool* created) {
    std::string norm = NormalizeKeyPath(path);
    // Decided before anything is added, so a key known only through its descendants counts as
    // created.
    if (created)
        *created = !KeyExists(norm);
    // Every parent gets its own section, as an export of the original lists them.
    std::size_t pos = 0;
    while (true) {
        auto next = norm.find('\\', pos);
        // For "a\b\c" the prefixes are "a", "a\b" and "a\b\c"; with next at npos the whole string
        // is taken. An empty path stores one entry with an empty path under the empty sort key.
        std::string prefix = norm.substr(0, next);
        std::string sort = SortKey(prefix);
        if (m_keys.find(sort) == m_keys.end())
            m_keys.emplace(sort, Key{prefix, {}, {}});
        // Found again because the emplace above may have been skipped.
        if (next == std::string::npos)
            return m_keys.find(sort)->second;
        pos = next + 1;
    }
}

bool Hive::DeleteTree(std::string_view path) {
    std::string sort = SortKey(NormalizeKeyPath(path));
    // An empty path clears the whole hive and reports whether anything was there.
    if (sort.empty()) {
        bool any = !m_keys.empty();
        m_keys.clear();
        return any;
    }
    bool any = false;
    auto it = m_keys.lower_bound(sort);
    // The subtree is one contiguous run from lower_bound, so the loop ends at the first key
    // outside it.
    while (it != m_keys.end() &&
           (it->first == sort || it->first.compare(0, sort.size() + 1, sort + '\1') == 0)) {
        it = m_keys.erase(it);
        any = true;
    }
    return any;
}

bool Hive::ClearTree(std::string_view path) {
    std::string norm = NormalizeKeyPath(path);
    // A key existing only through descendants has no entry of its own, so afterwards nothing of it
    // remains.
    if (!KeyExists(norm))
        return false;
    std::string sort = SortKey(norm);
    // At the root the prefix is empty and matches every key, so only the entry under the empty
    // sort key survives, with its values cleared.
    std::string childPrefix = sort.empty() ? "" : sort + '\1';
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        if (it->first == sort) {
            ClearValues(it->second);
            ++it;
        } else if (it->first.compare(0, childPrefix.size(), childPrefix) == 0) {
            it = m_keys.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

// Example: with "a\b", "a\b\x" and "a\c\y" stored, SubKeyNames("a") gives "b" and "c"; "c" appears
// although only its child is stored. Names keep the spelling of the stored paths.
std::vector<std::string> Hive::SubKeyNames(std::string_view path) const {
    std::string norm = NormalizeKeyPath(path);
    std::string prefix = norm.empty() ? "" : SortKey(norm) + '\1';
    std::vector<std::string> names;
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        // The child's name is the next segment; parents are listed before children,
        // but a child may exist only through its own descendants.
        std::string_view rest =
            std::string_view(it->second.path).substr(norm.empty() ? 0 : norm.size() + 1);
        std::string name(rest.substr(0, rest.find('\\')));
        // Descendants of one child are contiguous, so comparing with the last name is enough to
        // drop repeats.
        if (names.empty() || !NamesEqual(names.back(), name))
            names.push_back(name);
    }
    return names;
}

// For the root every key is returned. Otherwise the result is the key itself if stored, then its
// descendants, parents before children, which is the order SerializeKeys writes them.
std::vector<const Key*> Hive::Subtree(std::string_view path) const {
    std::string sort = SortKey(NormalizeKeyPath(path));
    std::vector<const Key*> out;
    for (auto it = m_keys.lower_bound(sort); it != m_keys.end(); ++it) {
        if (!sort.empty() && it->first != sort &&
            it->first.compare(0, sort.size() + 1, sort + '\1') != 0)
            break;
        out.push_back(&it->second);
    }
    return out;
}

std::string FormatValueLine(const Value& value) {
    // The unnamed default value is written as @.
    std::string line = value.name.empty() ? "@" : Quote(value.name);
    line += '=';
    std::string_view text;
    if (value.type == REG_SZ && ShortStringForm(value.data, text)) {
        line += Quote(text);
        return line;
    }
    // Only 4-byte data gets the dword: form. The bytes are little-endian, so {0x78,0x56,0x34,0x12}
    // prints dword:12345678; other sizes fall through to hex.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        unsigned v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                     (static_cast<unsigned>(value.data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        line += buf;
        return line;
    }
    // REG_BINARY is plain hex:; every other type carries its number in hex in parentheses.
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
        line += buf;
    }
    // String types in hex form are UTF-16LE, as regedit reads them.
    std::string wide;
    if (IsStringType(value.type))
        wide = Utf8ToUtf16Le(
            std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    const auto* bytes =
        IsStringType(value.type) ? reinterpret_cast<const BYTE*>(wide.data()) : value.data.data();
    const std::size_t size = IsStringType(value.type) ? wide.size() : value.data.size();
    // Long data continues on indented lines ending in a backslash, as regedit writes it.
    std::size_t column = line.size();
    for (std::size_t i = 0; i < size; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        line += buf;
        column += 2;
        if (i + 1 < size) {
            line += ',';
            ++column;
            if (column >= 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
    return line;
}

// Writes each key as [rootName\path], or [rootName] for an empty path, then its values in stored
// order and a blank line, all with '\n' line ends.
std::string SerializeKeys(std::string_view rootName, const std::vector<const Key*>& keys) {
    std::string out(kHeader5);
    out += "\n\n";
    for (const Key* key : keys) {
        out += '[';
        out += rootName;
        if (!key->path.empty()) {
            out += '\\';
            out += key->path;
        }
        out += "]\n";
        for (const Value& v : key->values) {
            out += FormatValueLine(v);
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

ParseResult ParseRegText(std::string_view bytes) {
    ParseResult result;
    // Only the first error is kept. Parsing goes on past bad lines, so ops from good lines are
    // still returned with clean false.
    auto fail = [&](int line, const std::string& why) {
        if (result.clean) {
            result.clean = false;
            result.errorLine = line;
            result.error = why;
        }
    };

    std::string decoded;
    std::string_view text = bytes;
    // A REGEDIT4 file is single-byte text of the Windows-1252 code page, unless
    // it is valid UTF-8 as a whole (or says so with a byte-order mark).
    bool from1252 = false;
    // The bytes FF FE mark UTF-16LE; the whole file becomes UTF-8 before lines are split. An odd
    // last byte is recorded as an error and dropped.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        result.utf16 = true;
        std::string_view body = bytes.substr(2);
        if (body.size() % 2 != 0) {
            fail(0, "UTF-16 text cut in the middle of a character");
            body.remove_suffix(1);
        }
        decoded = Utf16LeToUtf8(body);
        text = decoded;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    } else if (IsRegedit4(bytes) && !IsValidUtf8(bytes)) {
        from1252 = true;
        decoded = Windows1252ToUtf8(bytes);
        text = decoded;
    }

    Lines lines(text);
    std::size_t n = lines.lines.size();
    std::size_t i = 0;
    while (i < n && TrimRight(lines.lines[i]).empty())
        ++i;
    if (i == n) {
        fail(0, "empty file");
        return result;
    }
    // The header must be the first non-blank line and match exactly once trailing blanks are
    // trimmed.
    std::string_view header = TrimRight(lines.lines[i]);
    if (header != kHeader5 && header != kHeader4) {
        fail(static_cast<int>(i + 1), "not a registry file (unknown header)");
        return result;
    }
    const bool version5 = header == kHeader5;
    ++i;

    bool inKey = false; // false after a bad or deleted key: its values are skipped
    std::string root, path;
    for (; i < n; ++i) {
        int lineNo = static_cast<int>(i + 1);
        std::string_view line = TrimLeft(TrimRight(lines.lines[i]));
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            inKey = false;
            // The last ']' closes the name, so brackets inside a key name are kept; only blanks
            // may follow it.
            auto close = line.rfind(']');
            if (close == std::string_view::npos || TrimLeft(line.substr(close + 1)).size() > 0) {
                fail(lineNo, "key line without a closing bracket");
                continue;
            }
            std::string_view full = line.substr(1, close - 1);
            // "[-root\path]" gives a DeleteKey op. After it, value lines fail as outside a key
            // until the next key line.
            bool remove = !full.empty() && full[0] == '-';
            if (remove)
                full.remove_prefix(1);
            auto slash = full.find('\\');
            // The root is everything before the first backslash: "HKEY_CURRENT_USER\Software\App"
            // gives that root and the path "Software\App". Roots are matched only later, in
            // ApplyOps.
            std::string_view rootPart = full.substr(0, slash);
            if (rootPart.empty()) {
                fail(lineNo, "key without a root");
                continue;
            }
            root = std::string(rootPart);
            path = slash == std::string_view::npos ? "" : NormalizeKeyPath(full.substr(slash + 1));
            Op op;
            op.kind = remove ? Op::DeleteKey : Op::AddKey;
            op.root = root;
            op.path = path;
            result.ops.push_back(std::move(op));
            inKey = !remove;
            continue;
        }
        if (!inKey) {
            fail(lineNo, "value outside a key");
            continue;
        }

        Value value;
        std::string_view rest;
        // '@' is the default value, whose name stays empty.
        if (line[0] == '@') {
            rest = line.substr(1);
        } else if (line[0] == '"') {
            if (!ReadQuoted(line, value.name, rest)) {
                fail(lineNo, "value name without closing quote");
                continue;
            }
        } else {
            fail(lineNo, "unreadable line");
            continue;
        }
        rest = TrimLeft(rest);
        if (rest.empty() || rest[0] != '=') {
            fail(lineNo, "value without '='");
            continue;
        }
        rest = TrimLeft(rest.substr(1));

        Op op;
        op.root = root;
        op.path = path;
        // A line of the form "name"=- deletes the value.
        if (rest == "-") {
            op.kind = Op::DeleteValue;
            op.value = std::move(value);
            result.ops.push_back(std::move(op));
            continue;
        }
        op.kind = Op::SetValue;
        if (!rest.empty() && rest[0] == '"') {
            std::string s;
            std::string_view after;
            // The quoted string must be all that follows '='.
            if (!ReadQuoted(rest, s, after) || !TrimLeft(after).empty()) {
                fail(lineNo, "string value without closing quote");
                continue;
            }
            value.type = REG_SZ;
            value.data.assign(s.begin(), s.end());
            value.data.push_back(0);
        } else if (rest.substr(0, 6) == "dword:") {
            std::string_view digits = rest.substr(6);
            // One to eight hex digits, so "dword:1" is 1 and the result fits in 32 bits.
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return HexDigit(c) >= 0; })) {
                fail(lineNo, "bad dword value");
                continue;
            }
            unsigned v = 0;
            for (char c : digits)
                v = v * 16 + static_cast<unsigned>(HexDigit(c));
            value.type = REG_DWORD;
            // Stored little-endian, the order FormatValueLine reads back.
            value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8),
                          static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
        } else if (rest.substr(0, 3) == "hex") {
            std::string_view typePart = rest.substr(3);
            DWORD type = REG_BINARY;
            // "hex(2):" gives type 2; a bare "hex:" stays REG_BINARY.
            if (!typePart.empty() && typePart[0] == '(') {
                auto close = typePart.find(')');
                std::string_view num =
                    typePart.substr(1, close == std::string_view::npos ? 0 : close - 1);
                if (close == std::string_view::npos || num.empty() || num.size() > 8 ||
                    !std::all_of(num.begin(), num.end(), [](char c) { return HexDigit(c) >= 0; })) {
                    fail(lineNo, "bad hex type");
                    continue;
                }
                type = 0;
                for (char c : num)
                    type = type * 16 + static_cast<DWORD>(HexDigit(c));
                typePart = typePart.substr(close + 1);
            }
            if (typePart.empty() || typePart[0] != ':') {
                fail(lineNo, "bad hex value");
                continue;
            }
            // Gather continuation lines: each part but the last ends in a backslash.
            std::string joined;
            std::string_view part = typePart.substr(1);
            bool truncated = false;
            // i moves past each consumed line so the outer loop resumes after them, while errors
            // still name the value's first line.
            while (!part.empty() && part.back() == '\\') {
                part.remove_suffix(1);
                joined.append(part);
                // A backslash on the file's last line leaves the value unfinished.
                if (i + 1 >= n) {
                    truncated = true;
                    break;
                }
                ++i;
                part = TrimLeft(TrimRight(lines.lines[i]));
            }
            if (truncated) {
                fail(lineNo, "hex value cut off at the end of the file");
                continue;
            }
            joined.append(part);
            if (!ParseHexList(joined, value.data)) {
                fail(lineNo, "bad hex data");
                continue;
            }
            value.type = type;
            // The store holds what the single-byte calls read: UTF-8. In a
            // version 5.00 file, whatever encoding the file itself is saved in,
            // string types in hex form are UTF-16LE; in a REGEDIT4 file they
            // are single-byte text like the rest of the file.
            if (IsStringType(type)) {
                std::string_view raw(reinterpret_cast<const char*>(value.data.data()),
                                     value.data.size());
                std::string narrow;
                // Odd-length data in a version 5.00 file cannot be UTF-16LE and is kept as it is.
                // So is REGEDIT4 data when the file was read as UTF-8.
                if (version5 && raw.size() % 2 == 0)
                    narrow = Utf16LeToUtf8(raw);
                else if (!version5 && from1252)
                    narrow = Windows1252ToUtf8(raw);
                else
                    narrow.assign(raw);
                value.data.assign(narrow.begin(), narrow.end());
            }
        } else {
            fail(lineNo, "unknown value type");
            continue;
        }
        op.value = std::move(value);
        result.ops.push_back(std::move(op));
    }
    return result;
}

void ApplyOps(Hive& hive, const std::vector<Op>& ops, std::string_view rootName, int* foreign) {
    for (const Op& op : ops) {
        // Root names compare case-insensitively. Ops for other roots are skipped and only counted,
        // when foreign is given.
        if (!NamesEqual(op.root, rootName)) {
            if (foreign)
                ++*foreign;
            continue;
        }
        switch (op.kind) {
        case Op::AddKey:
            hive.CreateKey(op.path);
            break;
        case Op::DeleteKey:
            if (!op.path.empty()) // a root is never deleted
                hive.DeleteTree(op.path);
            break;
        case Op::SetValue:
            // Setting a value creates its key and any missing parents.
            SetValue(hive.CreateKey(op.path), op.value);
            break;
        case Op::DeleteValue:
            // Deleting a value of a missing key does nothing.
            if (Key* key = hive.FindKey(op.path))
                DeleteValue(*key, op.value.name);
            break;
        }
    }
}

} // namespace kv::reg
