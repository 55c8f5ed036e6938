/*
 * Builds the live view's terminal screen: a title with the source and an elapsed clock, a line of
 * totals and rates, a line counting the flows, then the flow table, with each line cut to the
 * terminal width. LargestFirstTop picks which flows go into the table, and LiveTableRows says how
 * many of them fit. FormatLiveScreen turns a header and those flows into one escape-coded text
 * that the caller writes whole.
 */
#include "tools/korvanta-capture/host_live_view.h"

#include <algorithm>
#include <cstdio>

namespace {

// Lines above the list: the title, the totals, and a line that says how many
// flows are shown.
constexpr int kHeaderLines = 3;

// Joins HumanBytes' number and unit with a blank, as in the totals line.
std::string Size(std::uint64_t bytes) {
    std::string number, unit;
    HumanBytes(bytes, number, unit);
    return number + " " + unit;
}

// Hours do not wrap at 24. For example, 3723000 ms is 3723 s, shown as 01:02:03, and past 99 hours
// the hour field simply grows wider.
std::string Clock(std::uint32_t ms) {
    const std::uint32_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// line cut to cols bytes, never inside a UTF-8 sequence.
void AppendLine(std::string& out, std::string_view line, int cols) {
    std::size_t length = line.size();
    const std::size_t width = cols > 0 ? static_cast<std::size_t>(cols) : 0;
    // When the line is too long, the cut steps back while the byte at the cut is a UTF-8
    // continuation byte (10xxxxxx), so it lands before that sequence's lead byte. A two-byte é cut
    // at 1 becomes empty, and a cols of 0 or less writes nothing but the erase.
    if (length > width) {
        length = width;
        while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80)
            --length;
    }
    out.append(line.data(), length);
    // Erases the rest of the terminal line, so text left over from a longer line on the previous
    // screen goes away.
    out += "\x1b[K";
}

} // namespace

std::vector<std::uint32_t> LargestFirstTop(const std::vector<FlowSize>& sizes, std::size_t n) {
    struct SortKey {
        std::uint64_t key;
        std::uint32_t index;
        bool operator<(const SortKey& other) const {
            return key != other.key ? key < other.key : index < other.index;
        }
    };
    std::vector<SortKey> keys(sizes.size());
    // Inverting bytes gives larger flows smaller keys in the high half. First seen in the low half
    // breaks ties, earliest first, and the index breaks the rest. For example, 500 bytes sorts
    // before 300 because ~500 < ~300.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        keys[i] = {(std::uint64_t{~sizes[i].bytes} << 32) | sizes[i].firstSeenMs,
                   static_cast<std::uint32_t>(i)};
    // n is clamped, so asking for more flows than exist returns them all. partial_sort orders only
    // the first n keys.
    n = std::min(n, keys.size());
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end());
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = keys[i].index;
    return order;
}

std::size_t LiveTableRows(int screenRows) {
    // The header lines and the list's own head line.
    const int rows = screenRows - kHeaderLines - 1;
    // A 24-row terminal leaves 24 - 3 - 1 = 20 flows, and 4 rows or fewer leave none.
    return rows > 0 ? static_cast<std::size_t>(rows) : 0;
}

std::string FormatLiveScreen(const LiveHeader& header, const std::vector<HostFlow>& shown, int rows,
                             int cols) {
    std::vector<std::string> lines;
    std::string title = "korvanta-capture  ";
    if (header.file)
        title += "reading " + header.source + "  " + std::to_string(header.percent) + "%";
    else
        title += "live on " + header.source;
    title += "  " + Clock(header.elapsedMs) + "  (q or Ctrl+C ends)";
    lines.push_back(std::move(title));

    std::string totals = "Datagrams " + std::to_string(header.packets) + " (" +
                         std::to_string(header.packetRate) + "/s)  Bytes " + Size(header.bytes) +
                         " (" + Size(header.byteRate) + "/s, average " + Size(header.avgRate) +
                         "/s)";
    if (header.haveKernelDrops)
        totals += "  Dropped by kernel " + std::to_string(header.kernelDrops);
    lines.push_back(std::move(totals));
    lines.push_back("Flows " + std::to_string(header.flows) + ", the " +
                    std::to_string(shown.size()) + " largest shown");

    // FormatFlowTable orders the flows largest first itself and ends every line, head included,
    // with a newline.
    const std::string table = FormatFlowTable(shown);
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end == std::string::npos ? end : end - at));
        // A final newline moves at to the end of the table without adding an empty line.
        at = end == std::string::npos ? table.size() : end + 1;
    }

    std::string out = "\x1b[H";
    // Negative rows count as 0. Lines past rows are dropped, which is why LiveTableRows must leave
    // room for the four lines above the flows.
    const std::size_t count = std::min(lines.size(), static_cast<std::size_t>(std::max(rows, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        AppendLine(out, lines[i], cols);
        // No line end after the last line of the screen, which would scroll it.
        if (i + 1 < static_cast<std::size_t>(rows))
            out += "\r\n";
    }
    // Clears from the cursor to the end of the screen, removing rows left over from a taller
    // screen before.
    out += "\x1b[J";
    return out;
}
