#include "net/interface_list.h"

#include <cstdio>
#include <cstring>

int FormatInterfaceText(const kv::MIB_IFROW& row, char* out, std::size_t outSize) {
    const auto* descr = reinterpret_cast<const char*>(row.bDescr);
    const void* nul = std::memchr(descr, '\0', sizeof row.bDescr);
    std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - descr) : sizeof row.bDescr;
    if (len > static_cast<std::size_t>(kInterfaceDescrChars))
        len = kInterfaceDescrChars;
    const int speed = static_cast<int>(row.dwSpeed >> 20);
    return std::snprintf(out, outSize, " %.*s %d %s", static_cast<int>(len), descr, speed, "Mb");
}

bool IsListedInterface(const char* text) {
    if (!text)
        return false;
    if (std::strncmp(text, " WAN ", 5) == 0)
        return false;
    if (std::strncmp(text, " isatap.", 8) == 0)
        return false;
    return std::strstr(text, "Loopback") == nullptr;
}

kv::DWORD IfTableRowsAvailable(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes) {
    constexpr kv::DWORD kHeader = offsetof(kv::MIB_IFTABLE, table);
    if (!table || tableBytes < kHeader)
        return 0;
    const kv::DWORD fit = (tableBytes - kHeader) / sizeof(kv::MIB_IFROW);
    return table->dwNumEntries < fit ? table->dwNumEntries : fit;
}

int BuildInterfaceRows(const kv::MIB_IFTABLE* table, kv::DWORD tableBytes,
                       std::vector<std::string>& texts, int anIfRow[kMaxInterfaceRows]) {
    texts.clear();
    const kv::DWORD rows = IfTableRowsAvailable(table, tableBytes);
    int count = 0;
    for (kv::DWORD i = 0; i < rows && count < kMaxInterfaceRows; ++i) {
        char text[64];
        FormatInterfaceText(table->table[i], text, sizeof text);
        if (!IsListedInterface(text))
            continue;
        texts.emplace_back(text);
        anIfRow[count++] = static_cast<int>(i);
    }
    return count;
}
