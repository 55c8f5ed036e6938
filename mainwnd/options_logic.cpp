#include "mainwnd/options_logic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::options {

std::string OptionsKeyName() {
    char name[256];
    std::snprintf(name, sizeof name, "SOFTWARE\\%s", kProductName);
    return name;
}

DWORD ReadOptionDword(HKEY key, const char* name, DWORD def) {
    if (!key)
        return def;
    BYTE buffer[4] = {static_cast<BYTE>(def), static_cast<BYTE>(def >> 8),
                      static_cast<BYTE>(def >> 16), static_cast<BYTE>(def >> 24)};
    DWORD size = sizeof buffer;
    // A value longer than the buffer fails with ERROR_MORE_DATA and leaves it untouched.
    if (RegQueryValueExA(key, name, nullptr, nullptr, buffer, &size) == ERROR_SUCCESS) {
        // Bytes the value does not reach keep the default's, also where the
        // query put a NUL after a string stored without one.
        for (DWORD i = size; i < sizeof buffer; ++i)
            buffer[i] = static_cast<BYTE>(def >> (8 * i));
    }
    return static_cast<DWORD>(buffer[0]) | (static_cast<DWORD>(buffer[1]) << 8) |
           (static_cast<DWORD>(buffer[2]) << 16) | (static_cast<DWORD>(buffer[3]) << 24);
}

DWORD ReadOption(const char* name, DWORD def) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKeyName().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return def;
    DWORD value = ReadOptionDword(key, name, def);
    RegCloseKey(key);
    return value;
}

StoredOptions ReadStoredOptions() {
    StoredOptions o;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, OptionsKeyName().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return o;
    o.checkPeriodNum = ReadOptionDword(key, kCheckPeriodNum, o.checkPeriodNum);
    o.accelerateN = ReadOptionDword(key, kAccelerateN, o.accelerateN);
    o.checkPeriodCombo = ReadOptionDword(key, kCheckPeriodCombo, o.checkPeriodCombo);
    o.network = ReadOptionDword(key, kNetwork, o.network);
    RegCloseKey(key);
    return o;
}

namespace {

HKEY CreateOptionsKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, OptionsKeyName().c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return RegSetValueExA(key, name, 0, REG_DWORD, bytes, sizeof bytes) == ERROR_SUCCESS;
}

} // namespace

bool WriteOption(const char* name, DWORD value) {
    HKEY key = CreateOptionsKey();
    if (!key)
        return false;
    bool ok = SetDword(key, name, value);
    RegCloseKey(key);
    return ok;
}

bool SaveOptionValues(DWORD checkPeriodNum, DWORD accelerateN) {
    HKEY key = CreateOptionsKey();
    if (!key)
        return false;
    bool ok = SetDword(key, kCheckPeriodNum, checkPeriodNum);
    ok = SetDword(key, kCheckPeriodCombo, 0) && ok;
    ok = SetDword(key, kAccelerateN, accelerateN) && ok;
    RegCloseKey(key);
    return ok;
}

std::string FormatOptionNumber(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return text;
}

DWORD ParseOptionNumber(const std::string& text) {
    return static_cast<DWORD>(static_cast<int>(std::strtol(text.c_str(), nullptr, 10)));
}

std::string AutostartValueText(const std::string& exePath) {
    return "\"" + exePath + "\" -tray";
}

bool IsAutostartEntered() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kAutostartKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    bool present = RegQueryValueExA(key, kAutostartValueName, nullptr, nullptr, nullptr, nullptr) ==
                   ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

bool SetAutostart(bool enable, const std::string& exePath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kAutostartKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    bool ok;
    if (enable) {
        std::string text = AutostartValueText(exePath);
        ok = RegSetValueExA(key, kAutostartValueName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
    } else {
        LONG rc = RegDeleteValueA(key, kAutostartValueName);
        ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }
    RegCloseKey(key);
    return ok;
}

} // namespace kv::options
