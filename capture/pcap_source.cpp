#include "capture/pcap_source.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records handed out per Dispatch from a file: enough to amortise the call,
// few enough that the reader checks its flags many times a second.
constexpr int kFileRecordsPerDispatch = 4096;

// What the kernel may take after the block time-out to hand a block over.
constexpr int kDrainMarginMs = 100;

// libpcap's snapshot length for a full frame.
constexpr int kSnapLength = 262144;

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
    pcap_set_snaplen(p, kSnapLength);
    pcap_set_buffer_size(p, kBufferSize);
    // Not immediate mode: the kernel fills blocks of the ring and wakes the
    // reader once per block, which keeps up with a flood at a fraction of
    // the cost of a wake-up per frame. The block time-out bounds how late a
    // frame on a quiet line is seen, and Drain collects the last block at stop.
    pcap_set_timeout(p, kBlockTimeoutMs);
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
    // Reads never block inside libpcap: Dispatch waits in poll on the
    // capture's descriptor and on m_wakeFd, so a stop or a tick wakes it on
    // every kind of interface, including those whose reads libpcap cannot break.
    if (pcap_setnonblock(p, 1, errbuf) != 0) {
        SetError(PcapOpenError::Other, EIO, errbuf);
        pcap_close(p);
        return false;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int code = errno;
        SetError(PcapOpenError::Other, code, std::strerror(code));
        pcap_close(p);
        return false;
    }
    m_selectFd = pcap_get_selectable_fd(p);
    m_delivered = 0;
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
    m_fileBuffer.reset(new char[kFileBufferSize]);
    setvbuf(file, m_fileBuffer.get(), _IOFBF, kFileBufferSize);
    struct stat st {};
    m_fileSize = (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
                     ? static_cast<std::uint64_t>(st.st_size)
                     : 0;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    // pcap_fopen_offline takes over the stream and closes it with the handle.
    pcap_t* p = pcap_fopen_offline(file, errbuf);
    if (!p) {
        std::fclose(file);
        m_fileBuffer.reset();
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
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
    m_selectFd = -1;
    m_file = nullptr;
    m_fd = -1;
    m_fileBuffer.reset();
    m_fileSize = 0;
}

int CPcapSource::LinkType() const {
    return m_pcap ? pcap_datalink(m_pcap) : -1;
}

bool CPcapSource::SetFilter(const std::string& expression) {
    if (!m_pcap)
        return false;
    bpf_program program{};
    if (pcap_compile(m_pcap, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        SetError(PcapOpenError::BadFilter, EINVAL, pcap_geterr(m_pcap));
        return false;
    }
    const int status = pcap_setfilter(m_pcap, &program);
    pcap_freecode(&program);
    if (status != 0) {
        SetError(PcapOpenError::BadFilter, EINVAL, pcap_geterr(m_pcap));
        return false;
    }
    return true;
}

bool CPcapSource::WaitReadable(int ms) {
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_selectFd, POLLIN, 0}};
    // Without a descriptor to wait on, the records are looked for in short steps.
    const nfds_t count = m_selectFd >= 0 ? 2 : 1;
    if (m_selectFd < 0 && ms > 20)
        ms = 20;
    if (poll(fds, count, ms) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t value = 0;
        if (read(m_wakeFd, &value, sizeof value) < 0) {
            // Already reset by another read; nothing is lost.
        }
    }
    return m_selectFd < 0 || fds[1].revents != 0;
}

int CPcapSource::DispatchLive(PcapRecordHandler handler, unsigned char* user) {
    errno = 0;
    int n = pcap_dispatch(m_pcap, -1, handler, user);
    // Some kinds of handle (a netfilter queue) report an empty non-blocking
    // read as an error.
    if (n == PCAP_ERROR && (errno == EAGAIN || errno == EWOULDBLOCK))
        n = 0;
    if (n > 0)
        m_delivered += static_cast<std::uint64_t>(n);
    if (n == PCAP_ERROR)
        m_errorText = pcap_geterr(m_pcap);
    return n;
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
    // On a busy line the ring has blocks ready: read first, wait only when empty.
    int n = DispatchLive(handler, user);
    if (n == 0 && WaitReadable(kReadTimeoutMs))
        n = DispatchLive(handler, user);
    return n;
}

void CPcapSource::BreakLoop() {
    if (!m_pcap)
        return;
    pcap_breakloop(m_pcap);
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // The counter is already signalled.
        }
    }
}

bool CPcapSource::KernelCounts(std::uint64_t& received, std::uint64_t& dropped) {
    pcap_stat stats{};
    if (!m_pcap || m_file || pcap_stats(m_pcap, &stats) != 0)
        return false;
    received = stats.ps_recv;
    dropped = stats.ps_drop;
    return true;
}

bool CPcapSource::CaughtUp() {
    pcap_stat stats{};
    if (pcap_stats(m_pcap, &stats) != 0)
        return true; // nothing to wait for that could be known
    // The kernel's counters are 32 bits and wrap.
    const std::uint32_t inRing = stats.ps_recv - stats.ps_drop;
    return static_cast<std::int32_t>(inRing - static_cast<std::uint32_t>(m_delivered)) <= 0;
}

int CPcapSource::Drain(PcapRecordHandler handler, unsigned char* user) {
    if (!m_pcap || m_file)
        return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(kBlockTimeoutMs + kDrainMarginMs);
    int total = 0;
    // Bounded by the deadline: on a busy line new frames keep arriving.
    for (;;) {
        int n = DispatchLive(handler, user);
        if (n == PCAP_ERROR_BREAK)
            n = 0; // a stop request that no read had taken yet
        if (n < 0)
            break;
        total += n;
        const auto now = Clock::now();
        if (now >= deadline || (n == 0 && CaughtUp()))
            break;
        if (n == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            WaitReadable(static_cast<int>(left) + 1);
        }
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
