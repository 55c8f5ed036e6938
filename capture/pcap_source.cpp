#include "capture/pcap_source.h"

#include "capture/pcap_link.h"
#include "capture/pcapng_reader.h"
#include "platform/files/file_streams.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pcap/pcap.h>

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
    // capture's descriptor and on m_wake, so a stop or a tick wakes it on
    // every kind of interface, including those whose reads libpcap cannot break.
    if (pcap_setnonblock(p, 1, errbuf) != 0) {
        SetError(PcapOpenError::Other, EIO, errbuf);
        pcap_close(p);
        return false;
    }
    if (const int code = m_wake.Open(); code != 0) {
        SetError(PcapOpenError::Other, code, std::strerror(code));
        pcap_close(p);
        return false;
    }
    m_selectFd = pcap_get_selectable_fd(p);
    m_delivered = 0;
    m_pcap = p;
    m_recordLinkType = pcap_datalink(p);
    m_eof = false;
    SetError(PcapOpenError::None, 0, "");
    return true;
}

bool CPcapSource::OpenOffline(const char* path) {
    Close();
    kv::StreamStatus st;
    int code = 0;
    FILE* file = kv::OpenReadStream(path, st, code);
    if (!file) {
        SetError(code == EACCES || code == EPERM ? PcapOpenError::PermissionDenied
                 : code == ENOENT                ? PcapOpenError::NoSuchDevice
                                                 : PcapOpenError::Other,
                 code, std::strerror(code));
        return false;
    }
    if (st.folder) {
        std::fclose(file);
        SetError(PcapOpenError::IsAFolder, EISDIR, std::strerror(EISDIR));
        return false;
    }
    if (st.regular && st.size == 0) {
        std::fclose(file);
        SetError(PcapOpenError::EmptyFile, EINVAL, "the file is empty");
        return false;
    }
    m_fileBuffer.reset(new char[kFileBufferSize]);
    setvbuf(file, m_fileBuffer.get(), _IOFBF, kFileBufferSize);
    m_fileSize = st.regular ? st.size : 0;
    // libpcap refuses a pcapng file whose interfaces differ in link type: at
    // the start when the interfaces are described before the first packet,
    // in the middle when one is described later. Our own reader takes such a
    // file from the start, or goes on from where libpcap stopped; only a file
    // that can be read again from its start (not a pipe) can be handed over.
    auto* reader = st.regular ? new CPcapngReader : nullptr;
    bool ownReader = false;
    if (reader && reader->Open(file)) {
        m_pcapng = true;
        for (const int type : reader->LinkTypes())
            ownReader = ownReader || type != reader->LinkTypes().front();
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = nullptr;
    if (!ownReader) {
        // pcap_fopen_offline takes over the stream and closes it with the handle.
        if (!reader || std::fseek(file, 0, SEEK_SET) == 0)
            p = pcap_fopen_offline(file, errbuf);
        else
            std::snprintf(errbuf, sizeof errbuf, "%s", std::strerror(errno));
        // A pcapng file that libpcap refuses for another reason may still be
        // one that our reader reads: from the start again.
        if (!p && m_pcapng && !(std::fseek(file, 0, SEEK_SET) == 0 && reader->Open(file)))
            m_pcapng = false;
    }
    if (p) {
        delete reader;
        m_pcap = p;
        m_recordLinkType = pcap_datalink(p);
    } else if (m_pcapng) {
        m_reader = reader;
        m_recordLinkType = LinkType();
    } else {
        delete reader;
        std::fclose(file);
        m_fileBuffer.reset();
        SetError(PcapOpenError::NotACaptureFile, EINVAL, errbuf);
        return false;
    }
    m_recordsHanded = 0;
    m_offline = true;
    m_file = file;
    m_fd = kv::StreamDescriptor(file);
    m_eof = false;
    SetError(PcapOpenError::None, 0, "");
    return true;
}

void CPcapSource::Close() {
    FreeFilters();
    if (m_pcap) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
    }
    m_wake.Close();
    m_selectFd = -1;
    if (m_reader) {
        delete m_reader;
        m_reader = nullptr;
        if (m_file)
            std::fclose(m_file);
    }
    m_recordLinkType = -1;
    m_pcapng = false;
    m_offline = false;
    m_file = nullptr;
    m_fd = -1;
    m_fileBuffer.reset();
    m_fileSize = 0;
}

int CPcapSource::LinkType() const {
    if (m_pcap)
        return pcap_datalink(m_pcap);
    if (!m_reader || m_reader->LinkTypes().empty())
        return -1;
    for (const int type : m_reader->LinkTypes())
        if (LinkHeaderLength(type) != kLinkTypeUnsupported)
            return type;
    return m_reader->LinkTypes().front();
}

std::vector<int> CPcapSource::LinkTypes() const {
    if (m_reader)
        return m_reader->LinkTypes();
    if (m_pcap)
        return {pcap_datalink(m_pcap)};
    return {};
}

int CPcapSource::DispatchOwnReader(PcapRecordHandler handler, unsigned char* user) {
    CPcapngReader::Record record;
    int n = 0;
    while (n < kFileRecordsPerDispatch) {
        if (!m_reader->Next(record)) {
            if (m_reader->AtEnd()) {
                m_eof = true;
                return n;
            }
            m_errorText = m_reader->ErrorText();
            return PCAP_ERROR;
        }
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(record.seconds);
        header.ts.tv_usec = static_cast<suseconds_t>(record.microseconds);
        header.caplen = record.captured;
        header.len = record.length;
        m_recordLinkType = record.linkType;
        if (PassesFilter(&header, record.data))
            handler(user, &header, record.data);
        ++n;
    }
    return n;
}

void CPcapSource::CountRecord(unsigned char* self, const pcap_pkthdr* header,
                              const unsigned char* frame) {
    auto* source = reinterpret_cast<CPcapSource*>(self);
    ++source->m_recordsHanded;
    if (source->PassesFilter(header, frame))
        source->m_handler(source->m_handlerUser, header, frame);
}

bool CPcapSource::ResumeInOwnReader() {
    // A stream of our own on the same file; libpcap's goes with its handle.
    FILE* file = kv::DuplicateReadStream(m_file);
    if (!file)
        return false;
    pcap_close(m_pcap);
    m_pcap = nullptr;
    setvbuf(file, m_fileBuffer.get(), _IOFBF, kFileBufferSize);
    m_file = file;
    m_fd = kv::StreamDescriptor(file);
    auto* reader = new CPcapngReader;
    m_reader = reader;
    if (std::fseek(file, 0, SEEK_SET) != 0 || !reader->Open(file))
        return false;
    CPcapngReader::Record record;
    for (std::uint64_t i = 0; i < m_recordsHanded; ++i)
        if (!reader->Next(record))
            return false;
    return true;
}

bool CPcapSource::SetFilter(const std::string& expression) {
    if (m_offline) {
        // Files are filtered record by record here, with a program for each
        // record's link type: a pcapng file may change link type, and the
        // count of records handed out must include those filtered away.
        m_filter = expression;
        m_filters.clear();
        if (!FilterFor(LinkType())) {
            SetError(PcapOpenError::BadFilter, EINVAL, m_filterError);
            return false;
        }
        return true;
    }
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

const bpf_program* CPcapSource::FilterFor(int linkType) {
    for (const OfflineFilter& f : m_filters)
        if (f.linkType == linkType)
            return f.compiled ? &f.program : nullptr;
    OfflineFilter f;
    f.linkType = linkType;
    if (pcap_t* dead = pcap_open_dead(linkType, 262144)) {
        f.compiled = pcap_compile(dead, &f.program, m_filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
        if (!f.compiled)
            m_filterError = pcap_geterr(dead);
        pcap_close(dead);
    } else {
        m_filterError = "no filter can be compiled for this link type";
    }
    m_filters.push_back(f);
    return f.compiled ? &m_filters.back().program : nullptr;
}

bool CPcapSource::PassesFilter(const pcap_pkthdr* header, const unsigned char* frame) {
    if (m_filter.empty())
        return true;
    // A link type the expression cannot be compiled for matches nothing.
    const bpf_program* program = FilterFor(m_recordLinkType);
    return program && pcap_offline_filter(program, header, frame) != 0;
}

void CPcapSource::FreeFilters() {
    for (OfflineFilter& f : m_filters)
        if (f.compiled)
            pcap_freecode(&f.program);
    m_filters.clear();
    m_filter.clear();
}

bool CPcapSource::WaitReadable(int ms) {
    // Without a descriptor to wait on, the records are looked for in short steps.
    if (m_selectFd < 0 && ms > 20)
        ms = 20;
    const bool ready = m_wake.Wait(m_selectFd, ms);
    return m_selectFd < 0 || ready;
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
    if (m_reader)
        return DispatchOwnReader(handler, user);
    if (!m_pcap)
        return -1;
    if (m_offline) {
        int n;
        if (m_pcapng || !m_filter.empty()) {
            // Counted, so that our own reader can take over after the last;
            // filtered here, so that the count includes every record.
            m_handler = handler;
            m_handlerUser = user;
            n = pcap_dispatch(m_pcap, kFileRecordsPerDispatch, &CountRecord,
                              reinterpret_cast<unsigned char*>(this));
        } else {
            n = pcap_dispatch(m_pcap, kFileRecordsPerDispatch, handler, user);
        }
        if (n == 0)
            m_eof = true;
        if (n == PCAP_ERROR) {
            m_errorText = pcap_geterr(m_pcap);
            if (m_pcapng) {
                // Most likely an interface of another link type: read on
                // with our own reader, which says so if the file is damaged.
                const std::string libpcapError = m_errorText;
                if (ResumeInOwnReader())
                    return DispatchOwnReader(handler, user);
                m_errorText = m_reader && !m_reader->ErrorText().empty() ? m_reader->ErrorText()
                                                                         : libpcapError;
                m_pcapng = false;
                if (m_reader) {
                    // The stream is the reader's own, libpcap's is closed.
                    delete m_reader;
                    m_reader = nullptr;
                    if (m_file)
                        std::fclose(m_file);
                    m_file = nullptr;
                    m_fd = -1;
                }
            }
        }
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
    m_wake.Signal();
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
    if (!m_pcap || m_offline)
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
    return kv::DescriptorOffset(m_fd);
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
