#include "mainwnd/readout_logic.h"

#include "net/interface_list.h"
#include "platform/net/connection_state.h"

#include <cstdint>
#include <cstdio>

const char* AccelerateButtonText(bool on) {
    return on ? kModeActiveText : kModeInactiveText;
}

std::string FormatTotalBytes(kv::DWORD out, kv::DWORD baseOut, kv::DWORD in, kv::DWORD baseIn) {
    const kv::DWORD total = (out - baseOut) + (in - baseIn);
    char text[16];
    std::snprintf(text, sizeof text, " %d ", static_cast<std::int32_t>(total));
    return text;
}

void AdvanceDurationClock(int& hours, int& minutes, int& seconds) {
    if (++seconds == 60) {
        ++minutes;
        seconds = 0;
    }
    if (minutes == 60) {
        ++hours;
        minutes = 0;
    }
}

std::string FormatDuration(int hours, int minutes, int seconds) {
    char text[64];
    std::snprintf(text, sizeof text, " %2d hrs : %2d mins : %2d secs", hours, minutes, seconds);
    return text;
}

ConnectionTexts DecideConnectionTexts(kv::BOOL connected, kv::DWORD flags,
                                      const std::string& previousType) {
    if (!connected)
        return {kStatusNotConnected, previousType};
    ConnectionTexts texts{kStatusConnected, {}};
    if (flags & kv::INTERNET_CONNECTION_LAN)
        texts.type += kTypeLan;
    if (flags & kv::INTERNET_CONNECTION_MODEM)
        texts.type += kTypeModem;
    if (flags & kv::INTERNET_CONNECTION_OFFLINE)
        texts.type += kTypeOffline;
    if (flags & kv::INTERNET_CONNECTION_PROXY)
        texts.type += kTypeProxy;
    return texts;
}

const kv::MIB_IFROW* SelectedRow(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes,
                                 const int* anIfRow, int rowCount, int nInterface) {
    if (!table || !anIfRow || nInterface < 0 || nInterface >= rowCount ||
        nInterface >= kMaxInterfaceRows)
        return nullptr;
    const int row = anIfRow[nInterface];
    if (row < 0 || static_cast<kv::DWORD>(row) >= IfTableRowsAvailable(table, tableBytes))
        return nullptr;
    return &table->table[row];
}

std::string SpokenCaption(const std::string& shownCaption) {
    if (shownCaption == "Type")
        return "Connection Type";
    if (shownCaption == "DurationAcc")
        return "Acceleration Duration";
    return shownCaption;
}

std::string AccessibleReadout(const std::string& shownCaption, const std::string& value) {
    // Runs of blanks (the padding of the duration's fields) read as one.
    std::string words;
    for (char c : value) {
        const bool blank = c == ' ' || c == '\t' || c == '\n';
        if (blank) {
            if (!words.empty() && words.back() != ' ')
                words += ' ';
        } else {
            words += c;
        }
    }
    if (!words.empty() && words.back() == ' ')
        words.pop_back();
    const std::string caption = SpokenCaption(shownCaption);
    return words.empty() ? caption : caption + ": " + words;
}
