/*
 * Splits command-line text into arguments and classifies a ShellExecute target. SplitArguments
 * follows quote and backslash rules in which backslashes matter only before a quote.
 * SplitCommandLine reads the program name on its own, where quotes only delimit it and backslashes
 * are literal, then splits the rest with SplitArguments. ClassifyShellTarget tells a web or mail
 * address from a local path and normalizes that path.
 */
#include "platform/shell/shell_execute_args.h"

#include "platform/base/ascii_text.h"

namespace kv {

namespace {
// Arguments are separated by spaces, tabs and line ends.
bool IsBlank(char c) {
    return text::IsBlank(c, " \t\n\r");
}
} // namespace

std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i >= n)
            return args;
        std::string arg;
        bool quoted = false;
        // While quoted, blanks belong to the argument instead of ending it.
        while (i < n && (quoted || !IsBlank(text[i]))) {
            char c = text[i];
            if (c == '\\') {
                std::size_t slashes = 0;
                // Backslashes count only before a quote: three then a quote give \" literally, two
                // then a quote give one backslash and the quote toggles quoting, and C:\dir keeps
                // its backslash.
                while (i < n && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // an even count leaves the quote to be handled below
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside quotes gives a literal quote and stays quoted, so "a""b"
                // gives a"b.
                if (quoted && i + 1 < n && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // The argument is pushed even when empty, so "" gives one empty argument.
        args.push_back(std::move(arg));
    }
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    text.remove_prefix(i);
    if (text.empty())
        return {};
    std::string program;
    std::string_view rest;
    if (text[0] == '"') {
        auto close = text.find('"', 1);
        // An unclosed quote makes the rest of the text the program, with no arguments.
        if (close == std::string_view::npos) {
            program = std::string(text.substr(1));
        } else {
            program = std::string(text.substr(1, close - 1));
            // The rest starts right after the closing quote, so text glued to it, as in "a"b,
            // becomes the first argument b.
            rest = text.substr(close + 1);
        }
    } else {
        std::size_t end = 0;
        while (end < text.size() && !IsBlank(text[end]))
            ++end;
        program = std::string(text.substr(0, end));
        rest = text.substr(end);
    }
    std::vector<std::string> argv{std::move(program)};
    for (std::string& a : SplitArguments(rest))
        argv.push_back(std::move(a));
    return argv;
}

namespace {

bool IsSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsAddress(std::string_view file) {
    // Only all-lowercase or all-uppercase "mailto:" counts as a mail address.
    if (file.size() >= 7 && (file.substr(0, 7) == "mailto:" || file.substr(0, 7) == "MAILTO:"))
        return true;
    auto colon = file.find("://");
    if (colon == std::string_view::npos || colon < 2)
        return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(file[i], i == 0))
            return false;
    return true;
}

std::string WithSlashes(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

} // namespace

ShellTarget ClassifyShellTarget(std::string_view file, std::string_view dir) {
    if (IsAddress(file))
        return {ShellTarget::Address, std::string(file)};
    std::string path = WithSlashes(file);
    // A relative path is joined to dir, adding '/' unless dir ends in one; for example, file
    // "a\b.txt" with dir "/home" gives "/home/a/b.txt". An absolute path ignores dir.
    if (!path.empty() && path[0] != '/' && !dir.empty()) {
        std::string base = WithSlashes(dir);
        path = base + (base.back() == '/' ? "" : "/") + path;
    }
    // A path that began with '-' would read as an option to whatever receives it.
    if (!path.empty() && path[0] == '-')
        path = "./" + path;
    return {ShellTarget::LocalPath, path};
}

} // namespace kv
