// Regedit-format text: any bytes parse without reading past their end; what
// they set, written back out, reads in cleanly and writes out to exactly the
// same text again, so a store that was saved once loads unchanged.
#include "platform/registry/reg_hive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

void Check(bool ok) {
    if (!ok)
        std::abort();
}

bool Storable(const kv::reg::Hive& hive) {
    for (const kv::reg::Key* key : hive.AllKeys()) {
        if (!kv::reg::IsStorableName(key->path))
            return false;
        for (const kv::reg::Value& value : key->values)
            if (!kv::reg::IsStorableName(value.name))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::reg::ParseResult parsed = kv::reg::ParseRegText(bytes);
    Check(!parsed.clean || (parsed.errorLine == 0 && parsed.error.empty()));
    Check(parsed.clean || !parsed.error.empty());

    kv::reg::Hive hive;
    int foreign = 0;
    kv::reg::ApplyOps(hive, parsed.ops, kRoot, &foreign);
    Check(foreign >= 0 && static_cast<std::size_t>(foreign) <= parsed.ops.size());
    // Names that cannot be written are refused before they reach a store.
    if (!Storable(hive))
        return 0;

    const std::string text = kv::reg::SerializeHive(kRoot, hive);
    const kv::reg::ParseResult again = kv::reg::ParseRegText(text);
    Check(again.clean);
    kv::reg::Hive reloaded;
    kv::reg::ApplyOps(reloaded, again.ops, kRoot, &foreign);
    Check(kv::reg::SerializeHive(kRoot, reloaded) == text);

    // Removing the first key's tree leaves a hive that still writes out cleanly.
    const auto keys = hive.AllKeys();
    if (!keys.empty() && !keys.back()->path.empty()) {
        const std::string path = keys.back()->path;
        Check(hive.KeyExists(path));
        Check(hive.DeleteTree(path));
        Check(!hive.FindKey(path));
        Check(kv::reg::ParseRegText(kv::reg::SerializeHive(kRoot, hive)).clean);
    }
    return 0;
}
