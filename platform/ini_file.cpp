#include "platform/ini_file.h"

namespace kv {

DWORD GetPrivateProfileStringA(const char*, const char*, const char*, char* buffer, DWORD size,
                               const char*) {
    if (buffer && size)
        buffer[0] = '\0';
    return 0;
}
UINT GetPrivateProfileIntA(const char*, const char*, int def, const char*) {
    return static_cast<UINT>(def);
}
BOOL WritePrivateProfileStringA(const char*, const char*, const char*, const char*) {
    return FALSE;
}
UINT ParseProfileInt(std::string_view) {
    return 0;
}

IniDocument IniDocument::Parse(std::string_view) {
    return {};
}
bool IniDocument::Load(const std::string&, bool*) {
    return false;
}
bool IniDocument::Save(const std::string&) const {
    return false;
}
std::string IniDocument::Serialize() const {
    return {};
}
bool IniDocument::Find(std::string_view, std::string_view, std::string_view*) const {
    return false;
}
bool IniDocument::Set(std::string_view, std::string_view, std::string_view) {
    return false;
}
bool IniDocument::DeleteKey(std::string_view, std::string_view) {
    return false;
}
bool IniDocument::DeleteSection(std::string_view) {
    return false;
}

} // namespace kv
