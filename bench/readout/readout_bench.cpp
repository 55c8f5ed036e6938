// Times one readout tick (interface table, selected row, byte text,
// connection state, texts) and, in the same run, the other ways a user or a
// program would read the same counters.
#include "mainwnd/readout_logic.h"
#include "net/interface_list.h"
#include "platform/net/connection_state.h"
#include "platform/net/ip_helper.h"
#include "platform/net/netlink_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// environ is handed to posix_spawnp, so the spawned ip command gets this process's environment.
extern char** environ;

namespace {

// Each measured body adds its result into this volatile sink, so the work cannot be dropped as
// unused.
volatile unsigned long long g_sink = 0;

// Median over batches of the mean time per call, in microseconds.
double Measure(const std::function<void()>& body, int batches, int perBatch) {
    // This runs a tenth of a batch plus one call, untimed: with perBatch 2000 that is 201 calls.
    for (int i = 0; i < perBatch / 10 + 1; ++i)
        body(); // warm caches and the kept socket
    std::vector<double> means;
    for (int b = 0; b < batches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < perBatch; ++i)
            body();
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        means.push_back(took.count() / perBatch);
    }
    std::sort(means.begin(), means.end());
    // This is the middle of the sorted means: with 9 batches, index 4, the fifth smallest.
    return means[means.size() / 2];
}

std::size_t ReadFile(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t used = 0;
    // Reads until the buffer is full, the file ends or a read fails. An unopenable file returns 0,
    // which callers turn into empty text.
    for (ssize_t n; used < size && (n = ::read(fd, buf + used, size - used)) > 0;)
        used += static_cast<std::size_t>(n);
    ::close(fd);
    return used;
}

// /proc/net/dev read and parsed for every interface's byte counters.
void ProcNetDev() {
    static char buf[64 * 1024];
    // One byte is held back for the NUL written next.
    const std::size_t n = ReadFile("/proc/net/dev", buf, sizeof buf - 1);
    buf[n] = '\0';
    unsigned long long total = 0;
    // Each pass stands on the newline before the line it parses. The two header lines are passed
    // over before the first parse, and a line with no colon ends the loop.
    for (char* line = std::strchr(buf, '\n'); line && (line = std::strchr(line + 1, '\n'));) {
        const char* colon = std::strchr(line, ':');
        if (!colon)
            break;
        unsigned long long rx = 0, tx = 0, skip = 0;
        // After the colon, field 1 is received bytes and field 9 is transmitted bytes; the seven
        // fields between go into skip.
        std::sscanf(colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu", &rx, &skip, &skip,
                    &skip, &skip, &skip, &skip, &skip, &tx);
        total += rx + tx;
    }
    g_sink = g_sink + total;
}

// sysfs: rx_bytes, tx_bytes and speed of every interface.
void SysfsAll() {
    DIR* dir = ::opendir("/sys/class/net");
    if (!dir)
        return;
    char buf[64];
    unsigned long long total = 0;
    while (const dirent* e = ::readdir(dir)) {
        // Skips . and .. as well as any other name starting with a dot.
        if (e->d_name[0] == '.')
            continue;
        for (const char* leaf : {"/statistics/rx_bytes", "/statistics/tx_bytes", "/speed"}) {
            const std::string path = std::string("/sys/class/net/") + e->d_name + leaf;
            const std::size_t n = ReadFile(path.c_str(), buf, sizeof buf - 1);
            buf[n] = '\0';
            // A missing or unreadable file gives empty text, and strtoull turns that into 0 added
            // to the total.
            total += std::strtoull(buf, nullptr, 10);
        }
    }
    ::closedir(dir);
    g_sink = g_sink + total;
}

// The command a user would type: `ip -s link`, output discarded.
void IpStatsCommand() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null, so the timing covers the command and not a terminal
    // drawing its output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ip"), const_cast<char*>("-s"), const_cast<char*>("link"),
                    nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for ip. When the spawn fails, nothing is waited for and the call
    // costs only the failed attempt.
    if (::posix_spawnp(&pid, "ip", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

int main() {
    using namespace kv;
    DWORD size = 0;
    // A call with a null buffer must answer ERROR_INSUFFICIENT_BUFFER and set size, which scales
    // the buffer below; any other answer means there is no table to measure.
    if (GetIfTable(nullptr, &size, TRUE) != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER)) {
        std::fprintf(stderr, "no interface table\n");
        return 1;
    }
    // The dialog's buffer: size x 864 bytes, allocated once.
    std::vector<DWORD> storage(static_cast<std::size_t>(size) * sizeof(MIB_IFTABLE) /
                               sizeof(DWORD));
    auto* table = reinterpret_cast<MIB_IFTABLE*>(storage.data());
    const DWORD bufferBytes = static_cast<DWORD>(storage.size() * sizeof(DWORD));
    GetIfTable(table, &size, TRUE);
    std::vector<std::string> texts;
    int map[kMaxInterfaceRows];
    // map gives each listed row's index in table, and rows says how many were listed, at most
    // kMaxInterfaceRows.
    int rows = BuildInterfaceRows(table, bufferBytes, texts, map);
    const DWORD interfaces = table->dwNumEntries;
    // The first listed interface's counters at start are the base that the byte text counts from.
    // With no rows listed, both bases are 0.
    const DWORD baseOut = rows ? table->table[map[0]].dwOutOctets : 0;
    const DWORD baseIn = rows ? table->table[map[0]].dwInOctets : 0;

    std::string bytesText = " 0 ", status, type, duration;
    int hours = 0, minutes = 0, seconds = 0;
    const auto tick = [&] {
        // Each call gets a copy of size, so a change GetIfTable makes to its size argument never
        // reaches later calls.
        DWORD tableSize = size;
        GetIfTable(table, &tableSize, TRUE);
        // Listed row 0 stands in for the dialog's selected row. When SelectedRow returns null, the
        // previous byte text stays.
        if (const MIB_IFROW* row = SelectedRow(table, bufferBytes, map, rows, 0))
            bytesText = FormatTotalBytes(row->dwOutOctets, baseOut, row->dwInOctets, baseIn);
        DWORD flags = 0;
        const BOOL connected = InternetGetConnectedState(&flags, 0);
        // The type from the last tick goes in, and the decided type replaces it.
        ConnectionTexts t = DecideConnectionTexts(connected, flags, type);
        status = std::move(t.status);
        type = std::move(t.type);
        AdvanceDurationClock(hours, minutes, seconds);
        duration = FormatDuration(hours, minutes, seconds);
        // Adding every text's length keeps all of them live for the measurement.
        g_sink = g_sink + bytesText.size() + status.size() + duration.size() +
                 std::strlen(AccelerateButtonText(true));
    };

    // Cheap readings get nine batches of 2000 calls; sysfs gets 500 per batch and the spawned
    // command three batches of 10.
    const double tickUs = Measure(tick, 9, 2000);
    const double ifTableUs = Measure(
        [&] {
            DWORD s = size;
            GetIfTable(table, &s, TRUE);
        },
        9, 2000);
    const double connUs = Measure(
        [] {
            DWORD flags = 0;
            g_sink = g_sink + InternetGetConnectedState(&flags, 0);
        },
        9, 2000);
    // A single dumper serves every call of both dump measurements.
    NetlinkLinkDumper dumper;
    std::vector<LinkRecord> links;
    std::vector<LinkStats> stats;
    const double linkDumpUs = Measure([&] { dumper.Dump(links); }, 9, 2000);
    const double statsDumpUs = Measure([&] { dumper.DumpStats(stats); }, 9, 2000);
    const double procUs = Measure(ProcNetDev, 9, 2000);
    const double sysfsUs = Measure(SysfsAll, 9, 500);
    const double ipUs = Measure(IpStatsCommand, 3, 10);

    std::printf("interfaces: %u (listed %d)\n", interfaces, rows);
    std::printf("readout tick (GetIfTable sorted + row + texts + connection state): %.2f us\n",
                tickUs);
    std::printf("  of which GetIfTable (rtnetlink dump, kept socket): %.2f us\n", ifTableUs);
    std::printf("  of which InternetGetConnectedState (/proc/net/route): %.2f us\n", connUs);
    std::printf("  full link dump (RTM_GETLINK, 64-bit stats), kept socket: %.2f us\n", linkDumpUs);
    std::printf("  statistics dump (RTM_GETSTATS), kept socket: %.2f us\n", statsDumpUs);
    // At two ticks a second, 20 us per tick uses 40 us of each second, which is 0.004 % of one
    // core.
    std::printf("share of one core at two ticks a second: %.5f %%\n", tickUs * 2 / 1e6 * 100);
    std::printf("alternatives for the counters, same run:\n");
    // A ratio below 1 means the tick costs less than the alternative: a 10 us tick against 40 us
    // gives 0.25.
    std::printf("  /proc/net/dev read and parsed: %.2f us (tick/this %.2f)\n", procUs,
                tickUs / procUs);
    std::printf("  sysfs rx/tx/speed of all interfaces: %.2f us (tick/this %.2f)\n", sysfsUs,
                tickUs / sysfsUs);
    std::printf("  `ip -s link` command: %.0f us (tick/this %.4f)\n", ipUs, tickUs / ipUs);
    // The target is fixed at 50 us per tick. MISSED only changes the text, and the exit status
    // stays 0.
    std::printf("target: tick < 50 us: %s\n", tickUs < 50 ? "met" : "MISSED");
    return 0;
}
