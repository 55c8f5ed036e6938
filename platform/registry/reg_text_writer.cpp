#include "platform/registry/reg_text_writer.h"

#include "platform/base/text_encoding.h"
#include "platform/registry/reg_text_codec.h"
#include "platform/registry/registry.h"

#include <cstdio>

namespace kv::reg {

namespace {

// The text a REG_SZ short form would carry, when the bytes are exactly that
// text followed by one NUL and the text fits on one line of a UTF-8 file.
bool ShortStringForm(const std::vector<BYTE>& data, std::string_view& text) {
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

// "xx,xx,..." after line's text so far. Long data continues on indented lines
// ending in a backslash, as regedit writes it.
void AppendHexList(std::string& line, const BYTE* bytes, std::size_t size) {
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
}

} // namespace

std::string FormatValueLine(const Value& value) {
    std::string line = value.name.empty() ? "@" : Quote(value.name);
    line += '=';
    std::string_view text;
    if (value.type == REG_SZ && ShortStringForm(value.data, text)) {
        line += Quote(text);
        return line;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        unsigned v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                     (static_cast<unsigned>(value.data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        line += buf;
        return line;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(value.type));
        line += buf;
    }
    if (!IsStringType(value.type)) {
        AppendHexList(line, value.data.data(), value.data.size());
        return line;
    }
    // String types in hex form are UTF-16LE, as regedit reads them.
    const std::string wide = Utf8ToUtf16Le(
        std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    AppendHexList(line, reinterpret_cast<const BYTE*>(wide.data()), wide.size());
    return line;
}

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

} // namespace kv::reg
