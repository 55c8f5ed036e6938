// Private-profile (INI) files: the three calls the capture settings use, with
// the behaviour of the original platform's calls, plus the parsed document they
// share so that several keys can be written in one atomic replacement.
//
// Format: "[section]" lines and "key=value" lines; section and key names are
// compared without surrounding blanks and without regard to case; values are read with surrounding
// blanks (spaces and tabs) removed and one pair of enclosing quotes dropped. Lines that are neither
// (comments, blank lines, anything else) are kept byte for byte when the file is rewritten. Files
// larger than kIniMaxFileSize are not read and never rewritten.
#pragma once

#include "platform/win_types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::size_t kIniMaxFileSize = 16u * 1024u * 1024u;

// Copies the value of key in section (or def when the key is missing; a null
// def counts as "") into buffer, cut to size - 1 characters and NUL-terminated.
// Returns the number of characters copied without the NUL. A null section or
// key reads nothing and returns 0 with an empty buffer.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buffer,
                               DWORD size, const char* fileName);

// The number at the start of the value: leading blanks, an optional sign, then
// decimal digits up to the first non-digit. A value that is not a number reads
// as 0; a missing key gives def. Negative values come back as their 32-bit
// two's-complement pattern, so a signed caller gets them back unchanged.
UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* fileName);

// Sets key in section to value, creating the file, the section or the key as
// needed and replacing an existing value in place. A null value deletes the key;
// a null key deletes the whole section. Names or values containing a line break
// (and section names containing "]", key names containing "=") are refused
// with FALSE, so a value can never add lines of its own to the file.
// The file is replaced atomically.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

// Parses a leading decimal number the way the profile calls do; exposed for
// the callers that parse values themselves.
UINT ParseProfileInt(std::string_view text);

// One INI file held in memory as its lines.
class IniDocument {
public:
    // Parses text; never fails (every line is kept).
    static IniDocument Parse(std::string_view text);

    // Reads fileName; false when it cannot be read or exceeds kIniMaxFileSize.
    // A missing file reads as an empty document and sets *missing when given.
    bool Load(const std::string& fileName, bool* missing = nullptr);

    // Writes the document to fileName atomically (temporary file in the same
    // folder, flushed to disk, renamed over the old one).
    bool Save(const std::string& fileName) const;

    std::string Serialize() const;

    // The raw, untrimmed value text, or false when the key is missing.
    bool Find(std::string_view section, std::string_view key, std::string_view* value) const;

    // false when a name or value would break the line format (see above).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

private:
    struct Line {
        std::string text;  // without its line end
        bool crlf = false; // the line ended in CR LF
        bool lastWithoutEnd = false;
    };

    int FindSection(std::string_view section) const;
    // Index one past the section's last line that is not blank.
    std::size_t SectionInsertPoint(std::size_t sectionLine) const;
    void InsertLine(std::size_t at, std::string text);

    std::vector<Line> m_lines;
    bool m_crlf = false; // line end used for lines we add
};

} // namespace kv
