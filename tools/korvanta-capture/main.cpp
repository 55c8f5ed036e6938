// korvanta-capture: the command-line host of the capture engine. Captures
// live on an interface or reads a capture file, shows the status line and the
// traffic list, and writes the packet log as the settings say.
#include "capture/engine.h"
#include "capture/ns_cache.h"
#include "capture/pcap_link.h"
#include "capture/pcap_source.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"
#include "platform/base/capabilities.h"
#include "platform/base/module_path.h"
#include "platform/base/system_clock.h"
#include "platform/desktop/message_box.h"
#include "res/version.h"
#include "tools/korvanta-capture/host_live_view.h"
#include "tools/korvanta-capture/host_options.h"
#include "tools/korvanta-capture/host_output.h"
#include "tools/korvanta-capture/host_table_flows.h"
#include "tools/korvanta-capture/host_terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProgram = "korvanta-capture";
constexpr const char* kVersion = KORVANTA_VERSION;

volatile std::sig_atomic_t g_nStopSignal = 0;
// Written by the signal handler and the capture thread to wake the main
// thread's wait; read end first.
int g_wakePipe[2] = {-1, -1};
std::mutex g_outputMutex;
CTrafficTable g_table;
bool g_bJson = false;
CHostTerminal g_terminal; // the live view's terminal, when stdout is one

// The live view's state, used on the capture thread only.
struct LiveViewState {
    std::string source;
    bool file = false;
    std::uint64_t fileSize = 0;
    std::chrono::steady_clock::time_point lastDraw{};
    kv::DWORD lastTick = 0;
    kv::DWORD lastPackets = 0;
    kv::DWORD lastBytes = 0;
    bool drawn = false;
} g_live;

// The status window: keeps the latest text for the host thread to show. The
// capture thread sets it for every datagram, so it is a sequence lock over
// atomic words: the writer never waits, and the reader retries on a torn copy.
class HostStatus : public IStatusWindow {
public:
    void SetWindowText(const char* text) override {
        const std::size_t length = strnlen(text, kBytes - 1);
        const std::uint32_t seq = m_seq.load(std::memory_order_relaxed);
        m_seq.store(seq + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i * 8 <= length; ++i) {
            std::uint64_t word = 0;
            const std::size_t n = std::min<std::size_t>(8, length + 1 - i * 8);
            std::memcpy(&word, text + i * 8, n);
            m_words[i].store(word, std::memory_order_relaxed);
        }
        m_seq.store(seq + 2, std::memory_order_release);
    }
    // Copies the text into out when it changed since seen; true when it did.
    bool Take(std::string& out, std::uint32_t& seen) {
        for (;;) {
            const std::uint32_t before = m_seq.load(std::memory_order_acquire);
            if (before == seen)
                return false;
            if (before & 1)
                continue;
            char text[kBytes];
            for (std::size_t i = 0; i < kWords; ++i) {
                const std::uint64_t word = m_words[i].load(std::memory_order_relaxed);
                std::memcpy(text + i * 8, &word, 8);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_seq.load(std::memory_order_relaxed) != before)
                continue;
            text[kBytes - 1] = '\0';
            out = text;
            seen = before;
            return true;
        }
    }

private:
    static constexpr std::size_t kWords = 40;
    static constexpr std::size_t kBytes = kWords * 8;
    std::atomic<std::uint32_t> m_seq{0};
    std::atomic<std::uint64_t> m_words[kWords] = {};
};
HostStatus g_status;

void WakeMainThread() {
    const int saved = errno;
    const char byte = 1;
    if (write(g_wakePipe[1], &byte, 1) < 0) {
        // The pipe is full: the main thread is already due to wake.
    }
    errno = saved;
}

// When the first stop signal came, in nanoseconds of the monotonic clock.
std::atomic<std::int64_t> g_firstStopNs{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// One interrupt may arrive twice within microseconds: timeout(1), for one,
// signals both the program and its process group. Only an interrupt this long
// after the first counts as a second one.
constexpr std::int64_t kSecondInterruptNs = 100'000'000;

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void OnStopSignal(int signal) {
    const std::int64_t now = MonotonicNs();
    // A second Ctrl+C ends the program at once, without the final figures.
    if (g_nStopSignal) {
        if (signal == SIGINT && now - g_firstStopNs.load() >= kSecondInterruptNs) {
            CHostTerminal::LeaveFromSignal();
            _exit(128 + SIGINT);
        }
        return;
    }
    g_firstStopNs.store(now);
    g_nStopSignal = 1;
    // Ends a file read that runs on the main thread, too.
    g_bCapturing = 0;
    WakeMainThread();
}

bool InstallSignalHandlers() {
    if (pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    g_pfnCaptureEndedHook = &WakeMainThread;
    return true;
}

// Runs on the capture thread after every tick, while no datagram can change the list.
void PrintTableAtTick() {
    const std::string table = FormatFlowTable(CTableFlows(g_table, g_dwStartTick));
    std::lock_guard lock(g_outputMutex);
    std::fputs(table.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs on the capture thread after every tick while the live view is on:
// redraws the screen with the largest flows that fit it. Only those flows
// are collected and formatted, however many the list holds.
void DrawLiveViewAtTick() {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // A file's ticks come as fast as it is read: redraw a few times a second.
    if (g_live.file && g_live.drawn && now - g_live.lastDraw < std::chrono::milliseconds(200))
        return;
    int rows = 24, cols = 80;
    CHostTerminal::Size(rows, cols);
    const std::size_t room = LiveTableRows(rows);

    const CTableFlows flows(g_table, g_dwStartTick);
    std::vector<FlowSize> sizes;
    sizes.reserve(flows.Count());
    for (std::size_t i = 0; i < flows.Count(); ++i)
        sizes.push_back(flows.Size(i));
    const std::vector<std::uint32_t> top = LargestFirstTop(sizes, room);
    std::vector<HostFlowTexts> texts(top.size());
    std::vector<HostFlow> shown;
    shown.reserve(top.size());
    for (std::size_t k = 0; k < top.size(); ++k)
        shown.push_back(flows.Flow(top[k], texts[k], true));

    LiveHeader header;
    header.source = g_live.source;
    header.file = g_live.file;
    if (g_live.file && g_live.fileSize && g_lpAdapter)
        header.percent = static_cast<unsigned>(
            std::min<std::uint64_t>(100, g_lpAdapter->FilePosition() * 100 / g_live.fileSize));
    const kv::DWORD tick = CaptureTickCount();
    header.elapsedMs = tick - g_dwStartTick;
    header.packets = g_dwPackets;
    header.bytes = g_dwBytes;
    const kv::DWORD span = g_live.drawn ? tick - g_live.lastTick : tick - g_dwStartTick;
    if (span > 0) {
        header.packetRate = static_cast<std::uint32_t>(
            std::uint64_t{g_dwPackets - (g_live.drawn ? g_live.lastPackets : 0)} * 1000 / span);
        header.byteRate = static_cast<std::uint32_t>(
            std::uint64_t{g_dwBytes - (g_live.drawn ? g_live.lastBytes : 0)} * 1000 / span);
    }
    header.avgRate = g_dwAvgRate;
    header.flows = sizes.size();
    std::uint64_t received = 0;
    if (!g_live.file && g_lpAdapter)
        header.haveKernelDrops = g_lpAdapter->KernelCounts(received, header.kernelDrops);
    g_live.lastDraw = now;
    g_live.lastTick = tick;
    g_live.lastPackets = g_dwPackets;
    g_live.lastBytes = g_dwBytes;
    g_live.drawn = true;

    const std::string screen = FormatLiveScreen(header, shown, rows, cols);
    std::lock_guard lock(g_outputMutex);
    if (!g_terminal.Active())
        return;
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::lock_guard lock(g_outputMutex);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

int ListDevices() {
    std::vector<CPcapSource::Device> devices;
    std::string error;
    if (!CPcapSource::ListDevices(devices, error)) {
        PrintError("cannot list the interfaces: " + error);
        return 1;
    }
    if (devices.empty()) {
        PrintError("no interface can be captured on; the capture right may be missing "
                   "(setcap cap_net_raw+ep " +
                   kv::ExecutablePath() + ")");
        return 1;
    }
    int index = 1;
    for (const auto& d : devices) {
        std::printf("%d. %s", index++, d.name.c_str());
        if (!d.description.empty())
            std::printf(" (%s)", d.description.c_str());
        std::printf("%s%s\n", d.up ? " [Up]" : "", d.loopback ? " [Loopback]" : "");
    }
    return 0;
}

void ExplainOpenFailure(const HostOptions& options) {
    // A file's failure to open is said whole by the engine's own message; a
    // filter that does not compile is the host's to explain.
    if (!g_lpAdapter || (options.mode == HostOptions::Mode::File &&
                         g_lpAdapter->LastErrorKind() != PcapOpenError::BadFilter))
        return;
    const std::string detail = g_lpAdapter->LastErrorText();
    switch (g_lpAdapter->LastErrorKind()) {
    case PcapOpenError::PermissionDenied:
        PrintError("no permission to capture on " + options.source + " (" + detail +
                   ").\nLive capture is for root and the members of the group "
                   "korvanta-capture; to add a user, as root:\n  usermod -aG "
                   "korvanta-capture USER\n(it takes effect at the user's next login). A "
                   "copy outside the package needs the capture right once, as root:\n  "
                   "setcap cap_net_raw+ep " +
                   kv::ExecutablePath());
        break;
    case PcapOpenError::NoSuchDevice:
        PrintError("there is no interface \"" + options.source + "\" (" + detail +
                   "); list them with: " + kProgram + " -D");
        break;
    case PcapOpenError::InterfaceDown:
        PrintError("interface " + options.source + " is down; bring it up first (ip link set " +
                   options.source + " up)");
        break;
    case PcapOpenError::BadFilter:
        PrintError("bad filter expression \"" + options.filter + "\": " + detail);
        break;
    case PcapOpenError::NotACaptureFile:
    case PcapOpenError::EmptyFile:
    case PcapOpenError::IsAFolder:
    case PcapOpenError::Other:
        PrintError("cannot open " + options.source + ": " + detail);
        break;
    case PcapOpenError::None:
        break; // the link type was refused; the engine has said why
    }
}

// Run once the capture (live or file) is open, before the log is opened and the
// capture thread starts: reading frames needs no capability, so none is kept
// for the rest of the run.
bool GiveUpCaptureRights() {
    if (const int err = kv::DropAllCapabilities()) {
        PrintError(std::string("cannot give up the capture rights (") + std::strerror(err) +
                   "); not capturing");
        return false;
    }
    return true;
}

void DrawProgress(std::uint64_t position, std::uint64_t size, const std::string& status) {
    constexpr int kWidth = 30;
    const double fraction = size ? std::min(1.0, double(position) / double(size)) : 0.0;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %s\x1b[K", bar.c_str(), static_cast<int>(fraction * 100),
                 status.c_str());
    std::fflush(stderr);
}

// Files at least this large show a progress bar on a terminal.
constexpr std::uint64_t kProgressFileSize = 16u << 20;

// Waits until the main thread has something to do: a signal or the capture's
// end (the wake pipe), a key, or timeoutMs (-1: no limit).
void WaitForWork(int timeoutMs) {
    pollfd fds[2] = {{g_wakePipe[0], POLLIN, 0}, {g_terminal.KeyDescriptor(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    if (poll(fds, count, timeoutMs) > 0 && (fds[0].revents & POLLIN)) {
        char bytes[64];
        while (read(g_wakePipe[0], bytes, sizeof bytes) > 0) {
        }
    }
}

// Only root may open a netfilter device; false, having said why, for anyone else.
bool MayCaptureOn(const HostOptions& options) {
    if (options.mode == HostOptions::Mode::File || !NeedsRootToCapture(options.source) ||
        getuid() == 0)
        return true;
    PrintError(options.source +
               " is a netfilter device, not packet capture: opening it takes over the "
               "packets or log messages that the firewall rules send to it, so only root "
               "may capture on it");
    return false;
}

// Hands the engine the host's list, status line, tick hook and look-up
// switches, and the capture's limits.
void ConnectEngine(const HostOptions& options, bool liveView) {
    const bool file = options.mode == HostOptions::Mode::File;
    g_bJson = options.json;
    if (g_Settings.m_bPortResolve)
        g_ServicesParser.EnableLookup(1);
    if (g_Settings.m_bNsResolve)
        g_NSCashe.SetResolve(1);
    CTableFlows::PrepareTable(g_table, g_NSCashe.m_bResolve != 0, !g_bJson);
    g_pTrafficView = &g_table;
    // The status line is shown beside the progress bar of a file read on
    // standard error; the live view has the totals in its header.
    const bool showsStatus = !liveView && file && isatty(STDERR_FILENO);
    g_pStatusWnd = showsStatus ? &g_status : nullptr;
    if (!g_bJson)
        g_pfnTickHook = liveView ? &DrawLiveViewAtTick : &PrintTableAtTick;
    g_dwPacketLimit = static_cast<kv::DWORD>(options.count);
    SetCaptureFilter(options.filter.empty() ? nullptr : options.filter.c_str());
    g_live.source = options.source;
    g_live.file = file;
    g_pfnCaptureOpened = &GiveUpCaptureRights;
}

// Opens the interface or the file and starts reading it. A file with nothing
// to show while it is read (no live view, no progress bar, no time limit) is
// read whole here, on this thread: a short file then costs no thread and no
// hand-over between threads. 0 when started (or read), else the exit code,
// having said why.
int OpenCapture(const HostOptions& options, bool liveView) {
    const bool file = options.mode == HostOptions::Mode::File;
    struct stat fileStat {};
    const bool progressWanted = file && isatty(STDERR_FILENO) &&
                                stat(options.source.c_str(), &fileStat) == 0 &&
                                static_cast<std::uint64_t>(fileStat.st_size) >= kProgressFileSize;
    const bool readHere = file && !liveView && !progressWanted && options.durationSeconds <= 0;
    const int started = readHere ? ReadCaptureFile(options.source.c_str(), options.tickMs)
                        : file   ? StartCaptureFile(options.source.c_str(), options.tickMs)
                                 : StartCapture(options.source.c_str());
    if (started == 0)
        return 0;
    ExplainOpenFailure(options);
    const bool badFilter = g_lpAdapter && g_lpAdapter->LastErrorKind() == PcapOpenError::BadFilter;
    g_pfnTickHook = nullptr;
    StopCapture();
    return badFilter ? 2 : 1;
}

// Said once a live capture is open: from here on every frame is seen.
void AnnounceLiveCapture(const HostOptions& options) {
    char linkName[64];
    std::lock_guard lock(g_outputMutex);
    std::fprintf(stderr, "%s: capturing on %s (link type %s); Ctrl+C ends\n", kProgram,
                 options.source.c_str(), LinkTypeName(g_nLinkType, linkName, sizeof linkName));
    std::fflush(stderr);
}

// The main thread sleeps until a signal, the end of the capture, a key, the
// next tick or the deadline: a one-record file ends as soon as it is read.
// Asks a live capture for its ticks and draws a file's progress bar when
// asked to; true when the bar was drawn.
bool WaitForCaptureEnd(const HostOptions& options, bool progress) {
    const bool file = options.mode == HostOptions::Mode::File;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = options.durationSeconds > 0
                              ? start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options.durationSeconds))
                              : Clock::time_point::max();
    auto nextTick = start + std::chrono::milliseconds(options.tickMs);
    auto nextDraw = start;
    std::string statusText;
    std::uint32_t statusSeen = 0;
    bool progressShown = false;

    while (!g_nStopSignal && !g_bCaptureEnded) {
        if (g_terminal.ReadQuitKey())
            break;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        auto wake = deadline;
        if (!file) {
            if (now >= nextTick) {
                RequestCaptureTick();
                nextTick += std::chrono::milliseconds(options.tickMs);
                if (nextTick < now)
                    nextTick = now + std::chrono::milliseconds(options.tickMs);
            }
            wake = std::min(wake, nextTick);
        }
        if (progress) {
            if (now >= nextDraw) {
                nextDraw = now + std::chrono::milliseconds(250);
                g_status.Take(statusText, statusSeen);
                DrawProgress(g_lpAdapter->FilePosition(), g_live.fileSize, statusText);
                progressShown = true;
            }
            wake = std::min(wake, nextDraw);
        }
        int timeoutMs = -1;
        if (wake != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        WaitForWork(timeoutMs);
    }
    return progressShown;
}

// Shows the capture while it runs (the live view's screen, or a large file's
// progress bar) until it ends or is ended, then stops the capture thread and
// puts the terminal back.
void ShowUntilCaptureEnds(const HostOptions& options, bool liveView) {
    const bool file = options.mode == HostOptions::Mode::File;
    if (liveView) {
        std::lock_guard lock(g_outputMutex);
        g_terminal.Enter();
    }
    const bool progress =
        !liveView && file && g_live.fileSize >= kProgressFileSize && isatty(STDERR_FILENO);
    const bool progressShown = WaitForCaptureEnd(options, progress);
    EndCaptureThread();
    g_pfnTickHook = nullptr;
    if (progressShown) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    std::lock_guard lock(g_outputMutex);
    g_terminal.Leave();
}

// 1, having said so, when a file's reading ended on an error before its end
// (and before the packet limit); else 0.
int ReportReadError(const HostOptions& options) {
    if (options.mode != HostOptions::Mode::File || !g_bCaptureEnded || PacketLimitReached() ||
        !g_lpAdapter || g_lpAdapter->AtEndOfFile())
        return 0;
    PrintError("error while reading " + options.source + ": " + g_lpAdapter->LastErrorText() +
               " (the figures cover what was read)");
    return 1;
}

// The run's figures; the kernel's counts only for a live capture.
HostTotals CollectTotals(bool file) {
    HostTotals totals;
    totals.packets = g_dwPackets;
    totals.bytes = g_dwBytes;
    totals.avgRate = AverageRate(g_dwBytes, g_dwStartTick, CaptureTickCount());
    totals.truncated = g_dwSkipped[static_cast<int>(FrameSkip::Truncated)];
    for (int i = 0; i < kFrameSkipReasons; ++i)
        totals.notCounted[i] = g_dwSkipped[i];
    if (!file && g_lpAdapter)
        totals.haveKernelCounts =
            g_lpAdapter->KernelCounts(totals.kernelReceived, totals.kernelDropped);
    return totals;
}

// The final list and figures on standard output: the JSON document, or the
// table, the status line and what was not counted.
void PrintResults(const HostTotals& totals) {
    if (g_bJson) {
        WriteJson(stdout, totals, CTableFlows(g_table, g_dwStartTick));
    } else {
        std::lock_guard lock(g_outputMutex);
        char finalStatus[64];
        FormatStatusText(finalStatus, g_dwPackets, g_dwBytes);
        std::fputs(FormatFlowTable(CTableFlows(g_table, g_dwStartTick)).c_str(), stdout);
        std::printf("\n%s\n", finalStatus);
        const std::string notCounted = FormatNotCounted(totals);
        if (!notCounted.empty())
            std::printf("%s\n", notCounted.c_str());
    }
    std::fflush(stdout);
}

// As capture tools do, on standard error: what the kernel passed and dropped.
void PrintKernelCounts(const HostTotals& totals) {
    if (!totals.haveKernelCounts)
        return;
    std::lock_guard lock(g_outputMutex);
    std::fprintf(stderr, "%s: %llu frames received by filter, %llu dropped by kernel\n", kProgram,
                 static_cast<unsigned long long>(totals.kernelReceived),
                 static_cast<unsigned long long>(totals.kernelDropped));
    std::fflush(stderr);
}

// Stops the capture and takes the host's list and status line back from the engine.
void DisconnectEngine() {
    StopCapture();
    g_pTrafficView = nullptr;
    g_pStatusWnd = nullptr;
}

int RunCapture(const HostOptions& options) {
    if (!MayCaptureOn(options))
        return 1;
    const bool file = options.mode == HostOptions::Mode::File;
    // On a terminal the list is a screen redrawn in place; piped, a table per tick.
    const bool liveView = !options.json && isatty(STDOUT_FILENO);
    ConnectEngine(options, liveView);
    if (!InstallSignalHandlers()) {
        PrintError(std::string("cannot set up the signal handling: ") + std::strerror(errno));
        return 1;
    }
    if (const int failed = OpenCapture(options, liveView))
        return failed;
    if (!file)
        AnnounceLiveCapture(options);
    g_live.fileSize = file && g_lpAdapter ? g_lpAdapter->FileSize() : 0;
    ShowUntilCaptureEnds(options, liveView);
    const int result = ReportReadError(options);
    const HostTotals totals = CollectTotals(file);
    PrintResults(totals);
    PrintKernelCounts(totals);
    DisconnectEngine();
    return result;
}

void PrintHelp() {
    std::fputs(HostUsageText(), stdout);
    std::printf("\nSettings file: %s\n", g_Settings.m_szFileName);
    if (g_Settings.m_szSeedFile[0])
        std::printf("  (until it exists, the settings are read from %s)\n",
                    g_Settings.m_szSeedFile);
    std::printf("Services file: %s\n", g_ServicesParser.m_szFileName);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(args, options, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, error.c_str(),
                     kProgram);
        return 2;
    }
    const char* settingsPath =
        options.settingsPath.empty() ? nullptr : options.settingsPath.c_str();
    if (options.mode == HostOptions::Mode::Help) {
        // The files are named, not read; nothing is written.
        g_Settings.SetFile(settingsPath);
        g_ServicesParser.SetFile(nullptr);
        PrintHelp();
        return 0;
    }
    if (options.mode == HostOptions::Mode::Version) {
        std::printf("%s %s\n", kProgram, kVersion);
        return 0;
    }
    kv::SetMessageBoxPresenter([](const kv::MessageBoxRequest& request) {
        std::string text;
        for (const char c : request.text)
            if (c != '\r')
                text += c;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        PrintError(request.caption + ": " + text);
        return kv::IDOK;
    });
    if (options.mode == HostOptions::Mode::ListDevices)
        return ListDevices();
    // Only a capture loads the files, so the settings are written back at exit
    // after a capture alone, and then only when something changed.
    g_ServicesParser.Load(nullptr);
    g_Settings.Load(settingsPath);
    g_Settings.m_bSkipUnchangedSave = true;
    return RunCapture(options);
}
