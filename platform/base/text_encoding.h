// Conversions between the UTF-8 that the stores hand to callers and the
// encodings that files from the original platform use: UTF-16LE and the
// Windows-1252 code page.
//
// UTF-8 to UTF-16LE and back is exact for every byte string: a byte that is
// not part of valid UTF-8 travels as the lone surrogate U+DC80 + byte and
// comes back as that byte. Other lone surrogates read as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kv {

bool IsValidUtf8(std::string_view text);

// bytes of UTF-16LE (an odd last byte is ignored) to UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);

// UTF-8 (any bytes) to UTF-16LE.
std::string Utf8ToUtf16Le(std::string_view text);

// Single-byte Windows-1252 text to UTF-8. The five bytes the code page leaves
// undefined map to the control characters of the same number, as the original
// platform maps them.
std::string Windows1252ToUtf8(std::string_view text);

} // namespace kv
