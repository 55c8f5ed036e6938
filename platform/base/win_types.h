// Fixed-width names and result codes that the program's logic is written in.
// The program keeps the widths and codes its callers check (32-bit DWORD,
// BOOL as int, the error numbers), so they are spelt out once here.
#pragma once

#include <cstdint>

namespace kv {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using BOOL = int;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_DATA = 232;
inline constexpr LONG ERROR_LOCK_FAILED = 167;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_BADDB = 1009;

} // namespace kv
