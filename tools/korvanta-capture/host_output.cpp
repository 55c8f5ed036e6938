#include "tools/korvanta-capture/host_output.h"

#include "capture/decimal_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Appends text as a JSON string, quotes included, to out.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0; // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            // Names come from the network; anything outside printable ASCII
            // is escaped, so the document is valid whatever they hold.
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void AppendNumber(std::string& out, std::uint32_t value) {
    char digits[kMaxDecimalDigits];
    out.append(digits, static_cast<std::size_t>(PutDecimal(digits, value) - digits));
}

// Writes out's text to stream once it holds this much, so the document is
// streamed in large writes without being held whole.
constexpr std::size_t kJsonChunk = 1 << 16;

void FlushChunk(std::string& out, std::FILE* stream) {
    std::fwrite(out.data(), 1, out.size(), stream);
    out.clear();
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonString(out, text);
    return out;
}

void HumanBytes(std::uint64_t bytes, std::string& number, std::string& unit) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        number = std::to_string(bytes);
        unit = "B";
        return;
    }
    double value = static_cast<double>(bytes);
    int index = 0;
    while (value >= 1024.0 && index < 4) {
        value /= 1024.0;
        ++index;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    number = text;
    unit = kUnits[index];
}

std::vector<std::uint32_t> LargestFirst(const std::vector<HostFlow>& flows) {
    // The sort keys side by side with the indexes, so that sorting reads no
    // flow (with many flows every such read would miss the cache). Larger
    // bytes first, then earlier first seen, then the flow's place in the list:
    // the order of a stable sort by bytes and first seen.
    struct SortKey {
        std::uint64_t key;
        std::uint32_t index;
    };
    std::vector<SortKey> keys(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i)
        keys[i] = {(std::uint64_t{~flows[i].bytes} << 32) | flows[i].firstSeenMs,
                   static_cast<std::uint32_t>(i)};
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
    });
    std::vector<std::uint32_t> order(flows.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].index;
    return order;
}

std::string FormatFlowTable(const std::vector<HostFlow>& flows) {
    enum { kSrc, kSport, kDst, kDport, kProto, kTraffic, kUnit, kTick, kAvg, kCount };
    static const char* const kHeads[kCount] = {"SOURCE",  "SPORT", "DESTINATION", "DPORT",  "PROTO",
                                               "TRAFFIC", "UNIT",  "B/TICK",      "AVG B/S"};
    // Numbers are right-aligned, texts left-aligned.
    static const bool kRight[kCount] = {false, true, false, true, false, true, false, true, true};
    std::vector<std::vector<std::string>> cells;
    cells.reserve(flows.size());
    for (const std::uint32_t i : LargestFirst(flows)) {
        const HostFlow& f = flows[i];
        std::string number, unit;
        HumanBytes(f.bytes, number, unit);
        cells.push_back({std::string(f.src), std::string(f.sport), std::string(f.dst),
                         std::string(f.dport), std::string(f.proto), number, unit,
                         std::string(f.tickBytes), std::string(f.avgRate)});
    }
    std::size_t width[kCount];
    for (int c = 0; c < kCount; ++c) {
        width[c] = std::string(kHeads[c]).size();
        for (const auto& row : cells)
            width[c] = std::max(width[c], row[c].size());
    }
    std::string out;
    auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (int c = 0; c < kCount; ++c) {
            const std::string& cell = row[c];
            const std::string pad(width[c] - cell.size(), ' ');
            if (c)
                text += "  ";
            text += kRight[c] ? pad + cell : cell + pad;
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text;
        out += '\n';
    };
    line(std::vector<std::string>(kHeads, kHeads + kCount));
    for (const auto& row : cells)
        line(row);
    return out;
}

namespace {

// The reasons' names in the JSON document and in the text, by FrameSkip.
struct SkipName {
    const char* key;
    const char* text;
};
constexpr SkipName kSkipNames[kFrameSkipReasons] = {
    {"ipv4_options", "IPv4 with options"},   {"ipv6", "IPv6"},
    {"other_protocol", "other protocols"},   {"unsupported_interface", "of unsupported interfaces"},
    {"bad_ipv4_header", "bad IPv4 headers"}, {"truncated", "truncated"},
};

} // namespace

std::string FormatNotCounted(const HostTotals& totals) {
    std::string line;
    for (int i = 0; i < kFrameSkipReasons; ++i) {
        if (!totals.notCounted[i])
            continue;
        line += line.empty() ? "Not counted (frames): " : ", ";
        AppendNumber(line, totals.notCounted[i]);
        line += ' ';
        line += kSkipNames[i].text;
    }
    return line;
}

void WriteJson(std::FILE* out, const HostTotals& totals, const std::vector<HostFlow>& flows) {
    std::string text;
    text.reserve(kJsonChunk + 1024);
    text += "{\"packets\":";
    AppendNumber(text, totals.packets);
    text += ",\"bytes\":";
    AppendNumber(text, totals.bytes);
    text += ",\"avg_rate\":";
    AppendNumber(text, totals.avgRate);
    text += ",\"truncated\":";
    AppendNumber(text, totals.truncated);
    if (totals.haveKernelCounts) {
        text += ",\"kernel_received\":" + std::to_string(totals.kernelReceived);
        text += ",\"kernel_dropped\":" + std::to_string(totals.kernelDropped);
    }
    text += ",\"not_counted\":{";
    for (int i = 0; i < kFrameSkipReasons; ++i) {
        text += i ? ",\"" : "\"";
        text += kSkipNames[i].key;
        text += "\":";
        AppendNumber(text, totals.notCounted[i]);
    }
    text += "},\"flows\":[";
    bool first = true;
    const std::vector<std::uint32_t> order = LargestFirst(flows);
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Largest first is no order in memory: start loading a flow and its
        // texts a few flows before they are written.
        constexpr std::size_t kAhead = 8;
        if (k + kAhead < order.size()) {
            const HostFlow& next = flows[order[k + kAhead]];
            __builtin_prefetch(next.src.data());
            __builtin_prefetch(next.dst.data());
            __builtin_prefetch(next.proto.data());
        }
        if (k + 2 * kAhead < order.size())
            __builtin_prefetch(&flows[order[k + 2 * kAhead]]);
        const HostFlow& f = flows[order[k]];
        text += first ? "{\"src\":" : ",{\"src\":";
        AppendJsonString(text, f.src);
        text += ",\"sport\":";
        AppendJsonString(text, f.sport);
        text += ",\"dst\":";
        AppendJsonString(text, f.dst);
        text += ",\"dport\":";
        AppendJsonString(text, f.dport);
        text += ",\"proto\":";
        AppendJsonString(text, f.proto);
        text += ",\"bytes\":";
        AppendNumber(text, f.bytes);
        text += ",\"first_seen_ms\":";
        AppendNumber(text, f.firstSeenMs);
        text += ",\"last_seen_ms\":";
        AppendNumber(text, f.lastSeenMs);
        text += '}';
        first = false;
        if (text.size() >= kJsonChunk)
            FlushChunk(text, out);
    }
    text += "]}\n";
    FlushChunk(text, out);
}

std::string FormatJson(const HostTotals& totals, const std::vector<HostFlow>& flows) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (!stream)
        return std::string();
    WriteJson(stream, totals, flows);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}
