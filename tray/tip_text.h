// The bounded copy of a tray tip into its fixed buffer.
#pragma once

#include <cstddef>

namespace kv {

// Copies at most size - 1 bytes of src into dst and zero-fills the rest of dst
// (so dst is always terminated). A cut never splits a multibyte UTF-8
// character: when the limit falls inside one, the copy ends before its first
// byte. Returns the number of bytes copied.
std::size_t CopyTipText(char* dst, std::size_t size, const char* src);

} // namespace kv
