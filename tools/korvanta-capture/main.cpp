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
#include "platform/capabilities.h"
#include "platform/message_box.h"
#include "platform/module_path.h"
#include "platform/system_clock.h"
#include "tools/korvanta-capture/host_options.h"
#include "tools/korvanta-capture/host_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kProgram = "korvanta-capture";
constexpr const char* kVersion = "4.5.0";

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first)
            args.push_back(arg);
        first = false;
    }
    return args;
}

// The settings file of this run: --settings FILE, or null for the default
// location (beside the executable, or the per-user file). Needed while the
// global settings object is constructed, before main sees its arguments, so
// the command line is read from /proc; main parses the same arguments with
// the same parser.
const char* HostSettingsPath() {
    static std::string path;
    HostOptions options;
    std::string error;
    if (ParseHostOptions(CommandLineArguments(), options, error) && !options.settingsPath.empty()) {
        path = options.settingsPath;
        return path.c_str();
    }
    return nullptr;
}

} // namespace

// The global objects, in the program's order of construction.
CTrafficList g_TrafficList;
CNSCashe g_NSCashe;
CServicesParser g_ServicesParser;
CSettings g_Settings(HostSettingsPath());

namespace {

std::atomic<int> g_nStopSignal{0};
std::mutex g_outputMutex;
CTrafficTable g_table;
bool g_bJson = false;
bool g_bStatusInPlace = false; // stdout is a terminal: the status line is redrawn in place
bool g_bStatusShown = false;   // a status line is on the terminal, to be cleared before a table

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

void OnStopSignal(int) {
    g_nStopSignal = 1;
}

void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::vector<HostFlow> CollectFlows() {
    std::vector<HostFlow> flows;
    flows.reserve(g_table.Rows().size());
    for (const CTrafficTable::Row& row : g_table.Rows()) {
        HostFlow flow;
        flow.src = row.text[kColSrcHost];
        flow.sport = row.text[kColSrcPort];
        flow.dst = row.text[kColDestHost];
        flow.dport = row.text[kColDestPort];
        flow.proto = row.text[kColProto];
        flow.tickBytes = row.text[kColTickBytes];
        flow.avgRate = row.text[kColAvgRate];
        if (row.data) {
            flow.bytes = row.data->dwBytes;
            flow.firstSeenMs = row.data->dwFirstSeen - g_dwStartTick;
            flow.lastSeenMs = row.data->dwLastSeen - g_dwStartTick;
        }
        flows.push_back(std::move(flow));
    }
    return flows;
}

void ClearStatusLineLocked() {
    if (g_bStatusShown) {
        std::fputs("\r\x1b[K", stdout);
        g_bStatusShown = false;
    }
}

// Runs on the capture thread after every tick, while no datagram can change the list.
void PrintTableAtTick() {
    const std::string table = FormatFlowTable(CollectFlows());
    std::lock_guard lock(g_outputMutex);
    ClearStatusLineLocked();
    std::fputs(table.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& text) {
    std::lock_guard lock(g_outputMutex);
    ClearStatusLineLocked();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Leaves without running the global objects' destructors, so that asking for
// help or mistyping an option writes no settings file.
[[noreturn]] void QuickExit(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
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
    // A file's failure is said whole by the engine's own message.
    if (!g_lpAdapter || options.mode == HostOptions::Mode::File)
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

int RunCapture(const HostOptions& options) {
    const bool file = options.mode == HostOptions::Mode::File;
    if (!file && NeedsRootToCapture(options.source) && getuid() != 0) {
        PrintError(options.source +
                   " is a netfilter device, not packet capture: opening it takes over the "
                   "packets or log messages that the firewall rules send to it, so only root "
                   "may capture on it");
        return 1;
    }
    g_bJson = options.json;
    g_bStatusInPlace = !g_bJson && isatty(STDOUT_FILENO);
    if (g_Settings.m_bPortResolve)
        g_ServicesParser.EnableLookup(1);
    if (g_Settings.m_bNsResolve)
        g_NSCashe.SetResolve(1);
    // The host shows each row's byte count from its record (as a size with a
    // unit, or a number in the JSON document), never the view's decimal text.
    g_table.HideColumn(kColBytes);
    g_pTrafficView = &g_table;
    // The status line is shown only on a terminal: in place on standard
    // output, or beside the progress bar of a file read on standard error.
    const bool showsStatus = g_bStatusInPlace || (file && isatty(STDERR_FILENO));
    g_pStatusWnd = showsStatus ? &g_status : nullptr;
    if (!g_bJson)
        g_pfnTickHook = &PrintTableAtTick;
    InstallSignalHandlers();

    g_pfnCaptureOpened = &GiveUpCaptureRights;
    const int started = file ? StartCaptureFile(options.source.c_str(), options.tickMs)
                             : StartCapture(options.source.c_str());
    if (started != 0) {
        ExplainOpenFailure(options);
        g_pfnTickHook = nullptr;
        StopCapture();
        return 1;
    }

    if (!file) {
        // Said once the capture is open: from here on every frame is seen.
        char linkName[64];
        std::lock_guard lock(g_outputMutex);
        std::fprintf(stderr, "%s: capturing on %s (link type %s); Ctrl+C ends\n", kProgram,
                     options.source.c_str(), LinkTypeName(g_nLinkType, linkName, sizeof linkName));
        std::fflush(stderr);
    }
    const std::uint64_t fileSize = file && g_lpAdapter ? g_lpAdapter->FileSize() : 0;
    const bool progress = file && fileSize >= (16u << 20) && isatty(STDERR_FILENO);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextTick = start + std::chrono::milliseconds(options.tickMs);
    auto nextDraw = start;
    std::string statusText;
    std::uint32_t statusSeen = 0;
    bool progressShown = false;

    while (!g_nStopSignal) {
        if (file && g_bCaptureEnded)
            break;
        const auto now = Clock::now();
        if (options.durationSeconds > 0 &&
            now - start >= std::chrono::duration<double>(options.durationSeconds))
            break;
        if (!file && now >= nextTick) {
            RequestCaptureTick();
            nextTick += std::chrono::milliseconds(options.tickMs);
            if (nextTick < now)
                nextTick = now + std::chrono::milliseconds(options.tickMs);
        }
        if (now >= nextDraw) {
            nextDraw = now + std::chrono::milliseconds(250);
            const bool changed = g_status.Take(statusText, statusSeen);
            if (progress) {
                DrawProgress(g_lpAdapter->FilePosition(), fileSize, statusText);
                progressShown = true;
            } else if (g_bStatusInPlace && changed) {
                std::lock_guard lock(g_outputMutex);
                std::printf("\r%s\x1b[K", statusText.c_str());
                std::fflush(stdout);
                g_bStatusShown = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EndCaptureThread();
    g_pfnTickHook = nullptr;
    if (progressShown) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

    int result = 0;
    if (file && g_bCaptureEnded && g_lpAdapter && !g_lpAdapter->AtEndOfFile()) {
        PrintError("error while reading " + options.source + ": " + g_lpAdapter->LastErrorText() +
                   " (the figures cover what was read)");
        result = 1;
    }

    HostTotals totals;
    totals.packets = g_dwPackets;
    totals.bytes = g_dwBytes;
    totals.avgRate = AverageRate(g_dwBytes, g_dwStartTick, CaptureTickCount());
    totals.truncated = g_dwSkipped[static_cast<int>(FrameSkip::Truncated)];
    for (int i = 0; i < kFrameSkipReasons; ++i)
        totals.notCounted[i] = g_dwSkipped[i];
    if (g_bJson) {
        WriteJson(stdout, totals, CollectFlows());
    } else {
        std::lock_guard lock(g_outputMutex);
        ClearStatusLineLocked();
        char finalStatus[64];
        FormatStatusText(finalStatus, g_dwPackets, g_dwBytes);
        std::fputs(FormatFlowTable(CollectFlows()).c_str(), stdout);
        std::printf("\n%s\n", finalStatus);
        const std::string notCounted = FormatNotCounted(totals);
        if (!notCounted.empty())
            std::printf("%s\n", notCounted.c_str());
    }
    std::fflush(stdout);
    StopCapture();
    g_pTrafficView = nullptr;
    g_pStatusWnd = nullptr;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(args, options, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, error.c_str(),
                     kProgram);
        QuickExit(2);
    }
    if (options.mode == HostOptions::Mode::Help) {
        std::fputs(HostUsageText(), stdout);
        std::printf("\nSettings file: %s\n", g_Settings.m_szFileName);
        if (g_Settings.m_szSeedFile[0])
            std::printf("  (until it exists, the settings are read from %s)\n",
                        g_Settings.m_szSeedFile);
        std::printf("Services file: %s\n", g_ServicesParser.m_szFileName);
        QuickExit(0);
    }
    if (options.mode == HostOptions::Mode::Version) {
        std::printf("%s %s\n", kProgram, kVersion);
        QuickExit(0);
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
        QuickExit(ListDevices());
    return RunCapture(options);
}
