// The texts of the status readout and the decisions behind them, free of Qt
// so that they run in a plain unit test. The dialog pushes what these return
// into its controls.
#pragma once

#include "platform/net/ip_helper.h"

#include <string>

inline constexpr const char* kModeActiveText = "Mode: Active\nPush to stop";
inline constexpr const char* kModeInactiveText = "Mode: Inactive\nPush to accelerate";
inline constexpr const char* kStatusConnected = " Connected";
inline constexpr const char* kStatusNotConnected = "N/A";
inline constexpr const char* kTypeLan = " LAN ";
inline constexpr const char* kTypeModem = " Modem ";
inline constexpr const char* kTypeOffline = " Offline ";
inline constexpr const char* kTypeProxy = " Proxy ";
inline constexpr const char* kDurationInitial = " 0 hrs :  0 mins :  0 secs";

const char* AccelerateButtonText(bool on);

// " %d " of (out - baseOut) + (in - baseIn), wrapping modulo 2^32 and shown
// as a signed 32-bit number.
std::string FormatTotalBytes(kv::DWORD out, kv::DWORD baseOut, kv::DWORD in, kv::DWORD baseIn);

// One tick of the duration clock: seconds roll into minutes, minutes into
// hours; hours have no upper bound.
void AdvanceDurationClock(int& hours, int& minutes, int& seconds);
std::string FormatDuration(int hours, int minutes, int seconds);

// What assistive technology reads for a readout value: the caption as it is
// spoken ("Type" is "Connection Type"), a colon, and the value without its
// padding ("Connection Type: LAN"); the caption alone when there is no value.
std::string SpokenCaption(const std::string& shownCaption);
std::string AccessibleReadout(const std::string& shownCaption, const std::string& value);

struct ConnectionTexts {
    std::string status;
    std::string type;
};

// Connected: " Connected" and the markers of the set bits in the order LAN,
// Modem, Offline, Proxy. Not connected: "N/A" and the previous type.
ConnectionTexts DecideConnectionTexts(kv::BOOL connected, kv::DWORD flags,
                                      const std::string& previousType);

// The table row that list row nInterface maps to, or null when there is no
// table, the list row is not one of the rowCount filled rows, or the mapped
// row does not lie within the table's entries and tableBytes. Without a row
// the readout keeps its bytes text and the baselines stay as they are.
const kv::MIB_IFROW* SelectedRow(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes,
                                 const int* anIfRow, int rowCount, int nInterface);
