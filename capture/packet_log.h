// The packet log: one text record per counted IPv4 datagram, a time-stamped
// header line and a body in one of seven formats ("logtype" 0..6).
//
// The log is an append stream. It is written through a large stdio buffer that
// is only ever flushed between records, so the file on disk ends with a whole
// record unless a write to the disk itself fails. The engine flushes it at
// every capture tick and when a capture ends, so a running capture's log
// grows on disk and a crash loses at most one tick of records.
#pragma once

#include "platform/base/system_clock.h"
#include "platform/base/win_types.h"

#include <cstddef>
#include <cstdio>

// The open log, or nullptr.
extern FILE* g_pLogFile;

// Bytes of stdio buffer behind the log; larger than the biggest record.
inline constexpr std::size_t kLogBufferSize = 1u << 20;

// Opens g_Settings' log file with mode "a+" or "w+" when logging is on; on
// failure shows the warning and switches logging off.
void OpenLogFile(const char* pszMode);
// Closes the log if it is open.
void CloseLogFile();
// Writes the buffered records to the file; only whole records are ever buffered.
void FlushLogFile();

// Writes one whole record for the datagram at pIp, stamped with stamp: the
// size check, the header and the body the log type asks for. length is the IP
// total length; captured is how many datagram bytes are really in memory from
// pIp on (the dump never reads further); header is the protocol's fixed header
// size, smaller than length.
void WriteLogRecord(const kv::BYTE* pIp, kv::DWORD length, kv::DWORD header, kv::DWORD captured,
                    const kv::SYSTEMTIME& stamp);

// Bytes a record may take at most, header included, for a dump of n bytes.
std::size_t LogRecordBound(int logType, std::size_t n);

// The time stamp that the log shows for a capture time (seconds and
// microseconds since the epoch), in local time. Remembers the last second it
// converted, so a stream of records costs one conversion per second.
kv::SYSTEMTIME LogStampFromCaptureTime(long long seconds, long microseconds);
