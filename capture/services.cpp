#include "capture/services.h"

#include <cstring>

CServicesParser::CServicesParser() {
    m_szFileName[0] = '\0';
}
CServicesParser::CServicesParser(const char*) {
    m_szFileName[0] = '\0';
}
CServicesParser::~CServicesParser() = default;
int CServicesParser::Load() {
    return 0;
}
void CServicesParser::ParseLine(const char*, std::size_t) {}
void CServicesParser::ParseLine(const char* line) {
    ParseLine(line, std::strlen(line));
}
const char* CServicesParser::GetServiceName(kv::WORD, kv::BYTE) const {
    return nullptr;
}
kv::BOOL CServicesParser::EnableLookup(kv::BOOL enable) {
    const kv::BOOL old = m_bEnabled;
    m_bEnabled = enable;
    return old;
}
void CServicesParser::MakeServicesPath(const char*, char* out, std::size_t size) {
    if (size)
        out[0] = '\0';
}
