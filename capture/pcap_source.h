// The libpcap layer: a live capture on one interface or a capture file read
// through the same handle, records handed out one by one.
#pragma once

#include "platform/base/wake_event.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <pcap/bpf.h>
#include <string>
#include <vector>

struct pcap;
struct pcap_pkthdr;
class CPcapngReader;

// One record as libpcap hands it: capture time, bytes captured, length on the
// wire (the same type as libpcap's pcap_handler).
using PcapRecordHandler = void (*)(unsigned char* user, const pcap_pkthdr* header,
                                   const unsigned char* frame);

// Why an open failed, for the messages that name cause and remedy.
enum class PcapOpenError {
    None,
    PermissionDenied, // no CAP_NET_RAW
    NoSuchDevice,
    InterfaceDown,
    NotACaptureFile,
    BadFilter, // the filter expression does not compile for this capture
    EmptyFile,
    IsAFolder,
    Other
};

class CPcapSource {
public:
    // Live capture: promiscuous, a 2 MiB kernel ring of blocks. The kernel
    // hands a block over when it is full or kBlockTimeoutMs after its first
    // frame, so a busy line costs one wake-up per block rather than per frame.
    static constexpr int kBufferSize = 2 * 1024 * 1024;
    static constexpr int kBlockTimeoutMs = 250;
    // The longest one Dispatch waits on a quiet line.
    static constexpr int kReadTimeoutMs = 1000;
    // stdio buffer behind a capture file: libpcap reads records with small
    // freads, which a large buffer turns into few system calls.
    static constexpr std::size_t kFileBufferSize = 1024 * 1024;

    CPcapSource() = default;
    ~CPcapSource();
    CPcapSource(const CPcapSource&) = delete;
    CPcapSource& operator=(const CPcapSource&) = delete;

    bool OpenLive(const char* device);
    // A classic pcap or a pcapng file. libpcap reads what it can; a pcapng
    // file that it refuses (interfaces of different link types) is read by
    // a reader of our own.
    bool OpenOffline(const char* path);
    void Close();

    bool IsOffline() const { return m_offline; }
    // The capture's link type; for a file with interfaces of several link
    // types, the first that the engine reads (or the first, when none is).
    int LinkType() const;
    // The link type of the record being handed to a handler.
    int RecordLinkType() const { return m_recordLinkType; }
    // The link types of a file's interfaces, as far as read (one for a file
    // that libpcap reads).
    std::vector<int> LinkTypes() const;

    // Compiles a filter expression (the capture filter syntax) for this
    // capture's link type and applies it: in the kernel for a live capture,
    // record by record for a file. false with LastErrorKind BadFilter.
    bool SetFilter(const std::string& expression);

    // Hands every record of one read (the kernel's ready blocks, or a run of
    // records from a file) to handler; a live capture waits for records at
    // most kReadTimeoutMs. Returns the number of records, 0 after the wait
    // timed out or was woken, -1 on an error, -2 when BreakLoop ended it; sets
    // end of file.
    int Dispatch(PcapRecordHandler handler, unsigned char* user);
    // Makes a Dispatch in progress or waiting return soon; callable from
    // another thread and from a signal handler.
    void BreakLoop();
    // Hands over the records that a live capture has received so far,
    // including the block the kernel is still filling: waits until every frame
    // the kernel counted has been handed over, at most kBlockTimeoutMs plus a
    // margin. Returns how many.
    int Drain(PcapRecordHandler handler, unsigned char* user);

    // The kernel's counts for a live capture: frames that passed the filter,
    // and of those the ones dropped because the ring was full. false for a file.
    bool KernelCounts(std::uint64_t& received, std::uint64_t& dropped);
    bool AtEndOfFile() const { return m_eof; }

    // Progress through a capture file: bytes read so far and the file's size
    // (0 for a live capture). Safe to call from another thread.
    std::uint64_t FilePosition() const;
    std::uint64_t FileSize() const { return m_fileSize; }

    PcapOpenError LastErrorKind() const { return m_errorKind; }
    // libpcap's or the system's own text for the last failure.
    const std::string& LastErrorText() const { return m_errorText; }
    // An errno-style code for the failure (EPERM, ENODEV, ...).
    int LastErrorCode() const { return m_errorCode; }

    struct Device {
        std::string name;
        std::string description;
        bool loopback = false;
        bool up = false;
    };
    // The interfaces that libpcap can open.
    static bool ListDevices(std::vector<Device>& devices, std::string& error);

private:
    void SetError(PcapOpenError kind, int code, const std::string& text);
    // Waits up to ms for the capture to become readable or for a wake-up;
    // true when the capture may have records.
    bool WaitReadable(int ms);
    // One non-blocking read of a live capture; counts what it handed over.
    int DispatchLive(PcapRecordHandler handler, unsigned char* user);
    // Every frame the kernel has counted has been handed over.
    bool CaughtUp();

    int DispatchOwnReader(PcapRecordHandler handler, unsigned char* user);
    // Goes on with the file in the reader of our own after libpcap failed in
    // it, from the record after the last one handed out; false when it cannot.
    bool ResumeInOwnReader();
    static void CountRecord(unsigned char* self, const pcap_pkthdr* header,
                            const unsigned char* frame);
    // The filter program of a file's records of linkType, compiled on first
    // use; null when the expression cannot be compiled for that link type.
    const bpf_program* FilterFor(int linkType);
    bool PassesFilter(const pcap_pkthdr* header, const unsigned char* frame);
    void FreeFilters();

    struct OfflineFilter {
        int linkType = -1;
        bool compiled = false;
        bpf_program program{};
    };
    std::string m_filter; // a file's filter expression, empty for none
    std::string m_filterError;
    std::vector<OfflineFilter> m_filters;

    pcap* m_pcap = nullptr;
    int m_selectFd = -1;               // the live capture's descriptor, -1 if it has none
    kv::WakeEvent m_wake;              // what BreakLoop signals
    std::uint64_t m_delivered = 0;     // records a live capture handed over
    CPcapngReader* m_reader = nullptr; // instead of m_pcap for the files libpcap refuses
    int m_recordLinkType = -1;
    bool m_pcapng = false;                 // the file is pcapng, read by libpcap so far
    std::uint64_t m_recordsHanded = 0;     // records of the file handed out
    PcapRecordHandler m_handler = nullptr; // the handler of the Dispatch in progress
    unsigned char* m_handlerUser = nullptr;
    bool m_offline = false;
    FILE* m_file = nullptr;
    int m_fd = -1;
    // Left uninitialised: zeroing a megabyte would cost a short file's read
    // more than the read itself.
    std::unique_ptr<char[]> m_fileBuffer;
    std::uint64_t m_fileSize = 0;
    bool m_eof = false;
    PcapOpenError m_errorKind = PcapOpenError::None;
    int m_errorCode = 0;
    std::string m_errorText;
};
