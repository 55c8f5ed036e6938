/*
 * Keeps the INI file's path and, when there is one, a seed file, and runs every read and write
 * through them. Reads go through ReadPath, so they see the seed until the real file exists. Writes
 * without a seed use the private-profile call. With a seed they first make the folder, then do a
 * read-modify-write through UpdateIniFile. CSettings reads every key once in its constructor,
 * clamping two of them and setting g_dwLogSizeLimit. Its destructor calls Save, which writes all
 * keys back in one replacement of the file.
 */
#include "capture/settings.h"

#include "platform/base/module_path.h"
#include "platform/files/atomic_file.h"
#include "platform/files/config_location.h"
#include "platform/files/file_streams.h"
#include "platform/ini/ini_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// 1 MiB, matching the default "mbdelete" of 1; each CSettings::Read overwrites it.
kv::LONG g_dwLogSizeLimit = 1 << 20;

namespace {

// Largest "logfile" value read whole; longer ones are cut here, still too long to use.
constexpr std::size_t kMaxLogFileValue = 65536;

// Unsigned decimal at the start of text, as a 32-bit strtoul reads it: leading
// white space, an optional sign (a "-" negates modulo 2^32), digits up to the
// first non-digit; a number beyond 32 bits gives 4294967295; no digits give 0.
kv::DWORD ParseUnsigned(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned long long value = 0;
    bool overflow = false;
    // Each digit may push value past 32 bits, but value is clamped back right away, so value * 10
    // + 9 always fits 64 bits. Once clamped, every later digit overflows again.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    // "4294967296" and "99999999999" both give 4294967295, whatever the sign.
    if (overflow)
        return 0xFFFFFFFFu;
    const auto v = static_cast<kv::DWORD>(value);
    // "-5" gives 4294967291 and "-0" gives 0.
    return negative ? 0u - v : v;
}

void CopyCut(char* out, std::size_t size, const char* text) {
    if (size == 0)
        return;
    // snprintf cuts text to size - 1 characters and always writes the terminator; a null text
    // leaves "".
    std::snprintf(out, size, "%s", text ? text : "");
}

} // namespace

CIniFile::CIniFile() {
    UseDefaultLocation();
}

CIniFile::CIniFile(const char* path, const char* seed) {
    if (!path) {
        UseDefaultLocation();
        return;
    }
    // A null seed becomes "", so this object never falls back to a seed file.
    CopyCut(m_szFileName, sizeof m_szFileName, path);
    CopyCut(m_szSeedFile, sizeof m_szSeedFile, seed);
}

void CIniFile::UseDefaultLocation() {
    char exe[500];
    // When the module path can't be had, MakeIniPath gets "" and the path becomes ".ini".
    if (kv::GetModuleFileNameA(nullptr, exe, sizeof exe) == 0)
        exe[0] = '\0';
    char beside[500];
    MakeIniPath(exe, beside, sizeof beside);
    const kv::SettingsLocation location = kv::FindSettingsLocation(beside);
    CopyCut(m_szFileName, sizeof m_szFileName, location.path.c_str());
    CopyCut(m_szSeedFile, sizeof m_szSeedFile, location.seed.c_str());
}

const char* CIniFile::ReadPath() const {
    // Without a seed, reads always use m_szFileName, even while it is missing.
    if (m_szSeedFile[0] && kv::PathIsMissing(m_szFileName))
        return m_szSeedFile;
    return m_szFileName;
}

void CIniFile::PrepareFolder() const {
    if (!m_szSeedFile[0])
        return;
    std::string folder = m_szFileName;
    const auto slash = folder.rfind('/');
    // A file directly under "/" (slash at 0) or with no slash needs no folder to be made.
    if (slash != std::string::npos && slash > 0) {
        folder.resize(slash);
        kv::MakeDirectories(folder);
    }
}

CIniFile::~CIniFile() = default;

void CIniFile::MakeIniPath(const char* exePath, char* out, kv::DWORD size) {
    if (size == 0)
        return;
    std::string path = exePath ? exePath : "";
    const auto dot = path.rfind('.');
    // The dot only counts after the last slash: "/opt/a.b/korv" keeps its name and gives
    // "/opt/a.b/korv.ini", while "/opt/app/korv.bin" gives "/opt/app/korv.ini".
    if (dot != std::string::npos) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || dot > slash)
            path.resize(dot);
    }
    path += ".ini";
    CopyCut(out, size, path.c_str());
}

kv::DWORD CIniFile::GetString(const char* section, const char* key, const char* def, char* buffer,
                              kv::DWORD size) const {
    return kv::GetPrivateProfileStringA(section, key, def, buffer, size, ReadPath());
}

kv::BOOL CIniFile::WriteString(const char* section, const char* key, const char* text) const {
    if (!m_szSeedFile[0])
        return kv::WritePrivateProfileStringA(section, key, text, m_szFileName);
    // With a seed, a null section is refused instead of being passed on.
    if (!section)
        return kv::FALSE;
    PrepareFolder();
    return kv::UpdateIniFile(
               m_szFileName,
               [&](kv::IniDocument& doc) {
                   // Null key and null text keep the private-profile meaning: delete the section
                   // or delete the key.
                   if (!key)
                       return doc.DeleteSection(section);
                   if (!text)
                       return doc.DeleteKey(section, key);
                   return doc.Set(section, key, text);
               },
               m_szSeedFile)
               ? kv::TRUE
               : kv::FALSE;
}

kv::LONG CIniFile::GetInt(const char* section, const char* key, kv::LONG def) const {
    return static_cast<kv::LONG>(kv::GetPrivateProfileIntA(section, key, def, ReadPath()));
}

kv::BOOL CIniFile::WriteInt(const char* section, const char* key, kv::LONG value) const {
    char text[16];
    // 16 bytes hold any 32-bit value, "-2147483648" included.
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return WriteString(section, key, text);
}

kv::DWORD CIniFile::GetUInt(const char* section, const char* key, kv::DWORD def) const {
    char defText[16];
    // The default goes in as text, so a missing key and a stored value are both parsed by
    // ParseUnsigned.
    std::snprintf(defText, sizeof defText, "%u", static_cast<unsigned>(def));
    char value[500];
    GetString(section, key, defText, value, sizeof value);
    return ParseUnsigned(value);
}

kv::BOOL CIniFile::WriteUInt(const char* section, const char* key, kv::DWORD value) const {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    return WriteString(section, key, text);
}

CSettings::CSettings() {
    Read();
}

CSettings::CSettings(const char* path, const char* seed) : CIniFile(path, seed) {
    Read();
}

// Every CSettings writes its file when destroyed, the global one included.
CSettings::~CSettings() {
    Save();
}

void CSettings::Read() {
    m_bAlwaysOnTop = GetInt("main", "alwaysontop", 0);
    m_bNsResolve = GetInt("main", "nsresolve", 0);
    m_bPortResolve = GetInt("main", "portresolve", 0);
    // 4294968 seconds gives 4294968000 ms, which wraps to 704 ms.
    m_dwIdleTimeout = GetUInt("main", "idleseconds", 10) * 1000u; // wraps in 32 bits

    m_bFilterTcp = GetInt("filters", "filtertcp", 0);
    m_bFilterUdp = GetInt("filters", "filterudp", 0);
    m_bFilterIcmp = GetInt("filters", "filtericmp", 0);

    m_nWndStatus = GetInt("mainwindow", "status", -1);
    m_nWndTop = GetInt("mainwindow", "top", -1);
    m_nWndBottom = GetInt("mainwindow", "bottom", -1);
    m_nWndLeft = GetInt("mainwindow", "left", -1);
    m_nWndRight = GetInt("mainwindow", "right", -1);

    m_nColSrcAddr = GetInt("list", "srcaddr", 120);
    m_nColDestAddr = GetInt("list", "destaddr", 120);
    m_nColSrcPort = GetInt("list", "srcport", 80);
    m_nColDestPort = GetInt("list", "destport", 80);
    m_nColProto = GetInt("list", "proto", 50);
    m_nColTraffic = GetInt("list", "traffic", 100);
    m_nColBs = GetInt("list", "bs", 80);
    m_nColAbs = GetInt("list", "abs", 80);

    m_bUseLogFile = GetInt("log", "uselogfile", 0);
    m_bAutoDelete = GetInt("log", "autodelete", 0);
    m_nMbDelete = GetInt("log", "mbdelete", 1);
    if (m_nMbDelete < 1 || m_nMbDelete > 999)
        m_nMbDelete = 1;
    // At most 999 << 20 = 1047527424, which fits a 32-bit LONG.
    g_dwLogSizeLimit = m_nMbDelete << 20;
    m_nLogType = GetInt("log", "logtype", 0);
    if (m_nLogType < 0 || m_nLogType > 6)
        m_nLogType = 0;
    // The 64 KiB buffer holds any value that is still usable whole. Longer values come back cut,
    // but they are too long for m_szLogFile anyway.
    std::vector<char> logFile(kMaxLogFileValue);
    const kv::DWORD length =
        GetString("log", "logfile", "", logFile.data(), static_cast<kv::DWORD>(logFile.size()));
    m_strLogFileTooLong.clear();
    // A value of up to 259 characters is copied with its terminator. A longer one empties
    // m_szLogFile and is kept whole for Save.
    if (length < sizeof m_szLogFile) {
        std::memcpy(m_szLogFile, logFile.data(), length + 1);
    } else {
        m_szLogFile[0] = '\0';
        m_strLogFileTooLong.assign(logFile.data(), length);
    }
}

kv::BOOL CSettings::Save() const {
    // One read-modify-write of the file with every key in the order of the
    // single-key writes; the result is the same file those 25 writes give.
    bool unchanged = false;
    bool ok = true;
    auto change = [&](kv::IniDocument& doc) {
        // The document is serialized before the changes only when an unchanged file may be left
        // alone.
        const std::string before = m_bSkipUnchangedSave ? doc.Serialize() : std::string();
        auto setInt = [&](const char* section, const char* key, kv::LONG value) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
            // ok is combined after the Set, so a refused key doesn't stop the later ones.
            ok = doc.Set(section, key, text) && ok;
        };
        setInt("main", "alwaysontop", m_bAlwaysOnTop);
        setInt("main", "nsresolve", m_bNsResolve);
        setInt("main", "portresolve", m_bPortResolve);
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%u",
                      static_cast<unsigned>(m_dwIdleTimeout / 1000u));
        ok = doc.Set("main", "idleseconds", seconds) && ok;

        setInt("filters", "filtertcp", m_bFilterTcp);
        setInt("filters", "filterudp", m_bFilterUdp);
        setInt("filters", "filtericmp", m_bFilterIcmp);

        setInt("mainwindow", "status", m_nWndStatus);
        setInt("mainwindow", "top", m_nWndTop);
        setInt("mainwindow", "bottom", m_nWndBottom);
        setInt("mainwindow", "left", m_nWndLeft);
        setInt("mainwindow", "right", m_nWndRight);

        setInt("list", "srcaddr", m_nColSrcAddr);
        setInt("list", "destaddr", m_nColDestAddr);
        setInt("list", "srcport", m_nColSrcPort);
        setInt("list", "destport", m_nColDestPort);
        setInt("list", "proto", m_nColProto);
        setInt("list", "traffic", m_nColTraffic);
        setInt("list", "bs", m_nColBs);
        setInt("list", "abs", m_nColAbs);

        setInt("log", "uselogfile", m_bUseLogFile);
        setInt("log", "autodelete", m_bAutoDelete);
        setInt("log", "mbdelete", m_nMbDelete);
        setInt("log", "logtype", m_nLogType);
        // The array may have lost its terminator if a caller overfilled it.
        const std::string logFile =
            m_szLogFile[0] == '\0' && !m_strLogFileTooLong.empty()
                ? m_strLogFileTooLong
                : std::string(m_szLogFile, strnlen(m_szLogFile, sizeof m_szLogFile));
        // Set takes the std::string here, not a char array, so the value may be longer than
        // m_szLogFile.
        ok = doc.Set("log", "logfile", logFile) && ok;

        // A file that already holds every value is left alone when asked.
        if (m_bSkipUnchangedSave && doc.Serialize() == before) {
            // unchanged marks that the write was skipped on purpose, so the false result of
            // UpdateIniFile can be told apart from a failure.
            unchanged = true;
            return false;
        }
        // Like the single writes, a refused value leaves that key alone and the
        // others are still written.
        return true;
    };
    PrepareFolder();
    // A skipped write of an unchanged file counts as saved.
    const bool saved = kv::UpdateIniFile(m_szFileName, change, m_szSeedFile) || unchanged;
    // TRUE needs both the file replacement, or the skip, and every Set accepted.
    return saved && ok ? kv::TRUE : kv::FALSE;
}
