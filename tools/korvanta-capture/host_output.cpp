#include "tools/korvanta-capture/host_output.h"

#include <algorithm>
#include <cstdio>

std::string JsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const unsigned char c : text) {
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
        default:
            if (c < 0x20 || c >= 0x7F) {
                // Names come from the network; anything outside printable
                // ASCII is escaped, so the document is valid whatever they hold.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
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

void SortLargestFirst(std::vector<HostFlow>& flows) {
    std::stable_sort(flows.begin(), flows.end(), [](const HostFlow& a, const HostFlow& b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.firstSeenMs < b.firstSeenMs;
    });
}

std::string FormatFlowTable(std::vector<HostFlow> flows) {
    SortLargestFirst(flows);
    enum { kSrc, kSport, kDst, kDport, kProto, kTraffic, kUnit, kTick, kAvg, kCount };
    static const char* const kHeads[kCount] = {"SOURCE",  "SPORT", "DESTINATION", "DPORT",  "PROTO",
                                               "TRAFFIC", "UNIT",  "B/TICK",      "AVG B/S"};
    // Numbers are right-aligned, texts left-aligned.
    static const bool kRight[kCount] = {false, true, false, true, false, true, false, true, true};
    std::vector<std::vector<std::string>> cells;
    cells.reserve(flows.size());
    for (const HostFlow& f : flows) {
        std::string number, unit;
        HumanBytes(f.bytes, number, unit);
        cells.push_back(
            {f.src, f.sport, f.dst, f.dport, f.proto, number, unit, f.tickBytes, f.avgRate});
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

std::string FormatJson(const HostTotals& totals, std::vector<HostFlow> flows) {
    SortLargestFirst(flows);
    std::string out = "{\"packets\":" + std::to_string(totals.packets) +
                      ",\"bytes\":" + std::to_string(totals.bytes) +
                      ",\"avg_rate\":" + std::to_string(totals.avgRate) +
                      ",\"truncated\":" + std::to_string(totals.truncated) + ",\"flows\":[";
    bool first = true;
    for (const HostFlow& f : flows) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"src\":" + JsonString(f.src) + ",\"sport\":" + JsonString(f.sport) +
               ",\"dst\":" + JsonString(f.dst) + ",\"dport\":" + JsonString(f.dport) +
               ",\"proto\":" + JsonString(f.proto) + ",\"bytes\":" + std::to_string(f.bytes) +
               ",\"first_seen_ms\":" + std::to_string(f.firstSeenMs) +
               ",\"last_seen_ms\":" + std::to_string(f.lastSeenMs) + "}";
    }
    out += "]}\n";
    return out;
}
