#include "capture/pcap_source.h"

#include "capture/pcap_link.h"
#include "capture/pcapng_reader.h"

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
    m_recordLinkType = pcap_datalink(p);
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
    struct stat st {};
    const bool stated = fstat(fileno(file), &st) == 0;
    if (stated && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        SetError(PcapOpenError::IsAFolder, EISDIR, std::strerror(EISDIR));
        return false;
    }
    if (stated && S_ISREG(st.st_mode) && st.st_size == 0) {
        std::fclose(file);
        SetError(PcapOpenError::EmptyFile, EINVAL, "the file is empty");
        return false;
    }
    m_fileBuffer.resize(kFileBufferSize);
    setvbuf(file, m_fileBuffer.data(), _IOFBF, m_fileBuffer.size());
    m_fileSize = stated && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    // libpcap refuses a pcapng file whose interfaces differ in link type: at
    // the start when the interfaces are described before the first packet,
    // in the middle when one is described later. Our own reader takes such a
    // file from the start, or goes on from where libpcap stopped; only a file
    // that can be read again from its start (not a pipe) can be handed over.
    auto* reader = stated && S_ISREG(st.st_mode) ? new CPcapngReader : nullptr;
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
        m_fileBuffer.clear();
        SetError(PcapOpenError::NotACaptureFile, EINVAL, errbuf);
        return false;
    }
    m_recordsHanded = 0;
    m_offline = true;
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
    m_fileBuffer.clear();
    m_fileBuffer.shrink_to_fit();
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
        handler(user, &header, record.data);
        ++n;
    }
    return n;
}

void CPcapSource::CountRecord(unsigned char* self, const pcap_pkthdr* header,
                              const unsigned char* frame) {
    auto* source = reinterpret_cast<CPcapSource*>(self);
    ++source->m_recordsHanded;
    source->m_handler(source->m_handlerUser, header, frame);
}

bool CPcapSource::ResumeInOwnReader() {
    // A stream of our own on the same file; libpcap's goes with its handle.
    const int fd = dup(m_fd);
    if (fd < 0)
        return false;
    pcap_close(m_pcap);
    m_pcap = nullptr;
    m_file = nullptr;
    m_fd = -1;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    setvbuf(file, m_fileBuffer.data(), _IOFBF, m_fileBuffer.size());
    m_file = file;
    m_fd = fd;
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

int CPcapSource::Dispatch(PcapRecordHandler handler, unsigned char* user) {
    if (m_reader)
        return DispatchOwnReader(handler, user);
    if (!m_pcap)
        return -1;
    if (m_offline) {
        int n;
        if (m_pcapng) {
            // Counted, so that our own reader can take over after the last.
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
    if (!m_pcap || m_offline)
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
