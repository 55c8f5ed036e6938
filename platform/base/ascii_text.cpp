#include "platform/base/ascii_text.h"

namespace kv::text {

bool IsBlank(char c, std::string_view blanks) {
    return c != '\0' && blanks.find(c) != std::string_view::npos;
}

std::string_view TrimLeft(std::string_view s, std::string_view blanks) {
    while (!s.empty() && IsBlank(s.front(), blanks))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s, std::string_view blanks) {
    while (!s.empty() && IsBlank(s.back(), blanks))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s, std::string_view blanks) {
    return TrimRight(TrimLeft(s, blanks), blanks);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

} // namespace kv::text
