#include "platform/registry/reg_text_parser.h"

#include "platform/base/ascii_text.h"
#include "platform/base/text_encoding.h"
#include "platform/registry/reg_text_codec.h"
#include "platform/registry/registry.h"

namespace kv::reg {

namespace {

// The lines of a text one at a time, split at LF, each without the CR of a
// CR LF line end and without trailing blanks. A value whose text ends in a
// backslash continues on the next line.
class LineReader {
public:
    explicit LineReader(std::string_view whole) : m_text(whole) {}

    // The next line; false at the end of the text.
    bool Next(std::string_view& line) {
        if (m_pos >= m_text.size())
            return false;
        auto end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos)
            end = m_text.size();
        line = text::TrimRight(m_text.substr(m_pos, end - m_pos), text::kBlanksAndCr);
        m_pos = end + 1;
        ++m_number;
        return true;
    }

    // 1-based number of the line Next gave last.
    int Number() const { return static_cast<int>(m_number); }

    // Appends part to joined; while it ends in a backslash, the backslash is
    // dropped and the next line, without its leading blanks, follows. False
    // when the text ends where a continuation was due.
    bool JoinContinuations(std::string_view part, std::string& joined) {
        while (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            joined.append(part);
            std::string_view next;
            if (!Next(next))
                return false;
            part = text::TrimLeft(next);
        }
        joined.append(part);
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_number = 0;
};

// What is wrong with a line, or empty when it was read.
using Problem = std::string_view;

// A value line's name ("" for @) and the text after its '=', blanks trimmed.
Problem SplitValueLine(std::string_view line, std::string& name, std::string_view& data) {
    std::string_view rest;
    if (line[0] == '@') {
        rest = line.substr(1);
    } else if (line[0] == '"') {
        if (!ReadQuoted(line, name, rest))
            return "value name without closing quote";
    } else {
        return "unreadable line";
    }
    rest = text::TrimLeft(rest);
    if (rest.empty() || rest[0] != '=')
        return "value without '='";
    data = text::TrimLeft(rest.substr(1));
    return {};
}

// "text": a REG_SZ of the text and one NUL.
Problem ReadStringData(std::string_view data, Value& value) {
    std::string s;
    std::string_view after;
    if (!ReadQuoted(data, s, after) || !text::TrimLeft(after).empty())
        return "string value without closing quote";
    value.type = REG_SZ;
    value.data.assign(s.begin(), s.end());
    value.data.push_back(0);
    return {};
}

// The digits after "dword:": a REG_DWORD, little-endian.
Problem ReadDwordData(std::string_view digits, Value& value) {
    DWORD v = 0;
    if (!ParseHexNumber(digits, v))
        return "bad dword value";
    value.type = REG_DWORD;
    value.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                  static_cast<BYTE>(v >> 24)};
    return {};
}

// The store holds what the single-byte calls read: UTF-8. In a version 5.00
// file, whatever encoding the file itself is saved in, string types in hex
// form are UTF-16LE; in a REGEDIT4 file they are single-byte text like the
// rest of the file.
void StringDataToUtf8(std::vector<BYTE>& data, bool version5, bool from1252) {
    std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
    std::string narrow;
    if (version5 && raw.size() % 2 == 0)
        narrow = Utf16LeToUtf8(raw);
    else if (!version5 && from1252)
        narrow = Windows1252ToUtf8(raw);
    else
        narrow.assign(raw);
    data.assign(narrow.begin(), narrow.end());
}

// Only the first problem of a file is reported.
void NoteProblem(ParseResult& result, int line, Problem why) {
    if (!result.clean)
        return;
    result.clean = false;
    result.errorLine = line;
    result.error = std::string(why);
}

// The body of one file after its header: key lines, value lines, comments.
class BodyReader {
public:
    BodyReader(LineReader& lines, ParseResult& result, bool version5, bool from1252)
        : m_lines(lines), m_result(result), m_version5(version5), m_from1252(from1252) {}

    void ReadAll() {
        std::string_view line;
        while (m_lines.Next(line))
            ReadLine(text::TrimLeft(line));
    }

private:
    void ReadLine(std::string_view line) {
        if (line.empty() || line[0] == ';')
            return; // blank or comment
        if (line[0] == '[')
            ReadKeyLine(line);
        else if (!m_inKey)
            Fail("value outside a key");
        else
            ReadValueLine(line);
    }

    // [ROOT\path] adds a key, [-ROOT\path] deletes it.
    void ReadKeyLine(std::string_view line) {
        m_inKey = false; // until this line turns out well, values are skipped
        const auto close = line.rfind(']');
        if (close == std::string_view::npos || !text::TrimLeft(line.substr(close + 1)).empty()) {
            Fail("key line without a closing bracket");
            return;
        }
        std::string_view full = line.substr(1, close - 1);
        const bool remove = !full.empty() && full[0] == '-';
        if (remove)
            full.remove_prefix(1);
        const auto slash = full.find('\\');
        const std::string_view root = full.substr(0, slash);
        if (root.empty()) {
            Fail("key without a root");
            return;
        }
        m_root = std::string(root);
        m_path = slash == std::string_view::npos ? "" : NormalizeKeyPath(full.substr(slash + 1));
        m_result.ops.push_back(Op{remove ? Op::DeleteKey : Op::AddKey, m_root, m_path, {}});
        m_inKey = !remove; // a deleted key's values are skipped
    }

    // "name"=data or @=data, where data "-" deletes the value.
    void ReadValueLine(std::string_view line) {
        const int lineNo = m_lines.Number(); // a hex value may read on
        Op op{Op::SetValue, m_root, m_path, {}};
        std::string_view data;
        Problem problem = SplitValueLine(line, op.value.name, data);
        if (problem.empty()) {
            if (data == "-")
                op.kind = Op::DeleteValue;
            else
                problem = ReadValueData(data, op.value);
        }
        if (!problem.empty()) {
            NoteProblem(m_result, lineNo, problem);
            return;
        }
        m_result.ops.push_back(std::move(op));
    }

    Problem ReadValueData(std::string_view data, Value& value) {
        if (!data.empty() && data[0] == '"')
            return ReadStringData(data, value);
        if (data.substr(0, 6) == "dword:")
            return ReadDwordData(data.substr(6), value);
        if (data.substr(0, 3) == "hex")
            return ReadHexData(data.substr(3), value);
        return "unknown value type";
    }

    // What follows "hex": an optional (type), a colon and the bytes, which
    // may continue on the following lines.
    Problem ReadHexData(std::string_view rest, Value& value) {
        DWORD type = REG_BINARY;
        if (!rest.empty() && rest[0] == '(') {
            const auto close = rest.find(')');
            if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), type))
                return "bad hex type";
            rest = rest.substr(close + 1);
        }
        if (rest.empty() || rest[0] != ':')
            return "bad hex value";
        std::string joined;
        if (!m_lines.JoinContinuations(rest.substr(1), joined))
            return "hex value cut off at the end of the file";
        if (!ParseHexList(joined, value.data))
            return "bad hex data";
        value.type = type;
        if (IsStringType(type))
            StringDataToUtf8(value.data, m_version5, m_from1252);
        return {};
    }

    void Fail(Problem why) { NoteProblem(m_result, m_lines.Number(), why); }

    LineReader& m_lines;
    ParseResult& m_result;
    const bool m_version5;
    const bool m_from1252;
    bool m_inKey = false; // false after a bad or deleted key: its values are skipped
    std::string m_root, m_path;
};

// Skips blank lines up to the header; false (the failure noted) unless it is one.
bool ReadHeader(LineReader& lines, ParseResult& result, bool& version5) {
    std::string_view line;
    do {
        if (!lines.Next(line)) {
            NoteProblem(result, 0, "empty file");
            return false;
        }
    } while (line.empty());
    if (line != kHeader5 && line != kHeader4) {
        NoteProblem(result, lines.Number(), "not a registry file (unknown header)");
        return false;
    }
    version5 = line == kHeader5;
    return true;
}

} // namespace

ParseResult ParseRegText(std::string_view bytes) {
    ParseResult result;
    std::string storage;
    FileEncoding encoding;
    LineReader lines(DecodeFileText(bytes, storage, encoding));
    result.utf16 = encoding.utf16;
    if (encoding.cutCharacter)
        NoteProblem(result, 0, "UTF-16 text cut in the middle of a character");
    bool version5 = false;
    if (ReadHeader(lines, result, version5))
        BodyReader(lines, result, version5, encoding.from1252).ReadAll();
    return result;
}

void ApplyOps(Hive& hive, const std::vector<Op>& ops, std::string_view rootName, int* foreign) {
    for (const Op& op : ops) {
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
            SetValue(hive.CreateKey(op.path), op.value);
            break;
        case Op::DeleteValue:
            if (Key* key = hive.FindKey(op.path))
                DeleteValue(*key, op.value.name);
            break;
        }
    }
}

} // namespace kv::reg
