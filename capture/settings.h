// The capture engine's settings: an INI file, read once when the settings
// object is built and written back whole when it goes away. By default the
// file beside the executable, or the per-user file where that folder cannot
// be written (see platform/files/config_location.h).
#pragma once

#include "platform/base/win_types.h"

#include <string>

// Size limit of the packet log in bytes ("mbdelete" MiB), set by CSettings.
extern kv::LONG g_dwLogSizeLimit;

// Holds the INI file's path and wraps the private-profile calls on it.
class CIniFile {
public:
    // The executable's path with its extension replaced by ".ini" (or ".ini"
    // appended when the file name has none) when its folder may be written;
    // else the per-user file of that name, which starts from the file beside
    // the executable.
    CIniFile();
    // At most 499 characters of path; a null path takes the default above.
    // seed, when given, supplies the values while path does not exist.
    explicit CIniFile(const char* path, const char* seed = nullptr);
    virtual ~CIniFile();

    kv::DWORD GetString(const char* section, const char* key, const char* def, char* buffer,
                        kv::DWORD size) const;
    kv::BOOL WriteString(const char* section, const char* key, const char* text) const;
    kv::LONG GetInt(const char* section, const char* key, kv::LONG def) const;
    kv::BOOL WriteInt(const char* section, const char* key, kv::LONG value) const;
    kv::DWORD GetUInt(const char* section, const char* key, kv::DWORD def) const;
    kv::BOOL WriteUInt(const char* section, const char* key, kv::DWORD value) const;

    // The INI path for an executable path: the part after the last "/" loses
    // its extension (from the last "."), then ".ini" is appended. The result
    // is cut to size - 1 characters.
    static void MakeIniPath(const char* exePath, char* out, kv::DWORD size);

    // The file that reads see: m_szFileName, or m_szSeedFile while the former
    // does not exist yet.
    const char* ReadPath() const;

    char m_szFileName[500];
    // Initial values of a per-user file that does not exist yet; "" for none.
    char m_szSeedFile[500] = {};

protected:
    // Makes the per-user folder before the first write.
    void PrepareFolder() const;

private:
    void UseDefaultLocation();
};

// Every capture setting, read in the constructor and written in the destructor.
// The engine reads the members directly.
class CSettings : public CIniFile {
public:
    CSettings();
    // Reads the settings from the INI file at path (the capture host's --settings).
    // A null path takes the default location; seed as for CIniFile.
    explicit CSettings(const char* path, const char* seed = nullptr);
    ~CSettings() override;

    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Writes all 25 keys, in file order, in one atomic replacement of the file.
    kv::BOOL Save() const;

    // When set, Save leaves a file that already holds every value as it is
    // (the command-line host: the write, flushed to disk, would cost most of a
    // short run's time). Off by default: the desktop program always writes.
    bool m_bSkipUnchangedSave = false;

    kv::LONG m_bAlwaysOnTop = 0;
    kv::LONG m_bNsResolve = 0;
    kv::LONG m_bPortResolve = 0;
    kv::DWORD m_dwIdleTimeout = 10000; // milliseconds; seconds in the file
    kv::LONG m_bFilterUdp = 0;
    kv::LONG m_bFilterTcp = 0;
    kv::LONG m_bFilterIcmp = 0;
    kv::LONG m_nWndStatus = -1;
    kv::LONG m_nWndTop = -1;
    kv::LONG m_nWndBottom = -1;
    kv::LONG m_nWndLeft = -1;
    kv::LONG m_nWndRight = -1;
    kv::LONG m_nColSrcAddr = 120;
    kv::LONG m_nColDestAddr = 120;
    kv::LONG m_nColSrcPort = 80;
    kv::LONG m_nColDestPort = 80;
    kv::LONG m_nColProto = 50;
    kv::LONG m_nColTraffic = 100;
    kv::LONG m_nColBs = 80;
    kv::LONG m_nColAbs = 80;
    kv::LONG m_bUseLogFile = 0;
    kv::LONG m_bAutoDelete = 0;
    kv::LONG m_nMbDelete = 1; // MiB, 1..999
    kv::LONG m_nLogType = 0;  // 0..6
    char m_szLogFile[260] = {};
    // The "logfile" value when it does not fit m_szLogFile: the log is then
    // not opened (a cut path names another file) and Save writes the value
    // back as it was read, unless m_szLogFile has been set since.
    std::string m_strLogFileTooLong;

private:
    void Read();
};

// Defined once by each program, in its construction order of global objects.
extern CSettings g_Settings;
