// Interface and address tables in the layout the program reads: a table of
// 860-byte interface rows and a table of 24-byte IPv4 address rows, filled
// from rtnetlink/sysfs and getifaddrs. The size-query protocol is kept: a
// buffer that is null or too small gives ERROR_INSUFFICIENT_BUFFER and the
// size needed in *size.
#pragma once

#include "platform/win_types.h"

namespace kv {

inline constexpr int MAX_INTERFACE_NAME_LEN = 256;
inline constexpr int MAXLEN_PHYSADDR = 8;
inline constexpr int MAXLEN_IFDESCR = 256;

struct MIB_IFROW {
    char16_t wszName[MAX_INTERFACE_NAME_LEN];
    DWORD dwIndex;
    DWORD dwType;
    DWORD dwMtu;
    DWORD dwSpeed; // bits per second
    DWORD dwPhysAddrLen;
    BYTE bPhysAddr[MAXLEN_PHYSADDR];
    DWORD dwAdminStatus;
    DWORD dwOperStatus;
    DWORD dwLastChange;
    DWORD dwInOctets;
    DWORD dwInUcastPkts;
    DWORD dwInNUcastPkts;
    DWORD dwInDiscards;
    DWORD dwInErrors;
    DWORD dwInUnknownProtos;
    DWORD dwOutOctets;
    DWORD dwOutUcastPkts;
    DWORD dwOutNUcastPkts;
    DWORD dwOutDiscards;
    DWORD dwOutErrors;
    DWORD dwOutQLen;
    DWORD dwDescrLen;
    BYTE bDescr[MAXLEN_IFDESCR];
};
static_assert(sizeof(MIB_IFROW) == 860, "interface row layout");

struct MIB_IFTABLE {
    DWORD dwNumEntries;
    MIB_IFROW table[1];
};
static_assert(sizeof(MIB_IFTABLE) == 864, "interface table layout");

struct MIB_IPADDRROW {
    DWORD dwAddr; // network byte order
    DWORD dwIndex;
    DWORD dwMask; // network byte order
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    WORD unused1;
    WORD wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24, "address row layout");

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[1];
};
static_assert(sizeof(MIB_IPADDRTABLE) == 28, "address table layout");

using PFN_GetIfTable = DWORD (*)(MIB_IFTABLE* table, DWORD* size, BOOL sorted);
using PFN_GetNumberOfInterfaces = DWORD (*)(DWORD* count);

// Run-time binding of the interface-table entry points. The look-up can fail,
// so that the "library missing" path of the program stays reachable; tests
// switch it off with SetIpHelperAvailableForTesting(false).
struct LibraryHandle;
using HMODULE = LibraryHandle*;
HMODULE LoadLibraryA(const char* name);
void* GetProcAddress(HMODULE module, const char* name);
void SetIpHelperAvailableForTesting(bool available);

DWORD GetIfTable(MIB_IFTABLE* table, DWORD* size, BOOL sorted);
DWORD GetNumberOfInterfaces(DWORD* count);
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sorted);

} // namespace kv
