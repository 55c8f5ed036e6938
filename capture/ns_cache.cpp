#include "capture/ns_cache.h"

bool SystemReverseLookup(kv::DWORD, std::string&) {
    return false;
}
char* FormatDottedQuad(kv::DWORD, char* out, std::size_t size) {
    if (size)
        out[0] = '\0';
    return out;
}
CNSCashe::CNSCashe() = default;
CNSCashe::CNSCashe(ReverseLookup lookup) : m_lookup(std::move(lookup)) {}
CNSCashe::~CNSCashe() = default;
const char* CNSCashe::GetHostName(kv::DWORD) {
    return "";
}
const char* CNSCashe::FindHost(kv::DWORD) const {
    return nullptr;
}
kv::BOOL CNSCashe::SetResolve(kv::BOOL resolve) {
    const kv::BOOL old = m_bResolve;
    m_bResolve = resolve;
    return old;
}
void CNSCashe::SetLookup(ReverseLookup lookup) {
    m_lookup = std::move(lookup);
}
