// Service names by port and IP protocol, from a "services" file in the layout
// of the classic services database ("name port/protocol aliases # comment").
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

class CServicesParser {
public:
    // Reads the first services file that can be read of: "services" beside the
    // executable, $XDG_CONFIG_HOME/korvanta/services, /etc/services.
    CServicesParser();
    // Reads the file at path (at most 259 characters of it).
    explicit CServicesParser(const char* path);
    virtual ~CServicesParser();

    CServicesParser(const CServicesParser&) = delete;
    CServicesParser& operator=(const CServicesParser&) = delete;

    // Empties the table, switches look-ups off and reads m_szFileName.
    // 1 when the file was read, 0 when it could not be opened.
    int Load();

    // Parses one line (without or with its line end) and adds its entry when
    // the line is accepted; a later entry for the same port and protocol
    // replaces an earlier one. Reads at most len bytes and stops at a NUL.
    void ParseLine(const char* line, std::size_t len);
    void ParseLine(const char* line);

    // The name for port (host byte order) and protocol, or nullptr when
    // look-ups are off or there is none. The text lives as long as the table.
    const char* GetServiceName(kv::WORD port, kv::BYTE protocol) const;

    // Sets the look-up switch; returns its previous value.
    kv::BOOL EnableLookup(kv::BOOL enable);

    std::size_t GetCount() const { return m_entries.size(); }

    // The "services" path beside the executable whose path is given.
    static void MakeServicesPath(const char* exePath, char* out, std::size_t size);

    char m_szFileName[260];
    kv::BOOL m_bEnabled = 0;

private:
    static kv::DWORD Key(kv::WORD port, kv::BYTE protocol) {
        return (kv::DWORD{port} << 8) | protocol;
    }
    std::unordered_map<kv::DWORD, const char*> m_entries;
    // Every name ever added, so that a text handed out stays valid for the
    // life of the object even after a later line or a new Load replaced it.
    std::deque<std::string> m_names;
};

// Defined once by each program, in its construction order of global objects.
extern CServicesParser g_ServicesParser;
