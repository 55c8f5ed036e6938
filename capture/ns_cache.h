// Host names for IPv4 addresses: the dotted-quad text, or, while resolving is
// switched on, the name from a reverse look-up, asked once per address and
// remembered for the life of the object.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

// Reverse look-up of an address in network byte order: true with the official
// host name in name, false when there is no answer.
using ReverseLookup = std::function<bool(kv::DWORD address, std::string& name)>;

// The system's reverse look-up, through the platform resolver (thread-safe).
bool SystemReverseLookup(kv::DWORD address, std::string& name);

// Dotted-quad text of an address in network byte order into out (16 bytes is
// always enough); returns out.
char* FormatDottedQuad(kv::DWORD address, char* out, std::size_t size);

class CNSCashe {
public:
    CNSCashe();
    explicit CNSCashe(ReverseLookup lookup);
    virtual ~CNSCashe();

    CNSCashe(const CNSCashe&) = delete;
    CNSCashe& operator=(const CNSCashe&) = delete;

    // The text to show for address (network byte order). While resolving is
    // off: the dotted-quad text in a buffer of the calling thread, valid until
    // that thread's next such call. While it is on: the cached text, valid for
    // the life of the object.
    const char* GetHostName(kv::DWORD address);

    // The cached text for address, or nullptr.
    const char* FindHost(kv::DWORD address) const;

    // Sets the resolve switch; returns its previous value.
    kv::BOOL SetResolve(kv::BOOL resolve);

    void SetLookup(ReverseLookup lookup);
    std::size_t GetCount() const { return m_cache.size(); }

    kv::BOOL m_bResolve = 0;

private:
    ReverseLookup m_lookup;
    // Node-based: a cached text never moves once inserted.
    std::unordered_map<kv::DWORD, std::string> m_cache;
};

// Defined once by each program, in its construction order of global objects.
extern CNSCashe g_NSCashe;
