// The stored options of the main window and the autostart entry, without Qt:
// the key names, the exact read rule for a 4-byte option, the writes, and the
// "Run at Startup" value. The dialog calls these and keeps only its members.
#pragma once

#include "platform/registry/registry.h"

#include <string>

namespace kv::options {

inline constexpr char kProductName[] = "Korvanta";
inline constexpr char kAutostartKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kAutostartValueName[] = "Korvanta"; // the product name

inline constexpr char kAutoResumeDownloads[] = "AutoResumeDownloads";
inline constexpr char kRunOtherApp[] = "RunOtherApp";
inline constexpr char kCheckPeriodNum[] = "CheckPeriodNum";
inline constexpr char kCheckPeriodCombo[] = "CheckPeriodCombo";
inline constexpr char kAccelerateN[] = "AccelerateN";
inline constexpr char kNetwork[] = "Network";

inline constexpr DWORD kDefaultCheckPeriodNum = 12;
inline constexpr DWORD kDefaultAccelerateN = 7;

// "SOFTWARE\%s" with the product name: SOFTWARE\Korvanta.
std::string OptionsKeyName();

// Reads one option from an open key into a 4-byte buffer preset to def,
// without asking the type: a value of up to 4 bytes replaces the first bytes
// (little-endian), a missing or longer value keeps def. A null key gives def.
DWORD ReadOptionDword(HKEY key, const char* name, DWORD def);

// Opens the options key, reads one value by the rule above and closes it.
DWORD ReadOption(const char* name, DWORD def);

struct StoredOptions {
    DWORD checkPeriodNum = kDefaultCheckPeriodNum;
    DWORD accelerateN = kDefaultAccelerateN;
    DWORD checkPeriodCombo = 0;
    DWORD network = 0;
};

// LoadOptions' reads, in its order: "CheckPeriodNum", "AccelerateN",
// "CheckPeriodCombo", "Network". A key that does not open gives the defaults.
StoredOptions ReadStoredOptions();

// Creates the key when missing and writes one REG_DWORD of 4 bytes. false
// when the key can be neither created nor opened or the write fails; callers
// stay silent about it.
bool WriteOption(const char* name, DWORD value);

// SaveOptions' writes, in its order: "CheckPeriodNum", "CheckPeriodCombo"
// (always 0: the combo box has no window and its selection stays 0),
// "AccelerateN".
bool SaveOptionValues(DWORD checkPeriodNum, DWORD accelerateN);

// The number as the dialog holds it ("%d") and back (the number the text holds).
std::string FormatOptionNumber(DWORD value);
DWORD ParseOptionNumber(const std::string& text);

// "\"<exe path>\" -tray"; it is stored with its terminating NUL.
std::string AutostartValueText(const std::string& exePath);

// Whether the autostart value "Korvanta" exists (any type, any content).
bool IsAutostartEntered();

// Writes (enable) or deletes the autostart value. The key is opened, not
// created; a value already missing is no error. false when the key does not
// open or the write fails.
bool SetAutostart(bool enable, const std::string& exePath);

} // namespace kv::options
