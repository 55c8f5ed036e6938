// The machine's local IPv4 addresses as dotted texts, taken once at start.
#pragma once

struct LocalAddress {
    char szAddr[16]; // dotted IPv4 address, NUL-terminated
    char szMask[16]; // dotted subnet mask, NUL-terminated
};

inline constexpr int kMaxLocalAddresses = 100;

extern LocalAddress g_aLocalAddr[kMaxLocalAddresses];
extern int g_nLocalAddr;

// Fills up to `max` entries from the address table in the platform's order,
// through a buffer of max x 28 bytes (so a table that needs more than that
// fails as a whole). Returns the number filled; 0 when the table fails.
int GetLocalAddresses(LocalAddress* table, int max);
