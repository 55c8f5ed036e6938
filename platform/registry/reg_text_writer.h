// Writes keys and their values in the regedit export format (version 5.00,
// UTF-8). Any value whose bytes the short forms cannot carry exactly is
// written as hex(N), so type and bytes always read back unchanged.
#pragma once

#include "platform/registry/reg_hive.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::reg {

// The text of keys under rootName, with the version 5.00 header.
std::string SerializeKeys(std::string_view rootName, const std::vector<const Key*>& keys);
inline std::string SerializeHive(std::string_view rootName, const Hive& hive) {
    return SerializeKeys(rootName, hive.AllKeys());
}

// The single line (with continuations) for one value, without the newline.
std::string FormatValueLine(const Value& value);

} // namespace kv::reg
