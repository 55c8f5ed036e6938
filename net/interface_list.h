// Rules for the "Network Interface" list: the text of one interface row,
// which texts are offered, and the map from list rows to table rows.
#pragma once

#include "platform/net/ip_helper.h"

#include <cstddef>
#include <string>
#include <vector>

// The row map holds this many list rows; further interfaces are not listed.
inline constexpr int kMaxInterfaceRows = 256;
// Characters of the description that a row text shows.
inline constexpr int kInterfaceDescrChars = 38;

// " %s %d %s" of the description (up to its first NUL, never past the
// 256-byte field, cut to 38 characters), the speed in units of 2^20 bit/s
// and "Mb". Returns the length of the whole text (like snprintf); the text
// written to `out` is cut to outSize - 1 characters.
int FormatInterfaceText(const kv::MIB_IFROW& row, char* out, std::size_t outSize);

// A row text is offered unless it starts with " WAN " or " isatap." or holds
// "Loopback" anywhere. Exact and case-sensitive.
bool IsListedInterface(const char* text);

// Rows of `table` that lie wholly within `tableBytes` and below dwNumEntries.
kv::DWORD IfTableRowsAvailable(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes);

// Builds the list texts in table order, each listed text k mapping to its
// table row in anIfRow[k]. Stops adding after kMaxInterfaceRows texts.
// Returns the number of texts.
int BuildInterfaceRows(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes,
                       std::vector<std::string>& texts, int anIfRow[kMaxInterfaceRows]);
