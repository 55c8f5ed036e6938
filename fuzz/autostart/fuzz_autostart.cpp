// Autostart desktop entries: any file text reads back as some value without
// reading past its end; any accepted Exec line, quoted again, parses to the
// same arguments; key-file escaping is undone exactly; and the entry written
// for a value reads back as that value.
//
// Input: byte 0 picks the value type, the rest is at once the file text, the
// Exec line and the value's data.
#include "platform/registry/registry.h"
#include "platform/shell/autostart_entry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    using namespace kv;
    const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_MULTI_SZ};
    const DWORD type = kTypes[data[0] % 4];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const reg::Value read = autostart::ValueOfDesktopEntry("Entry", text);
    Check(read.name == "Entry");

    std::vector<std::string> argv;
    if (autostart::ParseExec(text, argv)) {
        Check(!argv.empty());
        std::vector<std::string> again;
        Check(autostart::ParseExec(autostart::QuoteExec(argv), again));
        Check(again == argv);
    }

    Check(autostart::UnescapeKeyFileValue(autostart::EscapeKeyFileValue(text)) == text);

    reg::Value value;
    value.name = "Entry";
    value.type = type;
    value.data.assign(text.begin(), text.end());
    for (const auto& reading : autostart::CommandReadings(value))
        Check(!reading.empty() && !reading[0].empty());
    // The program probe accepts a reading other than the first, when there is one.
    int calls = 0;
    const std::string entry = autostart::BuildDesktopEntry(
        value.name, value, [&calls](const std::string&) { return ++calls == 2; });
    const reg::Value back = autostart::ValueOfDesktopEntry(value.name, entry);
    Check(back.type == value.type);
    Check(back.data == value.data);
    return 0;
}
