// The pieces of the regedit export format that reading and writing share:
// the two headers, the file's encoding, quoted names and strings, and the
// hexadecimal forms of numbers and data.
#pragma once

#include "platform/base/win_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::reg {

inline constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kHeader4 = "REGEDIT4";

// How a file's bytes were turned into UTF-8 text.
struct FileEncoding {
    bool utf16 = false;        // UTF-16LE with a byte-order mark
    bool from1252 = false;     // single-byte REGEDIT4 text of the Windows-1252 code page
    bool cutCharacter = false; // UTF-16 text that ended in half a character (dropped)
};

// The text of a whole file as UTF-8, without a byte-order mark. The result
// points into bytes, or into storage when the bytes had to be converted.
std::string_view DecodeFileText(std::string_view bytes, std::string& storage,
                                FileEncoding& encoding);

// The value of one hexadecimal digit (either case), or -1.
int HexDigit(char c);

// One to eight hexadecimal digits and nothing else, as in dword:1f or hex(7):.
bool ParseHexNumber(std::string_view digits, DWORD& value);

// "xx,xx,..." (blanks around the bytes allowed, a trailing comma harmless)
// appended to out; false on anything else.
bool ParseHexList(std::string_view text, std::vector<BYTE>& out);

// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ.
bool IsStringType(DWORD type);

// s in double quotes, with '\' and '"' escaped by a backslash.
std::string Quote(std::string_view s);

// Reads a quoted string at the start of s (s[0] == '"') into out; rest
// receives what follows the closing quote. False when there is none.
bool ReadQuoted(std::string_view s, std::string& out, std::string_view& rest);

} // namespace kv::reg
