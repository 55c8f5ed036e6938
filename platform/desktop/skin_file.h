// The skin file: sections named after skin elements ("[Dialog]"), each holding
// a style sheet. Comment lines start with ';'. Parsing is bounded and strict:
// a file that is not text or not in this shape is refused as a whole, so a
// broken skin leaves the ordinary look instead of half a skin.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::size_t kMaxSkinFileBytes = 1024 * 1024;

struct SkinFile {
    std::map<std::string, std::string> sections; // element name -> style sheet
};

struct SkinParseResult {
    bool ok = false;
    std::string error; // why the file was refused
    SkinFile skin;
};

SkinParseResult ParseSkinFile(std::string_view text);

// The places a skin file name without a folder is looked for, in order: the
// current folder, the executable's folder, then each data folder.
std::string FindSkinFile(const std::string& name, const std::string& exeDir,
                         const std::vector<std::string>& dataDirs);

} // namespace kv
