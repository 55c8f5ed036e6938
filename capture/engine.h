// The capture engine: captures the frames of one interface (or reads them from
// a capture file) on a capture thread, finds the IPv4 datagram in each, and
// hands datagrams without header options to CTrafficList::ProcessPacket, which
// filters, counts, shows the totals, writes the packet log and keeps the
// traffic list. A tick requested by the host ages the list and updates rates.
#pragma once

#include "capture/pcap_link.h"
#include "platform/base/win_types.h"

#include <atomic>
#include <thread>

class CPcapSource;

// The window whose text shows the totals; the host supplies it.
class IStatusWindow {
public:
    virtual ~IStatusWindow() = default;
    virtual void SetWindowText(const char* text) = 0;
};

// Engine state.
extern CPcapSource* g_lpAdapter; // the open capture, or nullptr
extern int g_nLinkType;          // libpcap link type of the open capture
extern int g_nLinkHeaderLen;     // bytes before the IP header, or kLinkHeaderVariable
extern std::thread g_hCaptureThread;
extern kv::DWORD g_dwCaptureThreadId;
extern std::atomic<int> g_bCapturing;    // set while a capture runs
extern std::atomic<int> g_bTickRequest;  // set by the host to request OnCaptureTick
extern std::atomic<int> g_bCaptureEnded; // set when a capture file has been read to its end
extern kv::DWORD g_dwStartTick;
extern kv::DWORD g_dwPackets; // datagrams counted since the start
extern kv::DWORD g_dwBytes;   // payload bytes counted since the start
extern kv::DWORD g_dwBytesAtTick;
extern kv::DWORD g_dwTickBytes; // payload bytes between the last two ticks
extern kv::DWORD g_dwAvgRate;   // payload bytes per second since the start, as of the last tick
// Frames that gave no datagram to count, by FrameSkip reason.
extern kv::DWORD g_dwSkipped[kFrameSkipReasons];
extern char g_szMessage[300];
extern IStatusWindow* g_pStatusWnd;

// Run on the capture thread at the end of every OnCaptureTick when set: lets the
// host show the aged list while no datagram can change it.
extern void (*g_pfnTickHook)();
// Run on the capture thread when it sets g_bCaptureEnded, so that the host
// need not poll for it.
extern void (*g_pfnCaptureEndedHook)();

// Datagrams after which a capture ends by itself (g_bCaptureEnded); 0 for no limit.
extern kv::DWORD g_dwPacketLimit;
// True once a limit is set and that many datagrams were counted.
bool PacketLimitReached();

// A filter expression (the capture filter syntax) that the next capture
// applies once opened, or nullptr for none; the text must outlive the capture.
// A capture whose filter does not compile does not start, and its source
// reports PcapOpenError::BadFilter.
void SetCaptureFilter(const char* pszExpression);

// Run on the calling thread once a capture (live or file) is open, before the
// log is opened and before the capture thread starts; false abandons the start
// (the hook has said why). The host gives up its capture rights here.
extern bool (*g_pfnCaptureOpened)();

// Starts a live capture on the named interface: 0 when it runs, 1 when it
// cannot be started (the reason has been shown).
int StartCapture(const char* pszAdapter);
// Starts reading a pcap or pcapng file through the engine. Time is the
// capture's own: flows age by the records' time stamps, and a tick runs every
// tickInterval milliseconds of capture time. 0 when it runs, 1 on failure.
int StartCaptureFile(const char* pszPath, kv::DWORD tickInterval);
// The same read on the calling thread: returns once the file has been read
// to its end, a packet limit was reached or g_bCapturing was cleared (a
// signal handler may clear it). 0 when the file was read, 1 when it could not
// be opened. EndCaptureThread and StopCapture then act as after a threaded read.
int ReadCaptureFile(const char* pszPath, kv::DWORD tickInterval);
// Stops a capture and releases what it holds; resets the counters in any case.
void StopCapture();
// Stops the capture thread and waits for it, keeping the rows, the counters
// and the open capture, so that the host can read the final figures; a later
// StopCapture releases the rest.
void EndCaptureThread();

// 0 success, 1 the capture cannot be opened, 3 its link type is unusable.
int OpenAdapter(const char* pszAdapter);
int OpenCaptureFile(const char* pszPath);
// 0 success, 3 failure; sets g_nLinkType and g_nLinkHeaderLen.
int QueryNetType();

// Sets g_bTickRequest and wakes a live capture's read, so that the tick runs
// now rather than after the read's timeout.
void RequestCaptureTick();

kv::DWORD CaptureThreadProc(void* pParam);
void OnCaptureTick();

// One captured record: finds the IPv4 header behind the link header and passes
// an IPv4 datagram without options to g_TrafficList.ProcessPacket; any other
// frame is counted in g_dwSkipped by its reason. Never reads past frame +
// captured. seconds/microseconds are the record's capture time.
void ProcessRecord(const kv::BYTE* frame, kv::DWORD captured, long long seconds, long microseconds);
// The same for a record of the given link type, where the interfaces of one
// capture file differ.
void ProcessRecordOfLink(int linkType, const kv::BYTE* frame, kv::DWORD captured, long long seconds,
                         long microseconds);

// The engine's clock: the system tick count during a live capture, the tick
// of the current record's time stamp while a file is read.
kv::DWORD CaptureTickCount();

// Payload bytes per second between startTick and now, in whole seconds; 0
// within the first second or when now is not after the start.
kv::DWORD AverageRate(kv::DWORD bytes, kv::DWORD startTick, kv::DWORD now);

// Writes "All packets: %u     Total bytes: %u" into out (at least 64 bytes)
// without allocating; returns out.
char* FormatStatusText(char* out, kv::DWORD packets, kv::DWORD bytes);

// For tests and the fuzz target: sets up the record path as a started capture
// would, without a capture source. linkType is a libpcap link type;
// captureClock selects the capture's own time (as for files) over the system's.
// Returns false for an unusable link type.
bool PrepareRecordPath(int linkType, bool captureClock, kv::DWORD tickInterval);
