// Interface and address tables in the layout the program reads: a table of
// 860-byte interface rows and a table of 24-byte IPv4 address rows, filled
// from rtnetlink/sysfs and getifaddrs. The size-query protocol is kept: a
// buffer that is null or too small gives ERROR_INSUFFICIENT_BUFFER and the
// size needed in *size.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <vector>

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

inline constexpr DWORD NO_ERROR = 0;

// Row types and states as the rows carry them.
inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr DWORD IF_TYPE_PPP = 23;
inline constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr DWORD IF_TYPE_IEEE80211 = 71;
inline constexpr DWORD IF_TYPE_TUNNEL = 131;
inline constexpr DWORD MIB_IF_ADMIN_STATUS_UP = 1;
inline constexpr DWORD MIB_IF_ADMIN_STATUS_DOWN = 2;
inline constexpr DWORD MIB_IF_OPER_STATUS_OPERATIONAL = 5;

// Interface rows in the platform's order (rtnetlink dump) or ascending
// interface index when `sorted`. Size protocol: a null table or *size below
// 4 + 860 x rows gives ERROR_INSUFFICIENT_BUFFER with the size needed in
// *size; otherwise the rows are filled and NO_ERROR returned. With no
// interfaces at all a null table gives ERROR_NO_DATA. A failed query gives
// ERROR_NOT_SUPPORTED and leaves the buffer untouched.
DWORD GetIfTable(MIB_IFTABLE* table, DWORD* size, BOOL sorted);
// The number of interfaces, not counting loopback devices.
DWORD GetNumberOfInterfaces(DWORD* count);
// IPv4 addresses from getifaddrs: platform order, or ascending address when
// `sorted`. Same size protocol with 4 + 24 x rows.
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, DWORD* size, BOOL sorted);

// Seams for tests: a fixture list replaces the machine's interfaces or
// addresses until an empty function is installed again. A source returns
// false to stand for a failed query.
using InterfaceSource = std::function<bool(std::vector<MIB_IFROW>& rows)>;
using AddressSource = std::function<bool(std::vector<MIB_IPADDRROW>& rows)>;
void SetInterfaceSourceForTesting(InterfaceSource source);
void SetAddressSourceForTesting(AddressSource source);
// Drops the kept netlink socket and the cached link speeds, so that the next
// query sees the network namespace the calling thread is in now.
void ResetInterfaceCacheForTesting();

} // namespace kv
