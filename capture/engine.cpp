#include "capture/engine.h"

#include "capture/decimal_text.h"
#include "capture/packet_log.h"
#include "capture/pcap_link.h"
#include "capture/pcap_source.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"
#include "platform/base/system_clock.h"
#include "platform/base/threads.h"
#include "platform/desktop/message_box.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <pcap/pcap.h>
#include <string>
#include <vector>

CPcapSource* g_lpAdapter = nullptr;
int g_nLinkType = -1;
int g_nLinkHeaderLen = 14;
std::thread g_hCaptureThread;
bool (*g_pfnCaptureOpened)() = nullptr;
kv::DWORD g_dwCaptureThreadId = 0;
std::atomic<int> g_bCapturing{0};
std::atomic<int> g_bTickRequest{0};
std::atomic<int> g_bCaptureEnded{0};
kv::DWORD g_dwStartTick = 0;
kv::DWORD g_dwPackets = 0;
kv::DWORD g_dwBytes = 0;
kv::DWORD g_dwBytesAtTick = 0;
kv::DWORD g_dwTickBytes = 0;
kv::DWORD g_dwAvgRate = 0;
kv::DWORD g_dwSkipped[kFrameSkipReasons] = {};
char g_szMessage[300] = {};
IStatusWindow* g_pStatusWnd = nullptr;
void (*g_pfnTickHook)() = nullptr;
void (*g_pfnCaptureEndedHook)() = nullptr;
kv::DWORD g_dwPacketLimit = 0;

namespace {

// The capture's own clock, used while a file is read.
bool g_bCaptureClock = false;
bool g_bClockStarted = false;
kv::DWORD g_dwClockNow = 0;
kv::DWORD g_dwTickInterval = 1000;
kv::DWORD g_dwNextTick = 0;

const char* g_pszCaptureFilter = nullptr;

// Capture time of the record being processed, for the packet log's stamp.
bool g_bHaveRecordTime = false;
long long g_llRecordSeconds = 0;
long g_lRecordMicroseconds = 0;

constexpr kv::DWORD kProtoIcmp = 1;
constexpr kv::DWORD kProtoTcp = 6;
constexpr kv::DWORD kProtoUdp = 17;
// Bytes of the datagram that the engine reads: the IP header and the ports.
constexpr kv::DWORD kDatagramBytesRead = 24;

kv::DWORD TickOfCaptureTime(long long seconds, long microseconds) {
    const unsigned long long ms = static_cast<unsigned long long>(seconds) * 1000ull +
                                  static_cast<unsigned long long>(microseconds / 1000);
    return static_cast<kv::DWORD>(ms);
}

// Runs the ticks that capture time has passed, before the record at now.
void AdvanceCaptureClock(kv::DWORD now) {
    if (!g_bClockStarted) {
        g_bClockStarted = true;
        g_dwClockNow = now;
        g_dwStartTick = now;
        g_dwNextTick = now + g_dwTickInterval;
        return;
    }
    if (static_cast<kv::LONG>(now - g_dwNextTick) >= 0) {
        // A gap of several intervals without records needs one tick, not one
        // per interval: nothing changed in between.
        const kv::DWORD late = now - g_dwNextTick;
        g_dwNextTick += late - late % g_dwTickInterval;
        g_dwClockNow = g_dwNextTick;
        OnCaptureTick();
        g_dwNextTick += g_dwTickInterval;
    }
    // Records out of time order never move the clock backwards.
    if (static_cast<kv::LONG>(now - g_dwClockNow) > 0)
        g_dwClockNow = now;
}

void ResetRecordPath(bool captureClock, kv::DWORD tickInterval) {
    g_bCaptureClock = captureClock;
    g_bClockStarted = false;
    g_dwClockNow = 0;
    g_dwTickInterval = tickInterval ? tickInterval : 1000;
    g_bHaveRecordTime = false;
    std::memset(g_dwSkipped, 0, sizeof g_dwSkipped);
    g_TrafficList.SetTickSource(&CaptureTickCount);
}

void ProcessFrame(const kv::BYTE* frame, kv::DWORD captured, long offset, FrameSkip skip,
                  long long seconds, long microseconds, int expectedId = -1);

// Bytes 6..7 of an IPv4 header: flags and fragment offset.
constexpr unsigned kMoreFragments = 0x2000;
constexpr unsigned kFragmentOffset = 0x1FFF;

unsigned FragmentField(const kv::BYTE* pIp) {
    return (unsigned{pIp[6]} << 8) | pIp[7];
}

// The capture thread's records are gathered in small batches and then
// processed one by one, in order, exactly as they came. Gathering them gives
// the thread time to load what each record's flow needs before it is
// processed: the flow's index entry as the record comes in, its row a few
// records later, and the row's id found then spares the look-up when the
// record is processed. With many live flows each look-up would otherwise
// wait on memory in turn. A batch never outlives the Dispatch or Drain that filled
// it, so the figures are complete whenever the thread checks its flags.
class CRecordBatch {
public:
    void Add(const pcap_pkthdr* header, const kv::BYTE* frame, int linkType) {
        const kv::DWORD captured = header->caplen;
        if (captured > kBytes) {
            // Too large to copy: the frame is only valid during this call.
            Flush();
            if (!PacketLimitReached())
                ProcessRecordOfLink(linkType, frame, captured, header->ts.tv_sec,
                                    header->ts.tv_usec);
            return;
        }
        if (m_count == kRecords || kBytes - m_used < captured)
            Flush();
        Entry& e = m_entries[m_count++];
        e.offset = m_used;
        e.captured = captured;
        e.seconds = header->ts.tv_sec;
        e.microseconds = header->ts.tv_usec;
        std::memcpy(m_bytes.get() + m_used, frame, captured);
        m_used += captured;
        // The link header is read once, here, from the caller's frame; so is
        // the key: the copy's bytes may still be on their way to the cache.
        e.skip = FrameSkip::OtherProtocol;
        const long offset = FindNetworkHeader(linkType, frame, captured, e.skip);
        e.network = offset;
        // A later fragment's bytes 20..23 are no ports: its flow is found later.
        e.hinted = offset >= 0 && captured >= static_cast<kv::DWORD>(offset) + kDatagramBytesRead &&
                   frame[offset] == 0x45 && (FragmentField(frame + offset) & kFragmentOffset) == 0;
        e.expectedId = -1;
        if (e.hinted)
            e.hash = CFlowIndex::Hash(CTrafficList::KeyOfDatagram(frame + offset));
        Prefetch(m_count - 1, false);
        if (m_count > kRowDelay)
            Prefetch(m_count - 1 - kRowDelay, true);
    }

    void Flush() {
        const std::size_t n = m_count;
        // The rows of the last records, whose index entries came in last.
        for (std::size_t i = n > kRowDelay ? n - kRowDelay : 0; i < n; ++i)
            Prefetch(i, true);
        for (std::size_t i = 0; i < n && !PacketLimitReached(); ++i) {
            const Entry& e = m_entries[i];
            if (g_bCaptureClock)
                AdvanceCaptureClock(TickOfCaptureTime(e.seconds, e.microseconds));
            ProcessFrame(m_bytes.get() + e.offset, e.captured, e.network, e.skip, e.seconds,
                         e.microseconds, e.expectedId);
        }
        m_count = 0;
        m_used = 0;
    }

private:
    static constexpr std::size_t kRecords = 64;
    static constexpr std::size_t kBytes = 256 * 1024;
    // Records read between loading a flow's index entry and loading its row:
    // enough to cover a trip to memory.
    static constexpr std::size_t kRowDelay = 8;

    struct Entry {
        std::size_t offset;
        kv::DWORD captured;
        long long seconds;
        long microseconds;
        long network;   // offset of the IPv4 header, or -1
        FrameSkip skip; // why there is none
        bool hinted;    // an IPv4 datagram whose key's hash follows
        std::size_t hash;
        int expectedId; // the id whose record was loaded for it, or -1
    };

    // Starts loading the index entry of record i's flow, or with row set the
    // flow's row, whose id the record keeps.
    void Prefetch(std::size_t i, bool row) {
        Entry& e = m_entries[i];
        if (!e.hinted)
            return;
        const int id = g_TrafficList.PrefetchFlow(e.hash, row);
        if (row)
            e.expectedId = id;
    }

    // Uninitialised: only what the records fill is ever touched.
    std::unique_ptr<kv::BYTE[]> m_bytes{new kv::BYTE[kBytes]};
    Entry m_entries[kRecords] = {};
    std::size_t m_count = 0;
    std::size_t m_used = 0;
};

// Used by the capture thread only.
CRecordBatch* g_pBatch = nullptr;

void RecordCallback(unsigned char*, const pcap_pkthdr* header, const unsigned char* frame) {
    g_pBatch->Add(header, frame, g_lpAdapter->RecordLinkType());
}

void ShowError(const char* text) {
    kv::MessageBoxA(nullptr, text, "Error", kv::MB_ICONERROR);
}

void ReleaseAdapter() {
    delete g_lpAdapter;
    g_lpAdapter = nullptr;
}

// Steps shared by live and file captures once the source is open.
int RunCapture(bool captureClock, kv::DWORD tickInterval, bool onThisThread = false) {
    ResetRecordPath(captureClock, tickInterval);
    g_dwStartTick = CaptureTickCount();
    g_dwBytesAtTick = 0;
    g_dwTickBytes = 0;
    g_dwAvgRate = 0;
    // Counters and the log are ready before the thread sees its first record,
    // so no datagram is counted before the reset or goes unlogged.
    g_dwPackets = 0;
    g_dwBytes = 0;
    g_bCaptureEnded = 0;
    OpenLogFile("a+");
    g_bCapturing = 1;
    if (onThisThread) {
        CaptureThreadProc(nullptr);
        return 0;
    }
    if (!kv::StartThread(g_hCaptureThread, [] { CaptureThreadProc(nullptr); })) {
        ShowError("Thread  creation failed!");
        return 1;
    }
    return 0;
}

} // namespace

bool PacketLimitReached() {
    return g_dwPacketLimit != 0 && g_dwPackets >= g_dwPacketLimit;
}

void SetCaptureFilter(const char* pszExpression) {
    g_pszCaptureFilter = pszExpression;
}

kv::DWORD CaptureTickCount() {
    return g_bCaptureClock ? g_dwClockNow : kv::GetTickCount();
}

kv::DWORD AverageRate(kv::DWORD bytes, kv::DWORD startTick, kv::DWORD now) {
    if (now > startTick) {
        const kv::DWORD seconds = (now - startTick) / 1000;
        if (seconds != 0)
            return bytes / seconds;
    }
    return 0;
}

char* FormatStatusText(char* out, kv::DWORD packets, kv::DWORD bytes) {
    static constexpr char kPackets[] = "All packets: ";
    static constexpr char kBytes[] = "     Total bytes: ";
    char* p = out;
    std::memcpy(p, kPackets, sizeof kPackets - 1);
    p = PutDecimal(p + sizeof kPackets - 1, packets);
    std::memcpy(p, kBytes, sizeof kBytes - 1);
    p = PutDecimal(p + sizeof kBytes - 1, bytes);
    *p = '\0';
    return out;
}

kv::DWORD CTrafficList::GetHeaderSize(kv::BYTE protocol) {
    switch (protocol) {
    case 2: // IGMP
        return 28;
    case 4: // IP in IP
        return 20;
    case 6: // TCP, whatever its own header length says
        return 40;
    case 17: // UDP
        return 28;
    default:
        return 0;
    }
}

FLOW_KEY CTrafficList::KeyOfDatagram(const kv::BYTE* pIp) {
    FLOW_KEY key;
    key.bProto = pIp[9];
    std::memcpy(&key.dwSrcAddr, pIp + 12, 4);
    std::memcpy(&key.dwDestAddr, pIp + 16, 4);
    std::memcpy(&key.wSrcPort, pIp + 20, 2);
    std::memcpy(&key.wDestPort, pIp + 22, 2);
    return key;
}

int CTrafficList::PrefetchFlow(std::size_t hash, bool row) const {
    if (!row) {
        m_index.Prefetch(hash);
        return -1;
    }
    // The id costs no key compare: a record is only loaded, and a wrong
    // guess (two keys sharing a tag) costs one useless load.
    const int id = m_index.Guess(hash);
    if (id < 0)
        return -1;
    __builtin_prefetch(&Record(id), 1);
    ITrafficView* view = g_pTrafficView;
    if (view && view->IsColumnShown(kColBytes))
        view->PrefetchItem(m_rowOfId[static_cast<std::size_t>(id)]);
    return id;
}

void CTrafficList::ProcessPacket(const kv::BYTE* pIp, kv::DWORD cbCaptured, int expectedId) {
    if (cbCaptured < kDatagramBytesRead)
        return;
    const kv::BYTE protocol = pIp[9];
    if ((protocol == kProtoTcp && g_Settings.m_bFilterTcp) ||
        (protocol == kProtoUdp && g_Settings.m_bFilterUdp) ||
        (protocol == kProtoIcmp && g_Settings.m_bFilterIcmp))
        return;
    const kv::DWORD header = GetHeaderSize(protocol);
    const kv::DWORD length = (kv::DWORD{pIp[2]} << 8) | pIp[3];
    if (header >= length)
        return;
    ++g_dwPackets;
    g_dwBytes += length - header;

    // The text is made only for a window that shows it.
    if (g_pStatusWnd)
        g_pStatusWnd->SetWindowText(FormatStatusText(m_szText, g_dwPackets, g_dwBytes));

    m_Key = KeyOfDatagram(pIp);
    // Fragments: the first one carries the ports and is remembered; a later
    // one carries payload where the ports would be, and counts to the flow of
    // its first fragment, or without ports when that was not seen.
    const unsigned fragment = FragmentField(pIp);
    if (fragment & (kMoreFragments | kFragmentOffset)) {
        const kv::WORD id = static_cast<kv::WORD>((kv::WORD{pIp[4]} << 8) | pIp[5]);
        if (fragment & kFragmentOffset) {
            if (!m_fragments.Find(m_Key, id, m_pfnTick())) {
                m_Key.wSrcPort = 0;
                m_Key.wDestPort = 0;
            }
        } else {
            m_fragments.Remember(m_Key, id, m_pfnTick());
        }
    }

    if (g_pLogFile) {
        kv::SYSTEMTIME stamp{};
        if (g_bHaveRecordTime)
            stamp = LogStampFromCaptureTime(g_llRecordSeconds, g_lRecordMicroseconds);
        else
            kv::GetLocalTime(&stamp);
        WriteLogRecord(pIp, length, header, cbCaptured, stamp);
    }

    const int id = FindRecord(expectedId);
    if (id >= 0)
        CountDatagram(id, length);
    else
        AddFlow(length);
}

void ProcessRecord(const kv::BYTE* frame, kv::DWORD captured, long long seconds,
                   long microseconds) {
    ProcessRecordOfLink(g_nLinkType, frame, captured, seconds, microseconds);
}

void ProcessRecordOfLink(int linkType, const kv::BYTE* frame, kv::DWORD captured, long long seconds,
                         long microseconds) {
    if (g_bCaptureClock)
        AdvanceCaptureClock(TickOfCaptureTime(seconds, microseconds));
    FrameSkip skip = FrameSkip::OtherProtocol;
    const long offset = FindNetworkHeader(linkType, frame, captured, skip);
    ProcessFrame(frame, captured, offset, skip, seconds, microseconds);
}

namespace {

// A frame whose link header has been read: offset is where its IPv4 header
// starts, or -1 with skip saying why it has none.
void ProcessFrame(const kv::BYTE* frame, kv::DWORD captured, long offset, FrameSkip skip,
                  long long seconds, long microseconds, int expectedId) {
    if (offset < 0) {
        ++g_dwSkipped[static_cast<int>(skip)];
        return;
    }
    const kv::DWORD available = captured - static_cast<kv::DWORD>(offset);
    const kv::BYTE* ip = frame + offset;
    // Only IPv4 with a 20-byte header; IPv4 with options is skipped.
    if (available == 0 || (ip[0] == 0x45 && available < kDatagramBytesRead)) {
        ++g_dwSkipped[static_cast<int>(FrameSkip::Truncated)];
        return;
    }
    if (ip[0] != 0x45) {
        const bool options = (ip[0] >> 4) == 4 && (ip[0] & 0x0F) > 5;
        ++g_dwSkipped[static_cast<int>(options ? FrameSkip::Ipv4Options
                                               : FrameSkip::BadIpv4Header)];
        return;
    }
    g_bHaveRecordTime = true;
    g_llRecordSeconds = seconds;
    g_lRecordMicroseconds = microseconds;
    g_TrafficList.ProcessPacket(ip, available, expectedId);
}

} // namespace

int QueryNetType() {
    if (!g_lpAdapter || g_lpAdapter->LinkType() < 0) {
        ShowError("Cannot get network type!\n");
        return 3;
    }
    g_nLinkType = g_lpAdapter->LinkType();
    const int length = LinkHeaderLength(g_nLinkType);
    if (length == kLinkTypeUnsupported) {
        char name[64];
        std::snprintf(g_szMessage, sizeof g_szMessage,
                      "Link type %s (%d) is not supported. Supported link types: %s.",
                      LinkTypeName(g_nLinkType, name, sizeof name), g_nLinkType,
                      SupportedLinkTypesText());
        ShowError(g_szMessage);
        return 3;
    }
    g_nLinkHeaderLen = length;
    return 0;
}

// The link type of the capture just opened; a type the engine cannot read
// closes the capture again.
static int QueryNetTypeOrClose() {
    int result = QueryNetType();
    // The filter is compiled for the capture's link type; the host explains
    // a failure with the compiler's text.
    if (result == 0 && g_pszCaptureFilter && !g_lpAdapter->SetFilter(g_pszCaptureFilter))
        result = 1;
    if (result != 0)
        g_lpAdapter->Close();
    return result;
}

int OpenAdapter(const char* pszAdapter) {
    ReleaseAdapter();
    g_lpAdapter = new CPcapSource;
    if (!g_lpAdapter->OpenLive(pszAdapter ? pszAdapter : "")) {
        std::snprintf(g_szMessage, sizeof g_szMessage, "Unable to open the driver, Error Code : %u",
                      static_cast<unsigned>(g_lpAdapter->LastErrorCode()));
        ShowError(g_szMessage);
        return 1;
    }
    return QueryNetTypeOrClose();
}

int OpenCaptureFile(const char* pszPath) {
    ReleaseAdapter();
    g_lpAdapter = new CPcapSource;
    const std::string path = pszPath ? pszPath : "";
    if (!g_lpAdapter->OpenOffline(path.c_str())) {
        // The whole reason in one message, with the way out where there is one.
        const std::string& detail = g_lpAdapter->LastErrorText();
        std::string text = "Cannot open capture file \"" + path + "\": ";
        switch (g_lpAdapter->LastErrorKind()) {
        case PcapOpenError::EmptyFile:
            text += "the file is empty.";
            break;
        case PcapOpenError::IsAFolder:
            text += "it is a folder, not a file.";
            break;
        case PcapOpenError::PermissionDenied:
            text += "no permission to read it (" + detail +
                    "). Its owner or root can make it readable for you: chmod a+r \"" + path + "\"";
            break;
        case PcapOpenError::NoSuchDevice:
            text += "there is no file by that name.";
            break;
        case PcapOpenError::NotACaptureFile:
            text += "it is not a pcap or pcapng capture file (" + detail + ").";
            break;
        default:
            text += detail;
            break;
        }
        ShowError(text.c_str());
        return 1;
    }
    return QueryNetTypeOrClose();
}

int StartCapture(const char* pszAdapter) {
    if (g_bCapturing || g_hCaptureThread.joinable())
        return 1;
    if (OpenAdapter(pszAdapter) != 0)
        return 1;
    if (g_pfnCaptureOpened && !g_pfnCaptureOpened()) {
        ReleaseAdapter();
        return 1;
    }
    return RunCapture(false, 0);
}

// Opens a capture file when no capture runs and hands the open handle to the
// host's hook; 0 when the file is ready to be read.
static int OpenFileForReading(const char* pszPath) {
    if (g_bCapturing || g_hCaptureThread.joinable())
        return 1;
    if (OpenCaptureFile(pszPath) != 0)
        return 1;
    if (g_pfnCaptureOpened && !g_pfnCaptureOpened()) {
        ReleaseAdapter();
        return 1;
    }
    return 0;
}

int StartCaptureFile(const char* pszPath, kv::DWORD tickInterval) {
    if (OpenFileForReading(pszPath) != 0)
        return 1;
    return RunCapture(true, tickInterval);
}

int ReadCaptureFile(const char* pszPath, kv::DWORD tickInterval) {
    if (OpenFileForReading(pszPath) != 0)
        return 1;
    return RunCapture(true, tickInterval, true);
}

kv::DWORD CaptureThreadProc(void*) {
    g_dwCaptureThreadId = kv::GetCurrentThreadId();
    // The capture thread runs ahead of the rest of the program where the
    // system allows it (raising priority needs CAP_SYS_NICE; failure is fine).
    kv::SetCurrentThreadNice(-2);
    CPcapSource* source = g_lpAdapter;
    CRecordBatch batch;
    g_pBatch = &batch;
    while (g_bCapturing) {
        const int n = source->Dispatch(&RecordCallback, nullptr);
        batch.Flush();
        if (PacketLimitReached() || (source->IsOffline() && (n < 0 || source->AtEndOfFile()))) {
            g_bCaptureEnded = 1;
            if (g_pfnCaptureEndedHook)
                g_pfnCaptureEndedHook();
            break;
        }
        if (n == PCAP_ERROR)
            kv::Sleep(100); // a failing interface is retried, without spinning
        if (g_bTickRequest)
            OnCaptureTick();
    }
    // What the interface delivered before the stop still counts.
    if (!PacketLimitReached()) {
        source->Drain(&RecordCallback, nullptr);
        batch.Flush();
    }
    g_pBatch = nullptr;
    FlushLogFile();
    return 0;
}

void RequestCaptureTick() {
    g_bTickRequest = 1;
    if (g_lpAdapter && !g_lpAdapter->IsOffline())
        g_lpAdapter->BreakLoop();
}

void OnCaptureTick() {
    g_TrafficList.AgeFlows();
    g_dwAvgRate = AverageRate(g_dwBytes, g_dwStartTick, CaptureTickCount());
    g_dwTickBytes = g_dwBytes - g_dwBytesAtTick;
    g_dwBytesAtTick = g_dwBytes;
    g_bTickRequest = 0;
    FlushLogFile(); // at most one tick of records waits in memory
    if (g_pfnTickHook)
        g_pfnTickHook();
}

void EndCaptureThread() {
    g_bCapturing = 0;
    if (g_lpAdapter)
        g_lpAdapter->BreakLoop();
    if (g_hCaptureThread.joinable())
        g_hCaptureThread.join();
}

void StopCapture() {
    if (g_bCapturing || g_hCaptureThread.joinable() || g_lpAdapter) {
        EndCaptureThread();
        g_TrafficList.ClearFlows();
        ReleaseAdapter();
        CloseLogFile();
    }
    g_dwPackets = 0;
    g_dwBytes = 0;
}

bool PrepareRecordPath(int linkType, bool captureClock, kv::DWORD tickInterval) {
    const int length = LinkHeaderLength(linkType);
    if (length == kLinkTypeUnsupported)
        return false;
    g_nLinkType = linkType;
    g_nLinkHeaderLen = length;
    ResetRecordPath(captureClock, tickInterval);
    g_dwStartTick = CaptureTickCount();
    g_dwBytesAtTick = 0;
    g_dwTickBytes = 0;
    g_dwAvgRate = 0;
    return true;
}
