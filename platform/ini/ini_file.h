// Private-profile (INI) files: the three calls the capture settings use, with
// the behaviour of the original platform's calls, plus the parsed document they
// share so that several keys can be written in one atomic replacement.
//
// Format: "[section]" lines and "key=value" lines, ended by CR LF, LF or a
// lone CR alike (each line keeps its own end when the file is rewritten); section and key names are
// compared without surrounding blanks and without regard to case; values are read with surrounding
// blanks (spaces and tabs) removed and one pair of enclosing quotes dropped. Lines that are neither
// (comments, blank lines, anything else) are kept byte for byte when the file is rewritten. Files
// larger than kIniMaxFileSize are not read and never rewritten.
//
// Encoding: bytes as they are (the callers' UTF-8); a UTF-8 byte-order mark is
// skipped and kept; a file that starts with the UTF-16LE byte-order mark is
// read as UTF-16LE and written back as UTF-16LE with its mark.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>
#include <functional>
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
// The file is replaced atomically, or written in place where only the file,
// not its folder, may be written (see UpdateIniFile).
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
    // folder, flushed to disk, renamed over the old one), or in place when the
    // folder takes no new file but the file may be written.
    bool Save(const std::string& fileName) const;

    std::string Serialize() const;

    // The raw, untrimmed value text, or false when the key is missing.
    bool Find(std::string_view section, std::string_view key, std::string_view* value) const;

    // false when a name or value would break the line format (see above).
    bool Set(std::string_view section, std::string_view key, std::string_view value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    enum class LineEnd { None, Lf, CrLf, Cr };
    enum class Encoding { Utf8, Utf8Bom, Utf16Le };

private:
    struct Line {
        std::string text; // without its line end, in UTF-8 for a UTF-16 file
        LineEnd end = LineEnd::Lf;
    };

    int FindSection(std::string_view section) const;
    // Index one past the section's last line that is not blank.
    std::size_t SectionInsertPoint(std::size_t sectionLine) const;
    void InsertLine(std::size_t at, std::string text);

    std::vector<Line> m_lines;
    LineEnd m_newLineEnd = LineEnd::Lf; // for lines we add
    Encoding m_encoding = Encoding::Utf8;
};

// Read-modify-write of fileName: under a lock on its folder (which also
// serialises every other writer there), removes temporaries left by a killed
// writer, loads the file (when it is missing, seedFile, if given, supplies the
// initial content), applies change and writes the result. change returns
// false to leave the file alone. false when the file cannot be read, change
// refused or the write failed; the file is then unchanged.
bool UpdateIniFile(const std::string& fileName, const std::function<bool(IniDocument&)>& change,
                   const std::string& seedFile = {});

} // namespace kv
