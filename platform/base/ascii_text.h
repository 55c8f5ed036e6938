// Byte-wise helpers for the plain-text files the program reads: blanks,
// trimming and ASCII case, independent of the C locale.
#pragma once

#include <string>
#include <string_view>

namespace kv::text {

// Space and tab: the blanks of a line in the settings and registry files.
inline constexpr std::string_view kBlanks = " \t";
// What isspace() accepts in the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool IsBlank(char c, std::string_view blanks = kBlanks);
std::string_view TrimLeft(std::string_view s, std::string_view blanks = kBlanks);
std::string_view TrimRight(std::string_view s, std::string_view blanks = kBlanks);
std::string_view Trim(std::string_view s, std::string_view blanks = kBlanks);

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
char Lower(char c);
std::string Lowered(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);

} // namespace kv::text
