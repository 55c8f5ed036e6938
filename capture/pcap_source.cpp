#include "capture/pcap_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records handed out per Dispatch from a file: enough to amortise the call,
// few enough that the reader checks its flags many times a second.
constexpr int kFileRecordsPerDispatch = 4096;

} // namespace

CPcapSource::~CPcapSource() {
    Close();
}

void CPcapSource::SetError(PcapOpenError kind, int code, const std::string& text) {
    m_errorKind = kind;
    m_errorCode = code;
    m_errorText = text;
}

bool CPcapSource::OpenLive(const char* device) {
    Close();
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(device, errbuf);
    if (!p) {
        SetError(PcapOpenError::Other, EIO, errbuf);
        return false;
    }
    pcap_set_promisc(p, 1);
    pcap_set_snaplen(p, 262144);
    pcap_set_buffer_size(p, kBufferSize);
    pcap_set_timeout(p, kReadTimeoutMs);
    // Frames are handed over as they arrive rather than in blocks that the
    // kernel closes only at the timeout: the status line and the list follow
    // the traffic, a read returns at the timeout when the line is quiet, and
    // nothing is left undelivered in a half-filled block when a capture stops.
    pcap_set_immediate_mode(p, 1);
    const int status = pcap_activate(p);
    if (status < 0) {
        // libpcap's own text says the most; the status text stands in when it is empty.
        const std::string text = pcap_geterr(p)[0] ? pcap_geterr(p) : pcap_statustostr(status);
        switch (status) {
        case PCAP_ERROR_PERM_DENIED:
        case PCAP_ERROR_PROMISC_PERM_DENIED:
            SetError(PcapOpenError::PermissionDenied, EPERM, text);
            break;
        case PCAP_ERROR_NO_SUCH_DEVICE:
            SetError(PcapOpenError::NoSuchDevice, ENODEV, text);
            break;
        case PCAP_ERROR_IFACE_NOT_UP:
            SetError(PcapOpenError::InterfaceDown, ENETDOWN, text);
            break;
        default:
            SetError(PcapOpenError::Other, EIO, text);
            break;
        }
        pcap_close(p);
        return false;
    }
    m_pcap = p;
    m_eof = false;
    SetError(PcapOpenError::None, 0, "");
    return true;
}

bool CPcapSource::OpenOffline(const char* path) {
    Close();
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        const int code = errno;
        SetError(code == EACCES || code == EPERM ? PcapOpenError::PermissionDenied
                 : code == ENOENT                ? PcapOpenError::NoSuchDevice
                                                 : PcapOpenError::Other,
                 code, std::strerror(code));
        return false;
    }
    m_fileBuffer.resize(kFileBufferSize);
    setvbuf(file, m_fileBuffer.data(), _IOFBF, m_fileBuffer.size());
    struct stat st {};
    m_fileSize = (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
                     ? static_cast<std::uint64_t>(st.st_size)
                     : 0;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // pcap_fopen_offline takes over the stream and closes it with the handle.
    pcap_t* p = pcap_fopen_offline(file, errbuf);
    if (!p) {
        std::fclose(file);
        m_fileBuffer.clear();
        SetError(PcapOpenError::NotACaptureFile, EINVAL, errbuf);
        return false;
    }
    m_pcap = p;
    m_file = file;
    m_fd = fileno(file);
    m_eof = false;
    SetError(PcapOpenError::None, 0, "");
    return true;
}

void CPcapSource::Close() {
    if (m_pcap) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
    }
    m_file = nullptr;
    m_fd = -1;
    m_fileBuffer.clear();
    m_fileBuffer.shrink_to_fit();
    m_fileSize = 0;
}

int CPcapSource::LinkType() const {
    return m_pcap ? pcap_datalink(m_pcap) : -1;
}

int CPcapSource::Dispatch(PcapRecordHandler handler, unsigned char* user) {
    if (!m_pcap)
        return -1;
    if (m_file) {
        const int n = pcap_dispatch(m_pcap, kFileRecordsPerDispatch, handler, user);
        if (n == 0)
            m_eof = true;
        if (n == PCAP_ERROR)
            m_errorText = pcap_geterr(m_pcap);
        return n;
    }
    const int n = pcap_dispatch(m_pcap, -1, handler, user);
    if (n == PCAP_ERROR)
        m_errorText = pcap_geterr(m_pcap);
    return n;
}

void CPcapSource::BreakLoop() {
    if (m_pcap)
        pcap_breakloop(m_pcap);
}

int CPcapSource::Drain(PcapRecordHandler handler, unsigned char* user) {
    if (!m_pcap || m_file)
        return 0;
    char errbuf[PCAP_ERRBUF_SIZE];
    if (pcap_setnonblock(m_pcap, 1, errbuf) != 0)
        return 0;
    int total = 0;
    // Bounded: on a busy line new records keep arriving.
    for (int round = 0; round < 64; ++round) {
        const int n = pcap_dispatch(m_pcap, -1, handler, user);
        if (n == PCAP_ERROR_BREAK && round == 0)
            continue; // a stop request that no read had taken yet
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

std::uint64_t CPcapSource::FilePosition() const {
    if (m_fd < 0)
        return 0;
    const off_t pos = lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

bool CPcapSource::ListDevices(std::vector<Device>& devices, std::string& error) {
    devices.clear();
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, errbuf) != 0) {
        error = errbuf;
        return false;
    }
    for (pcap_if_t* d = all; d; d = d->next) {
        Device device;
        device.name = d->name ? d->name : "";
        device.description = d->description ? d->description : "";
        device.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
        device.up = (d->flags & PCAP_IF_UP) != 0;
        devices.push_back(std::move(device));
    }
    pcap_freealldevs(all);
    return true;
}
