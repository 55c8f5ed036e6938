#include "capture/ns_cache.h"

#include "capture/decimal_text.h"
#include "platform/net/address_names.h"

#include <algorithm>
#include <cstring>

bool SystemReverseLookup(kv::DWORD address, std::string& name) {
    return kv::ReverseLookupIPv4(address, name);
}

char* FormatDottedQuad(kv::DWORD address, char* out, std::size_t size) {
    // The address is in network byte order: its first byte in memory is the
    // first number of the text. Formatted without printf: every new row
    // formats two addresses.
    char text[16];
    const char* p = PutDottedQuad(text, address);
    if (size == 0)
        return out;
    // Cut to the buffer as snprintf would.
    const std::size_t length = std::min(static_cast<std::size_t>(p - text), size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

CNSCashe::CNSCashe() : m_lookup(&SystemReverseLookup) {}

CNSCashe::CNSCashe(ReverseLookup lookup) : m_lookup(std::move(lookup)) {}

CNSCashe::~CNSCashe() = default;

const char* CNSCashe::GetHostName(kv::DWORD address) {
    if (!m_bResolve) {
        // One buffer per thread, like the platform's conversion buffer: valid
        // until this thread's next call, and never shared between threads.
        thread_local char text[16];
        return FormatDottedQuad(address, text, sizeof text);
    }
    if (const char* cached = FindHost(address))
        return cached;

    std::string name;
    if (!m_lookup || !m_lookup(address, name)) {
        // A failed look-up is remembered too, so it is not asked again.
        char text[16];
        name = FormatDottedQuad(address, text, sizeof text);
    }
    return m_cache.emplace(address, std::move(name)).first->second.c_str();
}

const char* CNSCashe::FindHost(kv::DWORD address) const {
    const auto it = m_cache.find(address);
    return it == m_cache.end() ? nullptr : it->second.c_str();
}

kv::BOOL CNSCashe::SetResolve(kv::BOOL resolve) {
    const kv::BOOL previous = m_bResolve;
    m_bResolve = resolve;
    return previous;
}

void CNSCashe::SetLookup(ReverseLookup lookup) {
    m_lookup = std::move(lookup);
}
