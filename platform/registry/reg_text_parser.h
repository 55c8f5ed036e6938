// Reads the regedit export format into steps that a hive applies:
//   Windows Registry Editor Version 5.00     (or REGEDIT4)
//   [HKEY_CURRENT_USER\SOFTWARE\Korvanta]    a key, full path with its root
//   "name"=dword:0000000c                    a REG_DWORD
//   "name"="text"                            a REG_SZ: the text and one NUL
//   @="text"                                 the key's default (unnamed) value
//   "name"=hex:01,02,\                       REG_BINARY; hex(N): for type N,
//     03                                     continued after a backslash
//   "name"=-   and  [-KEY]                   deletions
//   ; comment
// No file or system access here, so every rule can be tested in memory.
#pragma once

#include "platform/registry/reg_hive.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::reg {

// One step of a parsed file, in file order.
struct Op {
    enum Kind { AddKey, DeleteKey, SetValue, DeleteValue } kind = AddKey;
    std::string root; // the root name as written, e.g. HKEY_CURRENT_USER
    std::string path; // normalized, below the root
    Value value;      // SetValue: name, type, bytes; DeleteValue: name
};

struct ParseResult {
    std::vector<Op> ops; // everything that could be read
    bool clean = true;   // false when any part was unreadable
    int errorLine = 0;   // first unreadable line (1-based), 0 when clean
    std::string error;   // what was wrong there
    bool utf16 = false;  // the file was UTF-16LE (an export of the original platform)
};

// Parses a whole file (UTF-8 with or without BOM, or UTF-16LE with BOM).
// Bounded by the input; never throws on bad input.
ParseResult ParseRegText(std::string_view bytes);

// Applies parsed steps of one root to a hive. Steps of other roots are skipped
// and counted in *foreign (may be null).
void ApplyOps(Hive& hive, const std::vector<Op>& ops, std::string_view rootName,
              int* foreign = nullptr);

} // namespace kv::reg
