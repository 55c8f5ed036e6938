/*
 * Parses skin text into named style-sheet sections and locates a skin file on disk. ParseSkinFile
 * refuses oversized, NUL-holding or non-UTF-8 text, then walks the lines and appends each one to
 * the section opened by the latest header. Last, it checks every section's braces; any failure
 * returns at once with ok false and an error.
 */
#include "platform/desktop/skin_file.h"

#include "platform/base/ascii_text.h"

#include <sys/stat.h>

namespace kv {
namespace {

// Lines may end in CR LF: the CR is trimmed with the blanks.
std::string_view Trim(std::string_view s) {
    return text::Trim(s, " \t\r");
}

// Each lead byte fixes how many 10xxxxxx continuation bytes follow. Lead bytes C0, C1 and those
// above F4 are refused. For C3 A9, extra is 1, A9 passes the mask test and i advances by 2.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            extra = 1;
        else if ((c & 0xF0) == 0xE0)
            extra = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// A '}' before its '{' fails at once, so "}{" fails although the counts match. Braces inside CSS
// comments or strings count as well.
bool BracesBalanced(std::string_view css) {
    int depth = 0;
    for (char c : css) {
        if (c == '{')
            ++depth;
        else if (c == '}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

SkinParseResult ParseSkinFile(std::string_view text) {
    SkinParseResult result;
    if (text.size() > kMaxSkinFileBytes) {
        result.error = "file larger than 1 MiB";
        return result;
    }
    if (text.find('\0') != std::string_view::npos || !IsValidUtf8(text)) {
        result.error = "not a text file";
        return result;
    }
    std::string* current = nullptr;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view raw = text.substr(0, nl);
        // When no newline remains, the last line is taken whole and text becomes empty, which ends
        // the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNo;
        const std::string_view line = Trim(raw);
        // Blank and ';' lines still add a newline to the current section, so the section keeps one
        // line for each line of the file.
        if (line.empty() || line.front() == ';') {
            if (current)
                current->append("\n");
            continue;
        }
        // "[]" is too short to be a header and is handled as content. "[ Dialog ]" opens the
        // section "Dialog".
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            const std::string name(Trim(line.substr(1, line.size() - 2)));
            if (name.empty() || result.skin.sections.count(name)) {
                result.error = "line " + std::to_string(lineNo) + ": bad or repeated section";
                return result;
            }
            // std::map keeps element addresses on insertion, so current stays valid as later
            // sections are added.
            current = &result.skin.sections[name];
            continue;
        }
        if (!current) {
            result.error = "line " + std::to_string(lineNo) + ": text before the first section";
            return result;
        }
        current->append(raw);
        current->append("\n");
    }
    if (result.skin.sections.empty()) {
        result.error = "no sections";
        return result;
    }
    for (const auto& [name, css] : result.skin.sections) {
        if (!BracesBalanced(css)) {
            result.error = "section [" + name + "]: unbalanced braces";
            return result;
        }
    }
    result.ok = true;
    return result;
}

std::string FindSkinFile(const std::string& name, const std::string& exeDir,
                         const std::vector<std::string>& dataDirs) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return IsRegularFile(name) ? name : std::string();
    std::vector<std::string> dirs{".", exeDir};
    dirs.insert(dirs.end(), dataDirs.begin(), dataDirs.end());
    for (const std::string& dir : dirs) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        if (IsRegularFile(candidate))
            return candidate;
    }
    return {};
}

} // namespace kv
