/*
 * Keeps an INI file in memory as a vector of lines, each with its own line end, and edits it by
 * blank-trimmed, case-insensitive section and key names while every other line survives byte for
 * byte. Parse strips a UTF-16LE or UTF-8 mark, converts UTF-16 to UTF-8 and splits the text into
 * lines. The edit methods locate the first matching header with FindSection and scan forward until
 * the next header. Serialize joins the lines with their ends and restores the mark and encoding.
 * Each profile call builds its own IniDocument, and writes go through UpdateIniFile, which keeps a
 * FolderLock object alive across load, change and save.
 */
#include "platform/ini/ini_file.h"

#include "platform/base/text_encoding.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv {

namespace {

// Only space and tab are blanks, so Trim never removes vertical tabs, line-break bytes or NUL.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Only ASCII A–Z are lowered, so bytes outside that range, including every byte of a multibyte
// UTF-8 character, must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// Returns a narrower view of the same characters, valid only while the viewed string lives.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The value as the read calls hand it out: blanks trimmed, one pair of
// enclosing quotes dropped.
std::string_view CookValue(std::string_view raw) {
    // A stray NUL byte in the file ends the value, as it ends a C string.
    raw = raw.substr(0, raw.find('\0'));
    std::string_view v = Trim(raw);
    // Example: `  "a b"  ` trims to `"a b"` and cooks to `a b`; `"x'` keeps both quotes because
    // its ends differ, and a lone `"` (size 1) is kept.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

// A "[name]" line: true with the trimmed name.
bool SectionName(std::string_view line, std::string_view* name) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return false;
    // The name stops at the first ']' and the rest of the line is ignored, so "[Video] ; note" is
    // section Video; "[]" gives an empty name.
    const auto close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// A "key=value" line: true with the trimmed key and the raw value.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    // Section headers and ';' or '#' comment lines never count as keys, even when they contain
    // '='.
    if (t.empty() || t.front() == '[' || t.front() == ';' || t.front() == '#')
        return false;
    // The '=' is searched in the untrimmed line, so for "a = 1 " the key is "a" and the value is "
    // 1 ", blanks included.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(line.substr(0, eq));
    if (key->empty())
        return false;
    *value = line.substr(eq + 1);
    return true;
}

// NUL is refused along with CR and LF because CookValue cuts a value at its first NUL, so such a
// value could not be read back whole.
bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos ||
           s.find('\0') != std::string_view::npos;
}

bool ValidSection(std::string_view s) {
    return !HasLineBreak(s) && s.find(']') == std::string_view::npos;
}

// Refuses keys that KeyValue would not find again after a rewrite: empty ones, ones holding '=',
// or ones starting like a header or comment line.
bool ValidKey(std::string_view k) {
    return !k.empty() && !HasLineBreak(k) && k.find('=') == std::string_view::npos &&
           k.front() != '[' && k.front() != ';' && k.front() != '#';
}

using LineEnd = IniDocument::LineEnd;

// Splits text at CR LF, LF or a lone CR, each a line end.
template <typename Fn> void ForEachLine(std::string_view text, Fn&& fn) {
    // Example: "a\r\nb\rc" calls fn with ("a", CrLf), ("b", Cr) and ("c", None); "a\n" gives only
    // ("a", Lf), since no empty line follows a final break.
    while (!text.empty()) {
        const auto at = text.find_first_of("\r\n");
        if (at == std::string_view::npos) {
            fn(text, LineEnd::None);
            return;
        }
        LineEnd end = LineEnd::Lf;
        std::size_t used = 1;
        if (text[at] == '\r') {
            end = LineEnd::Cr;
            // A CR is paired with an LF only when that LF is inside text; a CR as the last byte
            // ends its line as Cr.
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                end = LineEnd::CrLf;
                used = 2;
            }
        }
        fn(text.substr(0, at), end);
        text.remove_prefix(at + used);
    }
}

// None yields an empty string, so a final line that had no end is written back without one.
std::string_view LineEndText(LineEnd end) {
    switch (end) {
    case LineEnd::Lf:
        return "\n";
    case LineEnd::CrLf:
        return "\r\n";
    case LineEnd::Cr:
        return "\r";
    case LineEnd::None:
        break;
    }
    return {};
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16Bom = "\xFF\xFE";

} // namespace

// Example: " -12x" skips the blank, sees the sign, reads 12 and stops at 'x', returning 0u - 12 =
// 4294967284; "", "x" and a bare "-" all give 0.
UINT ParseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // 32-bit unsigned arithmetic: a number too long for 32 bits wraps.
    UINT value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<UINT>(text[i] - '0');
    return negative ? 0u - value : value;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    // decoded owns the UTF-8 text converted from UTF-16 and text views it, so decoded must outlive
    // the line loop; each line is then copied into its own string.
    std::string decoded;
    std::string_view text = bytes;
    if (bytes.substr(0, kUtf16Bom.size()) == kUtf16Bom) {
        doc.m_encoding = Encoding::Utf16Le;
        decoded = Utf16LeToUtf8(bytes.substr(kUtf16Bom.size()));
        text = decoded;
    } else if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        doc.m_encoding = Encoding::Utf8Bom;
        text.remove_prefix(kUtf8Bom.size());
    }
    // If no line has an end, as in a one-line file without a final break, m_newLineEnd keeps its
    // default Lf.
    bool endSeen = false;
    ForEachLine(text, [&](std::string_view body, LineEnd end) {
        if (!endSeen && end != LineEnd::None) {
            doc.m_newLineEnd = end; // lines we add end like the file's first line
            endSeen = true;
        }
        doc.m_lines.push_back(Line{std::string(body), end});
    });
    return doc;
}

// *this is reset first, so a failed read leaves an empty document rather than earlier lines.
bool IniDocument::Load(const std::string& fileName, bool* missing) {
    if (missing)
        *missing = false;
    *this = IniDocument();
    std::string data;
    const int err = ReadFileBounded(fileName, kIniMaxFileSize, data);
    // A missing file counts as success: the document stays empty and a later Set fills it.
    if (err == ENOENT) {
        if (missing)
            *missing = true;
        return true;
    }
    // Any other nonzero code from ReadFileBounded fails the load.
    if (err != 0)
        return false;
    *this = Parse(data);
    return true;
}

bool IniDocument::Save(const std::string& fileName) const {
    return WriteFileAtomicallyOrInPlace(fileName, Serialize()) == 0;
}

// Lines are joined in UTF-8 first; the mark is added afterwards, and for UTF-16LE the whole joined
// text is converted in one call.
std::string IniDocument::Serialize() const {
    std::string out;
    for (const Line& line : m_lines) {
        out += line.text;
        out += LineEndText(line.end);
    }
    switch (m_encoding) {
    case Encoding::Utf8:
        return out;
    case Encoding::Utf8Bom:
        return std::string(kUtf8Bom) + out;
    case Encoding::Utf16Le:
        return std::string(kUtf16Bom) + Utf8ToUtf16Le(out);
    }
    // Reached only for an Encoding value outside the three enumerators, which is written as plain
    // UTF-8.
    return out;
}

// Returns the index of the first matching header or -1; a later header with the same name is never
// found, so reads and edits act on the first such section only.
int IniDocument::FindSection(std::string_view section) const {
    // Names are stored and compared without surrounding blanks.
    section = Trim(section);
    std::string_view name;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (SectionName(m_lines[i].text, &name) && EqualNoCase(name, section))
            return static_cast<int>(i);
    }
    return -1;
}

// *value views the stored line, so it is valid only until the document is edited or destroyed;
// scanning stops at the next header and the first matching key wins.
bool IniDocument::Find(std::string_view section, std::string_view key,
                       std::string_view* value) const {
    key = Trim(key);
    const int s = FindSection(section);
    if (s < 0)
        return false;
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        const std::string& text = m_lines[i].text;
        if (SectionName(text, &name))
            break;
        if (KeyValue(text, &k, &v) && EqualNoCase(k, key)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Example: lines "[A]", "x=1", "", "[B]" with sectionLine 0 give 2, so a new key lands after x=1
// and before the blank separator; a section with no filled lines gives sectionLine + 1.
std::size_t IniDocument::SectionInsertPoint(std::size_t sectionLine) const {
    std::size_t end = sectionLine + 1;
    std::size_t lastFilled = sectionLine + 1;
    std::string_view name;
    for (; end < m_lines.size(); ++end) {
        if (SectionName(m_lines[end].text, &name))
            break;
        if (!Trim(m_lines[end].text).empty())
            lastFilled = end + 1;
    }
    return lastFilled;
}

void IniDocument::InsertLine(std::size_t at, std::string text) {
    Line line{std::move(text), m_newLineEnd};
    // Only an append touches the old last line; an insert before it leaves that line last, where
    // its missing end is still right.
    if (at == m_lines.size() && !m_lines.empty() && m_lines.back().end == LineEnd::None) {
        // The old last line gets the line end it lacked.
        m_lines.back().end = m_newLineEnd;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    // Validation runs on the trimmed names, so "  k  " is stored as "k" and a blank-only key
    // becomes empty and is refused.
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value))
        return false;
    const int s = FindSection(section);
    // A new section goes at the end of the file, header first; for example, Set("Video", "Fps",
    // "30") on an empty document gives "[Video]" then "Fps=30".
    if (s < 0) {
        InsertLine(m_lines.size(), "[" + std::string(section) + "]");
        InsertLine(m_lines.size(), std::string(key) + "=" + std::string(value));
        return true;
    }
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        std::string& text = m_lines[i].text;
        if (SectionName(text, &name))
            break;
        if (KeyValue(text, &k, &v) && EqualNoCase(k, key)) {
            // Keep the key as spelt in the file; only the value changes.
            const std::size_t eq = text.find('=');
            text.resize(eq + 1);
            text.append(value);
            return true;
        }
    }
    // The key is absent from the section, so it goes after the section's last filled line.
    InsertLine(SectionInsertPoint(static_cast<std::size_t>(s)),
               std::string(key) + "=" + std::string(value));
    return true;
}

// Returns true even when nothing matched, so removing an absent key or section still lets
// UpdateIniFile save; only the first matching line is erased.
bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    key = Trim(key);
    const int s = FindSection(section);
    if (s < 0)
        return true;
    std::string_view name, k, v;
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < m_lines.size(); ++i) {
        if (SectionName(m_lines[i].text, &name))
            break;
        if (KeyValue(m_lines[i].text, &k, &v) && EqualNoCase(k, key)) {
            m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return true;
}

bool IniDocument::DeleteSection(std::string_view section) {
    const int s = FindSection(section);
    if (s < 0)
        return true;
    std::size_t end = static_cast<std::size_t>(s) + 1;
    std::string_view name;
    // Everything up to the next header goes, including comments and blank lines.
    while (end < m_lines.size() && !SectionName(m_lines[end].text, &name))
        ++end;
    m_lines.erase(m_lines.begin() + s, m_lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buffer,
                               DWORD size, const char* fileName) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (!section || !key || !fileName)
        return 0;
    IniDocument doc;
    std::string_view value;
    // A file that cannot be read and a missing key both fall back to def.
    if (!doc.Load(fileName) || !doc.Find(section, key, &value)) {
        // The default loses its trailing blanks, as the original call does.
        value = def ? std::string_view(def) : std::string_view();
        while (!value.empty() && IsBlank(value.back()))
            value.remove_suffix(1);
    } else {
        value = CookValue(value);
    }
    // size - 1 leaves room for the NUL, and size 0 has already returned, so this cannot wrap;
    // "abcdef" with size 4 copies "abc" and returns 3.
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    if (n > 0) // an empty default has no characters to copy, and maybe no pointer
        std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* fileName) {
    if (!section || !key || !fileName)
        return static_cast<UINT>(def);
    IniDocument doc;
    std::string_view value;
    // def is returned as its bit pattern, so -1 gives 4294967295; a key present with an empty or
    // non-numeric value gives 0, not def.
    if (!doc.Load(fileName) || !doc.Find(section, key, &value))
        return static_cast<UINT>(def);
    return ParseProfileInt(CookValue(value));
}

bool UpdateIniFile(const std::string& fileName, const std::function<bool(IniDocument&)>& change,
                   const std::string& seedFile) {
    // Every writer of a file in this folder waits for the others, so each one
    // reads what the last one wrote; holding the lock, any temporary of ours is
    // left over from a crash.
    FolderLock lock(fileName);
    // When the lock is not obtained the update still runs; only the temporary cleanup is skipped.
    if (lock.locked())
        RemoveStaleTemporaries(fileName);
    IniDocument doc;
    bool missing = false;
    // A file we cannot read (or one too large) is never replaced.
    if (!doc.Load(fileName, &missing))
        return false;
    // The seed is used only when fileName is missing; an unreadable seed gives an empty document,
    // and the result is saved to fileName, never to seedFile.
    if (missing && !seedFile.empty() && !doc.Load(seedFile))
        doc = IniDocument();
    // Save runs only when change returns true.
    return change(doc) && doc.Save(fileName);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
    if (!section || !fileName)
        return FALSE;
    // The lambda runs inside UpdateIniFile between its load and save: a null key deletes the
    // section, a null value deletes the key, and a refused Set leaves the file untouched.
    return UpdateIniFile(fileName,
                         [&](IniDocument& doc) {
                             if (!key)
                                 return doc.DeleteSection(section);
                             if (!value)
                                 return doc.DeleteKey(section, key);
                             return doc.Set(section, key, value);
                         })
               ? TRUE
               : FALSE;
}

} // namespace kv
