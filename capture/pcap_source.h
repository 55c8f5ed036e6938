// The libpcap layer: a live capture on one interface or a capture file read
// through the same handle, records handed out one by one.
#pragma once

#include <cstdint>
#include <cstdio>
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
    EmptyFile,
    IsAFolder,
    Other
};

class CPcapSource {
public:
    // Live capture: promiscuous, 2 MiB kernel buffer, 1000 ms read timeout.
    static constexpr int kBufferSize = 2 * 1024 * 1024;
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

    bool IsOpen() const { return m_pcap != nullptr || m_reader != nullptr; }
    bool IsOffline() const { return m_offline; }
    // The capture's link type; for a file with interfaces of several link
    // types, the first that the engine reads (or the first, when none is).
    int LinkType() const;
    // The link type of the record being handed to a handler.
    int RecordLinkType() const { return m_recordLinkType; }
    // The link types of a file's interfaces, as far as read (one for a file
    // that libpcap reads).
    std::vector<int> LinkTypes() const;

    // Hands every record of one read (one kernel buffer, or a run of records
    // from a file) to handler. Returns the number of records, 0 after a read
    // timeout, -1 on an error, -2 when BreakLoop ended it; sets end of file.
    int Dispatch(PcapRecordHandler handler, unsigned char* user);
    // Makes a Dispatch in progress return soon; callable from another thread.
    void BreakLoop();
    // Hands over the records that a live capture has already received,
    // without waiting for more; returns how many.
    int Drain(PcapRecordHandler handler, unsigned char* user);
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

    int DispatchOwnReader(PcapRecordHandler handler, unsigned char* user);
    // Goes on with the file in the reader of our own after libpcap failed in
    // it, from the record after the last one handed out; false when it cannot.
    bool ResumeInOwnReader();
    static void CountRecord(unsigned char* self, const pcap_pkthdr* header,
                            const unsigned char* frame);

    pcap* m_pcap = nullptr;
    CPcapngReader* m_reader = nullptr; // instead of m_pcap for the files libpcap refuses
    int m_recordLinkType = -1;
    bool m_pcapng = false;                 // the file is pcapng, read by libpcap so far
    std::uint64_t m_recordsHanded = 0;     // records of the file handed out
    PcapRecordHandler m_handler = nullptr; // the handler of the Dispatch in progress
    unsigned char* m_handlerUser = nullptr;
    bool m_offline = false;
    FILE* m_file = nullptr;
    int m_fd = -1;
    std::vector<char> m_fileBuffer;
    std::uint64_t m_fileSize = 0;
    bool m_eof = false;
    PcapOpenError m_errorKind = PcapOpenError::None;
    int m_errorCode = 0;
    std::string m_errorText;
};
