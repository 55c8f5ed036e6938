/*
 * Formats and writes the packet log. Each record is a header line with the time, protocol, IP
 * total length and both address:port pairs, followed by a dump of the datagram as hex with text,
 * as raw bytes or as hex only. Each line is built in a stack buffer by small Put helpers that
 * return the advanced output pointer, then handed to the stream in one write. OpenLogFile must run
 * first: it installs one shared stdio buffer and sets g_nLogPos to the file's end. Each record
 * advances that count by the bytes it wrote, and CheckLogSize restarts the file once the count
 * passes the limit.
 */
#include "capture/packet_log.h"

#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "platform/desktop/message_box.h"
#include "platform/files/file_streams.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

FILE* g_pLogFile = nullptr;

namespace {

// Bytes in the file, counted as records are written (the log never seeks).
long g_nLogPos = 0;
std::unique_ptr<char[]> g_pLogBuffer;

constexpr char kHex[] = "0123456789abcdef";

// Writes the low 32 bits as exactly eight hex digits, most significant first; the offset 0x30
// becomes "00000030".
inline char* PutHex8(char* out, std::size_t value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = kHex[(value >> shift) & 0xF];
    return out;
}

inline char* PutHex2(char* out, kv::BYTE b) {
    out[0] = kHex[b >> 4];
    out[1] = kHex[b & 0xF];
    return out + 2;
}

// The character column shows every byte as itself except NUL and the
// characters of "\n\r\t\f\b\a\v", which show as a space.
inline char TextChar(kv::BYTE b) {
    switch (b) {
    case 0x00:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
        return ' ';
    default:
        return static_cast<char>(b);
    }
}

// Digits are collected least significant first and then copied out in reverse, so 1500 gives
// "1500". The do-while makes zero print as "0"; ten digits hold any 32-bit unsigned.
inline char* PutDecimal(char* out, unsigned value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Always two digits, taken modulo 100, so 7 gives "07" and 123 gives "23".
inline char* Put2(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + (value / 10) % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

inline char* PutText(char* out, const char* text) {
    while (*text)
        *out++ = *text++;
    return out;
}

// Prints the four address bytes as "a.b.c.d:port", each octet and the port in decimal without
// padding.
inline char* PutAddress(char* out, const kv::BYTE* a, unsigned port) {
    for (int i = 0; i < 4; ++i) {
        out = PutDecimal(out, a[i]);
        *out++ = i < 3 ? '.' : ':';
    }
    return PutDecimal(out, port);
}

inline std::size_t Emit(const char* begin, const char* end, FILE* stream) {
    return kv::WriteUnlocked(begin, static_cast<std::size_t>(end - begin), stream);
}

void ShowOpenWarning(const char* path) {
    const std::string message = std::string("Cannot open log file \"") + path +
                                "\" for writing!\r\nThe logging will be disabled.\r\nYou "
                                "could enable it from the Settings.";
    kv::MessageBoxA(nullptr, message.c_str(), "Warning", kv::MB_ICONINFORMATION);
}

} // namespace

// With "a+" the position continues from the existing size; with "w+" the file is truncated and the
// position becomes 0.
void OpenLogFile(const char* pszMode) {
    if (g_Settings.m_bUseLogFile == 0)
        return;
    // A path too long for the settings is refused whole rather than cut to name another file.
    const bool tooLong = !g_Settings.m_strLogFileTooLong.empty();
    const char* path = tooLong ? g_Settings.m_strLogFileTooLong.c_str() : g_Settings.m_szLogFile;
    // A file the log creates is private to its owner: packets carry whatever
    // the traffic carried.
    FILE* file = path[0] && !tooLong ? kv::OpenPrivateStream(path, pszMode) : nullptr;
    if (!file) {
        ShowOpenWarning(path);
        g_Settings.m_bUseLogFile = 0;
        return;
    }
    // The buffer is allocated once and kept across reopenings, so a restart after the size limit
    // costs no new allocation.
    if (!g_pLogBuffer)
        g_pLogBuffer = std::make_unique<char[]>(kLogBufferSize);
    // setvbuf has to come before any other operation on the stream, which is why the seek follows
    // it.
    setvbuf(file, g_pLogBuffer.get(), _IOFBF, kLogBufferSize);
    std::fseek(file, 0, SEEK_END);
    g_nLogPos = std::ftell(file);
    // ftell gives -1 where the position cannot be told; counting then starts from zero.
    if (g_nLogPos < 0)
        g_nLogPos = 0;
    g_pLogFile = file;
}

void CloseLogFile() {
    if (g_pLogFile) {
        std::fclose(g_pLogFile);
        g_pLogFile = nullptr;
    }
}

void FlushLogFile() {
    if (g_pLogFile)
        std::fflush(g_pLogFile);
}

void CTrafficList::CheckLogSize() {
    // Once the count passes the limit, the log is reopened with "w+" and starts again empty. If
    // reopening fails, logging is switched off and the warning is shown.
    if (!g_pLogFile || g_nLogPos <= static_cast<long>(g_dwLogSizeLimit))
        return;
    CloseLogFile();
    OpenLogFile("w+");
}

std::size_t LogRecordBound(int logType, std::size_t n) {
    // A header line takes at most 192 bytes, the size of PutLogHeader's buffer. A hex-and-text
    // line is 8 + 1 + 16*3 + 16 + 1 = 74 bytes, and a hex line is 8 + 16*3 + 1 = 57. The count n /
    // 16 + 1 covers a partial last line.
    constexpr std::size_t kHeaderBound = 192;
    const std::size_t lines = n / 16 + 1;
    switch (logType) {
    case 0:
    case 3:
        return kHeaderBound + lines * 74;
    case 2:
    case 5:
        return kHeaderBound + lines * 57;
    case 1:
    case 4:
        return kHeaderBound + n;
    default:
        return kHeaderBound;
    }
}

static std::size_t PutLogHeader(const kv::BYTE* pIp, const kv::SYSTEMTIME& stamp, FILE* stream) {
    char line[192];
    char* out = line;
    *out++ = '\n';
    *out++ = '[';
    out = Put2(out, stamp.wHour);
    *out++ = ':';
    out = Put2(out, stamp.wMinute);
    *out++ = ':';
    out = Put2(out, stamp.wSecond);
    *out++ = '.';
    *out++ = static_cast<char>('0' + (stamp.wMilliseconds / 100) % 10);
    out = Put2(out, stamp.wMilliseconds % 100);
    out = PutText(out, " - ");
    out = Put2(out, stamp.wDay);
    *out++ = '.';
    out = Put2(out, stamp.wMonth);
    *out++ = '.';
    out = PutDecimal(out, stamp.wYear);
    *out++ = ']';
    *out++ = '\n';
    out = PutText(out, "Proto: ");
    // Bytes 2-3 of the IP header are the total length, and bytes 9, 12 and 16 are the protocol and
    // the two addresses. Bytes 20-23 are read as the source and destination ports that follow a
    // 20-byte header.
    out = PutText(out, g_szProtoNames[pIp[9]]);
    out = PutText(out, " len: ");
    out = PutDecimal(out, (unsigned{pIp[2]} << 8) | pIp[3]);
    *out++ = ' ';
    out = PutAddress(out, pIp + 12, (unsigned{pIp[20]} << 8) | pIp[21]);
    out = PutText(out, " -> ");
    out = PutAddress(out, pIp + 16, (unsigned{pIp[22]} << 8) | pIp[23]);
    out = PutText(out, " \n\n");
    return Emit(line, out, stream);
}

static std::size_t PutRaw(const kv::BYTE* p, std::size_t n, FILE* stream) {
    return n ? kv::WriteUnlocked(p, n, stream) : 0;
}

static std::size_t PutHex(const kv::BYTE* p, std::size_t n, FILE* stream) {
    std::size_t written = 0;
    char line[64];
    const std::size_t full = n / 16;
    for (std::size_t i = 0; i < full; ++i) {
        char* out = PutHex8(line, i * 16);
        for (int k = 0; k < 16; ++k) {
            *out++ = ' ';
            out = PutHex2(out, p[i * 16 + k]);
        }
        *out++ = '\n';
        written += Emit(line, out, stream);
    }
    const std::size_t rest = n % 16;
    // The last partial line starts with a space, then puts a space after each byte rather than
    // before. For 15 bytes that makes 8 + 1 + 45 + 1 = 55 bytes, still inside the 57 of
    // LogRecordBound.
    if (rest) {
        char* out = PutHex8(line, full * 16);
        *out++ = ' ';
        for (std::size_t k = 0; k < rest; ++k) {
            out = PutHex2(out, p[full * 16 + k]);
            *out++ = ' ';
        }
        *out++ = '\n';
        written += Emit(line, out, stream);
    }
    return written;
}

static std::size_t PutHexText(const kv::BYTE* p, std::size_t n, FILE* stream) {
    std::size_t written = 0;
    char line[80];
    const std::size_t full = n / 16;
    const std::size_t rest = n % 16;
    // The loop runs one extra time for the remainder and breaks at once when n is a multiple of
    // 16.
    for (std::size_t i = 0; i <= full; ++i) {
        const std::size_t count = i < full ? 16 : rest;
        if (count == 0)
            break;
        const kv::BYTE* group = p + i * 16;
        char* out = PutHex8(line, i * 16);
        *out++ = ' ';
        for (std::size_t k = 0; k < count; ++k) {
            out = PutHex2(out, group[k]);
            *out++ = ' ';
        }
        // Each missing byte is padded with three spaces, so the text column lines up. A 5-byte
        // last line gets 11 pads.
        for (std::size_t k = count; k < 16; ++k) {
            out[0] = out[1] = out[2] = ' ';
            out += 3;
        }
        for (std::size_t k = 0; k < count; ++k)
            *out++ = TextChar(group[k]);
        *out++ = '\n';
        written += Emit(line, out, stream);
    }
    return written;
}

void WriteLogRecord(const kv::BYTE* pIp, kv::DWORD length, kv::DWORD header, kv::DWORD captured,
                    const kv::SYSTEMTIME& stamp) {
    g_TrafficList.CheckLogSize();
    FILE* stream = g_pLogFile;
    if (!stream)
        return;
    const int logType = g_Settings.m_nLogType;
    // The dump covers what the header line announces, but never more than was
    // captured: a frame cut short by the capture's snapshot length logs the
    // bytes it has.
    const kv::DWORD whole = length < captured ? length : captured;
    const kv::BYTE* start = pIp;
    std::size_t n = whole;
    // Types 3 to 5 skip the protocol's fixed header. With length 60, captured 40 and header 20,
    // whole is 40 and the dump is 20 bytes; a header of 40 or more leaves nothing to dump.
    if (logType >= 3 && logType <= 5) {
        start = pIp + header;
        n = whole > header ? whole - header : 0;
    }
    // Flush before a record that might not fit, so that the buffer is only
    // ever written out between records.
    const std::size_t bound = LogRecordBound(logType, n);
    if (kv::PendingBytes(stream) + bound > kLogBufferSize)
        std::fflush(stream);

    std::size_t written = PutLogHeader(pIp, stamp, stream);
    switch (logType) {
    case 0:
    case 3:
        written += PutHexText(start, n, stream);
        break;
    case 1:
    case 4:
        written += PutRaw(start, n, stream);
        break;
    case 2:
    case 5:
        written += PutHex(start, n, stream);
        break;
    // Any other log type writes the header line alone, matching the 192-byte bound.
    default:
        break;
    }
    // g_nLogPos counts the bytes that WriteUnlocked reported, not bytes that are known to be on
    // disk.
    g_nLogPos += static_cast<long>(written);
}

// Stamped with the current local time rather than a capture time; like the Dump wrappers below, it
// drops the byte count.
void CTrafficList::WriteLogHeader(const kv::BYTE* pIp, std::FILE* pFile) {
    kv::SYSTEMTIME now{};
    kv::GetLocalTime(&now);
    PutLogHeader(pIp, now, pFile);
}

void CTrafficList::DumpRaw(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile) {
    PutRaw(p, n, pFile);
}

void CTrafficList::DumpHex(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile) {
    PutHex(p, n, pFile);
}

void CTrafficList::DumpHexText(const kv::BYTE* p, kv::DWORD n, std::FILE* pFile) {
    PutHexText(p, n, pFile);
}

kv::SYSTEMTIME LogStampFromCaptureTime(long long seconds, long microseconds) {
    static thread_local long long s_lastSecond = -1;
    static thread_local std::tm s_fields{};
    // The cached fields are per thread and are refreshed only when the second changes. A failed
    // conversion leaves zeroed fields, which read as year 1900, month 1, day 0.
    if (seconds != s_lastSecond) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        if (!localtime_r(&t, &s_fields))
            s_fields = std::tm{};
        s_lastSecond = seconds;
    }
    kv::SYSTEMTIME stamp{};
    stamp.wYear = static_cast<kv::WORD>(s_fields.tm_year + 1900);
    stamp.wMonth = static_cast<kv::WORD>(s_fields.tm_mon + 1);
    stamp.wDayOfWeek = static_cast<kv::WORD>(s_fields.tm_wday);
    stamp.wDay = static_cast<kv::WORD>(s_fields.tm_mday);
    stamp.wHour = static_cast<kv::WORD>(s_fields.tm_hour);
    stamp.wMinute = static_cast<kv::WORD>(s_fields.tm_min);
    stamp.wSecond = static_cast<kv::WORD>(s_fields.tm_sec);
    // The milliseconds are clamped to 0..999: 123456 microseconds give 123, and a negative value
    // gives 0.
    long ms = microseconds / 1000;
    stamp.wMilliseconds = static_cast<kv::WORD>(ms < 0 ? 0 : ms > 999 ? 999 : ms);
    return stamp;
}
