/*
 * Converts between a Run value and the text of a desktop entry. BuildDesktopEntry picks a command
 * from the value's text through CommandReadings and CommandOfValue, writes it as Exec using
 * QuoteExec and key-file escaping, and stores the exact value hex-encoded under X-Korvanta-Value.
 * ValueOfDesktopEntry takes that stored value back only while the entry's Exec still equals what
 * one of its readings produces. Otherwise the Exec text itself becomes a REG_SZ value. ParseExec
 * and UnescapeKeyFileValue read Exec text back into arguments and plain text.
 */
#include "platform/shell/autostart_entry.h"

#include "platform/registry/registry.h"
#include "platform/shell/shell_execute_args.h"

#include <cstdio>

namespace kv::autostart {

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
// The key holds the value as its decimal type, a colon and lowercase hex data; for example, type 1
// with bytes 41 00 is stored as "1:4100".
constexpr std::string_view kValueKey = "X-Korvanta-Value";

// Characters that force an argument into quotes (desktop-entry "reserved").
bool NeedsQuotes(std::string_view arg) {
    if (arg.empty())
        return true;
    return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") != std::string_view::npos;
}

std::string EncodeValue(const reg::Value& value) {
    std::string out = std::to_string(value.type) + ":";
    // Each byte becomes two hex digits, so n bytes of data give 2n characters after the colon.
    for (BYTE b : value.data) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

bool DecodeValue(std::string_view text, reg::Value& value) {
    auto colon = text.find(':');
    // A colon beyond offset 10 means more than ten type digits. Ten digits cannot overflow the
    // unsigned long long accumulated below.
    if (colon == std::string_view::npos || colon == 0 || colon > 10)
        return false;
    unsigned long long type = 0;
    for (char c : text.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        type = type * 10 + static_cast<unsigned>(c - '0');
    }
    std::string_view hex = text.substr(colon + 1);
    // Ten digits can still exceed a DWORD, so "4294967296:" is rejected here, and an odd hex
    // length cannot form whole bytes.
    if (type > 0xFFFFFFFFull || hex.size() % 2 != 0)
        return false;
    value.type = static_cast<DWORD>(type);
    value.data.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = reg::HexDigit(hex[i]), lo = reg::HexDigit(hex[i + 1]);
        // A negative digit marks a non-hex character and rejects the whole text. By then the type
        // and part of the data are already in value, and ValueOfDesktopEntry overwrites both on
        // failure.
        if (hi < 0 || lo < 0)
            return false;
        value.data.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

// The raw (still escaped) text of key in the [Desktop Entry] group.
std::optional<std::string_view> FindEntryKey(std::string_view file, std::string_view key) {
    // Scans the file line by line; each group header switches inGroup, so a key counts only inside
    // [Desktop Entry], and the first match wins. Blanks around '=' are allowed. A longer key
    // sharing the prefix, such as "ExecX=" when looking for "Exec", is skipped because the rest
    // does not start with '='.
    bool inGroup = false;
    std::size_t pos = 0;
    while (pos <= file.size()) {
        auto nl = file.find('\n', pos);
        std::string_view line =
            file.substr(pos, nl == std::string_view::npos ? file.npos : nl - pos);
        // Removing a trailing '\r' lets files with CRLF line ends match too.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line[0] == '[') {
            inGroup = line == kGroup;
        } else if (inGroup && line.size() > key.size() && line.substr(0, key.size()) == key) {
            std::string_view rest = line.substr(key.size());
            while (!rest.empty() && rest[0] == ' ')
                rest.remove_prefix(1);
            if (!rest.empty() && rest[0] == '=') {
                rest.remove_prefix(1);
                while (!rest.empty() && rest[0] == ' ')
                    rest.remove_prefix(1);
                return rest;
            }
        }
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::vector<std::string>> CommandReadings(const reg::Value& value) {
    std::vector<std::vector<std::string>> readings;
    // Only the two string types can name a command, so every other type gives no reading.
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return readings;
    std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // Only the text before the first NUL is read, which drops the terminator that REG_SZ data
    // normally ends with.
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.empty())
        return readings;
    if (text[0] == '"') {
        // Each closing quote followed by a blank or the end gives one reading. For the text "a b"
        // c" d, the quotes at offsets 4 and 7 both qualify, giving [a b, c d] and [a b" c, d].
        for (auto q = text.find('"', 1); q != std::string_view::npos; q = text.find('"', q + 1)) {
            std::string_view after = text.substr(q + 1);
            // A quote right after the opening one would make an empty program name, so it never
            // ends the program.
            if (q == 1 || !(after.empty() || after[0] == ' ' || after[0] == '\t'))
                continue;
            std::vector<std::string> argv{std::string(text.substr(1, q - 1))};
            for (std::string& a : SplitArguments(after))
                argv.push_back(std::move(a));
            readings.push_back(std::move(argv));
        }
    }
    // Runs when the text is unquoted or no quote qualified; the platform split is used, and a
    // result whose program is empty is dropped.
    if (readings.empty()) {
        std::vector<std::string> argv = SplitCommandLine(text);
        if (!argv.empty() && !argv[0].empty())
            readings.push_back(std::move(argv));
    }
    return readings;
}

std::optional<std::vector<std::string>> CommandOfValue(const reg::Value& value,
                                                       const ProgramProbe& isProgram) {
    std::vector<std::vector<std::string>> readings = CommandReadings(value);
    if (readings.empty())
        return std::nullopt;
    // The probe only matters when there are several readings. If it accepts none, the first
    // reading, the one with the earliest closing quote, is used.
    if (isProgram && readings.size() > 1)
        for (const auto& argv : readings)
            if (isProgram(argv[0]))
                return argv;
    return readings.front();
}

// Joins the arguments with single spaces. For example, ["/opt/my app", "50%"] gives "/opt/my app"
// "50%%", because both contain characters that force quotes.
std::string QuoteExec(const std::vector<std::string>& argv) {
    std::string exec;
    for (const std::string& arg : argv) {
        if (!exec.empty())
            exec += ' ';
        bool quote = NeedsQuotes(arg);
        if (quote)
            exec += '"';
        for (char c : arg) {
            // Inside quotes, only these four characters get a backslash, matching the escapes
            // ParseExec accepts. '%' is doubled everywhere, so no field code can form.
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
                exec += '\\';
            if (c == '%')
                exec += '%';
            exec += c;
        }
        if (quote)
            exec += '"';
    }
    return exec;
}

bool ParseExec(std::string_view exec, std::vector<std::string>& argv) {
    // Unlike NeedsQuotes, '%' and '=' are missing here: '%' is handled as a field code below, and
    // '=' may stand unquoted.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    argv.clear();
    std::size_t i = 0;
    const std::size_t n = exec.size();
    while (true) {
        while (i < n && exec[i] == ' ')
            ++i;
        if (i >= n)
            break;
        std::string arg;
        if (exec[i] == '"') {
            // A quoted argument: the whole argument is in quotes; inside them
            // only \" \` \$ \\ are escapes, and ` and $ must be escaped.
            ++i;
            bool closed = false;
            while (i < n) {
                char c = exec[i];
                if (c == '\\') {
                    // A backslash is valid only before one of the four escapable characters; any
                    // other character, or a backslash at the end of the text, rejects the whole
                    // Exec.
                    if (i + 1 >= n ||
                        std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos)
                        return false;
                    arg += exec[i + 1];
                    i += 2;
                    continue;
                }
                if (c == '`' || c == '$')
                    return false;
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c == '%') {
                    if (i + 1 < n && exec[i + 1] == '%') {
                        arg += '%';
                        i += 2;
                        continue;
                    }
                    return false; // field codes are not allowed inside quotes
                }
                arg += c;
                ++i;
            }
            // The closing quote must end the argument, so "a"b is rejected, as is a quote that is
            // never closed.
            if (!closed || (i < n && exec[i] != ' '))
                return false;
            argv.push_back(std::move(arg));
            continue;
        }
        // A word made only of field codes, such as %U, is dropped entirely. %% counts as content,
        // so "%%" gives the argument "%", and "a%f" gives "a".
        bool onlyFieldCodes = true;
        while (i < n && exec[i] != ' ') {
            char c = exec[i];
            if (c == '%') {
                char code = i + 1 < n ? exec[i + 1] : '\0';
                if (code == '%') {
                    arg += '%';
                    onlyFieldCodes = false;
                } else if (code == '\0' ||
                           std::string_view("fFuUdDnNickvm").find(code) == std::string_view::npos) {
                    return false;
                }
                i += 2;
                continue;
            }
            if (kReserved.find(c) != std::string_view::npos)
                return false; // reserved characters must be quoted
            onlyFieldCodes = false;
            arg += c;
            ++i;
        }
        if (!onlyFieldCodes)
            argv.push_back(std::move(arg));
    }
    // Empty text, or text that holds nothing but field codes, gives no program and fails.
    return !argv.empty();
}

std::string EscapeKeyFileValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Only a space at the very start becomes \s; later spaces stay literal, and every
            // other character passes unchanged.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeKeyFileValue(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An unknown escape keeps both characters, and a lone backslash at the end is kept as it
        // is.
        if (c == '\\' && i + 1 < text.size()) {
            char e = text[++i];
            switch (e) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\';
                out += e;
            }
            continue;
        }
        out += c;
    }
    return out;
}

std::string BuildDesktopEntry(std::string_view name, const reg::Value& value,
                              const ProgramProbe& isProgram) {
    std::string entry(kGroup);
    entry += "\nType=Application\nName=";
    entry += EscapeKeyFileValue(name);
    entry += '\n';
    // A value with no command (a non-string type or blank text) gets Exec=false, which
    // ValueOfDesktopEntry recognizes again.
    if (auto argv = CommandOfValue(value, isProgram)) {
        entry += "Exec=" + EscapeKeyFileValue(QuoteExec(*argv)) + "\n";
        entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    } else {
        // A value that names no command starts nothing at login, as on the
        // original platform; Hidden=true keeps the session from running it.
        entry += "Exec=false\nTerminal=false\nHidden=true\n";
    }
    // The exact value is stored so that a type or bytes Exec cannot express, such as REG_EXPAND_SZ
    // or data after the first NUL, survive the round trip.
    entry += std::string(kValueKey) + "=" + EncodeValue(value) + "\n";
    return entry;
}

reg::Value ValueOfDesktopEntry(std::string_view name, std::string_view fileText) {
    reg::Value value;
    value.name = std::string(name);
    auto stored = FindEntryKey(fileText, kValueKey);
    if (stored && DecodeValue(*stored, value)) {
        // Only trust the stored value while the entry still starts what the value says.
        auto exec = FindEntryKey(fileText, "Exec");
        if (exec) {
            std::vector<std::vector<std::string>> readings = CommandReadings(value);
            // An entry whose Exec is "false" matches a stored value that has no command reading.
            if (readings.empty() && *exec == "false")
                return value;
            for (const auto& argv : readings)
                if (*exec == EscapeKeyFileValue(QuoteExec(argv)))
                    return value;
        }
    }
    // Fallback: the data becomes the unescaped Exec text plus a terminating NUL, so an entry
    // without Exec gives a single NUL byte.
    value.type = REG_SZ;
    value.data.clear();
    if (auto exec = FindEntryKey(fileText, "Exec")) {
        std::string text = UnescapeKeyFileValue(*exec);
        value.data.assign(text.begin(), text.end());
    }
    value.data.push_back(0);
    return value;
}

} // namespace kv::autostart
