#include "capture/settings.h"

kv::LONG g_dwLogSizeLimit = 1 << 20;

CIniFile::CIniFile() {
    m_szFileName[0] = '\0';
}
CIniFile::CIniFile(const char*) {
    m_szFileName[0] = '\0';
}
CIniFile::~CIniFile() = default;
kv::DWORD CIniFile::GetString(const char*, const char*, const char*, char* buffer,
                              kv::DWORD size) const {
    if (size)
        buffer[0] = '\0';
    return 0;
}
kv::BOOL CIniFile::WriteString(const char*, const char*, const char*) const {
    return 0;
}
kv::LONG CIniFile::GetInt(const char*, const char*, kv::LONG def) const {
    return def;
}
kv::BOOL CIniFile::WriteInt(const char*, const char*, kv::LONG) const {
    return 0;
}
kv::DWORD CIniFile::GetUInt(const char*, const char*, kv::DWORD def) const {
    return def;
}
kv::BOOL CIniFile::WriteUInt(const char*, const char*, kv::DWORD) const {
    return 0;
}
void CIniFile::MakeIniPath(const char*, char* out, kv::DWORD size) {
    if (size)
        out[0] = '\0';
}

CSettings::CSettings() {
    Read();
}
CSettings::CSettings(const char* path) : CIniFile(path) {
    Read();
}
CSettings::~CSettings() = default;
kv::BOOL CSettings::Save() const {
    return 0;
}
void CSettings::Read() {}
