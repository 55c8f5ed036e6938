/*
 * Turns a regedit file's bytes into UTF-8 text and provides the shared helpers for its quoted
 * strings, hexadecimal numbers and byte lists. DecodeFileText chooses the encoding from a
 * byte-order mark. A REGEDIT4 file that is not valid UTF-8 is converted from Windows-1252. The
 * other functions work only on their arguments.
 */
#include "platform/registry/reg_text_codec.h"

#include "platform/base/ascii_text.h"
#include "platform/base/text_encoding.h"
#include "platform/registry/registry.h"

namespace kv::reg {

namespace {

// True when the first line that is not blank is the REGEDIT4 header.
bool IsRegedit4(std::string_view bytes) {
    // Leading blanks and line ends are skipped, so a header after empty lines still counts; an
    // all-blank file is never REGEDIT4.
    const auto start = bytes.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && bytes.substr(start, kHeader4.size()) == kHeader4;
}

} // namespace

std::string_view DecodeFileText(std::string_view bytes, std::string& storage,
                                FileEncoding& encoding) {
    encoding = FileEncoding();
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        encoding.utf16 = true;
        std::string_view body = bytes.substr(2);
        // An odd-length UTF-16 body ends in half a character; the last byte is dropped and
        // cutCharacter lets the caller report it.
        if (body.size() % 2 != 0) {
            encoding.cutCharacter = true;
            body.remove_suffix(1);
        }
        storage = Utf16LeToUtf8(body);
        return storage;
    }
    // With a UTF-8 mark the result points into bytes and storage is left untouched.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return bytes.substr(3);
    // A REGEDIT4 file is single-byte text of the Windows-1252 code page, unless
    // it is valid UTF-8 as a whole (or says so with a byte-order mark).
    if (IsRegedit4(bytes) && !IsValidUtf8(bytes)) {
        encoding.from1252 = true;
        storage = Windows1252ToUtf8(bytes);
        return storage;
    }
    return bytes;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view digits, DWORD& value) {
    // Nine or more digits could overflow a DWORD; for example "1f" gives 1*16+15 = 31.
    if (digits.empty() || digits.size() > 8)
        return false;
    DWORD v = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        v = v * 16 + static_cast<DWORD>(digit);
    }
    value = v;
    return true;
}

bool ParseHexList(std::string_view s, std::vector<BYTE>& out) {
    s = text::TrimLeft(text::TrimRight(s, text::kBlanksAndCr));
    if (s.empty())
        return true;
    while (true) {
        s = text::TrimLeft(s);
        int hi = s.empty() ? -1 : HexDigit(s[0]);
        if (hi < 0)
            return false;
        int value = hi;
        std::size_t used = 1;
        // A byte takes one or two digits: "1,0a" gives 0x01 and 0x0A, while "123" reads 0x12 and
        // then fails because '3' is not a comma.
        if (s.size() > 1 && HexDigit(s[1]) >= 0) {
            value = hi * 16 + HexDigit(s[1]);
            used = 2;
        }
        out.push_back(static_cast<BYTE>(value));
        s = text::TrimLeft(s.substr(used));
        if (s.empty())
            return true;
        if (s[0] != ',')
            return false;
        s.remove_prefix(1);
        if (text::TrimLeft(s).empty())
            return true; // a trailing comma is harmless
    }
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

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

bool ReadQuoted(std::string_view s, std::string& out, std::string_view& rest) {
    out.clear();
    // Starts at 1 to skip the opening quote at s[0].
    for (std::size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char next = s[i + 1];
            // Only these two escapes are undone, matching Quote, so Quote("a\"b") reads back as
            // a"b.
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
    return false;
}

} // namespace kv::reg
