// INI parser and editor: any bytes parse, serialise back to exactly the same
// bytes (a UTF-16 file: to bytes that then stay the same), and a key that was
// set reads back with the value it was set to.
#include "platform/ini/ini_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// A name taken from the input: up to 8 bytes after the first NUL.
std::string_view Piece(std::string_view& rest) {
    const std::size_t n = rest.empty() ? 0 : static_cast<unsigned char>(rest.front()) % 9;
    if (!rest.empty())
        rest.remove_prefix(1);
    const std::string_view piece = rest.substr(0, n);
    rest.remove_prefix(piece.size());
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The file is everything up to the first NUL; what follows drives the edits.
    const std::size_t split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    std::string_view edits =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    kv::IniDocument doc = kv::IniDocument::Parse(text);
    const std::string first = doc.Serialize();
    // UTF-16 text is held as UTF-8: an odd last byte or a lone surrogate does
    // not survive, but what is written once reads back to the same bytes.
    Check(text.substr(0, 2) == "\xFF\xFE" ? kv::IniDocument::Parse(first).Serialize() == first
                                          : first == text);

    for (int round = 0; round < 4 && !edits.empty(); ++round) {
        const std::string_view section = Piece(edits);
        const std::string_view key = Piece(edits);
        const std::string_view value = Piece(edits);
        std::string_view found;
        doc.Find(section, key, &found);
        (void)kv::ParseProfileInt(found);
        if (doc.Set(section, key, value)) {
            Check(doc.Find(section, key, &found));
            Check(found == value);
        }
        const std::string once = doc.Serialize();
        Check(kv::IniDocument::Parse(once).Serialize() == once);
        if (round == 3) {
            doc.DeleteKey(section, key);
            doc.DeleteSection(value);
            const std::string after = doc.Serialize();
            Check(kv::IniDocument::Parse(after).Serialize() == after);
        }
    }
    return 0;
}
