#include "tools/korvanta-capture/host_output.h"

#include "capture/decimal_text.h"
#include "capture/short_copy.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Bytes that go into a JSON string as they are: printable ASCII but the
// quote and the backslash.
constexpr auto kJsonPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Writes text as a JSON string, quotes included, through
// out.Write(const char*, std::size_t).
template <typename Out> void PutJsonString(Out& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.Write("\"", 1);
    std::size_t plain = 0; // start of the run not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (kJsonPlain[c])
            continue;
        out.Write(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out.Write("\\\"", 2);
            break;
        case '\\':
            out.Write("\\\\", 2);
            break;
        case '\n':
            out.Write("\\n", 2);
            break;
        case '\r':
            out.Write("\\r", 2);
            break;
        case '\t':
            out.Write("\\t", 2);
            break;
        default: {
            // Names come from the network; anything outside printable ASCII
            // is escaped, so the document is valid whatever they hold.
            const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.Write(escaped, sizeof escaped);
        }
        }
    }
    out.Write(text.data() + plain, text.size() - plain);
    out.Write("\"", 1);
}

// A string as what PutJsonString writes to.
struct StringOut {
    std::string& text;
    void Write(const char* p, std::size_t n) { text.append(p, n); }
};

void AppendNumber(std::string& out, std::uint32_t value) {
    char digits[kMaxDecimalDigits];
    out.append(digits, static_cast<std::size_t>(PutDecimal(digits, value) - digits));
}

// The document's text, gathered in a buffer and written to the stream a
// chunk at a time.
class JsonWriter {
public:
    explicit JsonWriter(std::FILE* stream)
        : m_stream(stream), m_buffer(std::make_unique_for_overwrite<char[]>(kSize)),
          m_at(m_buffer.get()), m_end(m_buffer.get() + kSize) {}
    ~JsonWriter() { Flush(); }
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void Write(const char* text, std::size_t length) {
        if (length > static_cast<std::size_t>(m_end - m_at)) {
            Flush();
            if (length > kSize) {
                std::fwrite(text, 1, length, m_stream);
                return;
            }
        }
        std::memcpy(m_at, text, length);
        m_at += length;
    }
    void Write(std::string_view text) { Write(text.data(), text.size()); }
    void Number(std::uint32_t value) {
        Room(kMaxDecimalDigits);
        m_at = PutDecimal(m_at, value);
    }
    // text as a JSON string, quotes included.
    void String(std::string_view text) {
        // Most texts are short and need no escape: checked byte by byte
        // without a branch, and copied whole.
        constexpr std::size_t kShort = 32;
        if (text.size() <= kShort) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            bool plain = true;
            for (std::size_t i = 0; i < text.size(); ++i)
                plain &= kJsonPlain[bytes[i]];
            if (plain) {
                Room(kShort + 2);
                *m_at++ = '"';
                CopyShort(m_at, text.data(), text.size());
                m_at += text.size();
                *m_at++ = '"';
                return;
            }
        }
        PutJsonString(*this, text);
    }
    void Flush() {
        std::fwrite(m_buffer.get(), 1, static_cast<std::size_t>(m_at - m_buffer.get()), m_stream);
        m_at = m_buffer.get();
    }

private:
    // Written to the stream in chunks of this size: the document is never held whole.
    static constexpr std::size_t kSize = 1 << 16;
    void Room(std::size_t length) {
        if (length > static_cast<std::size_t>(m_end - m_at))
            Flush();
    }

    std::FILE* m_stream;
    std::unique_ptr<char[]> m_buffer;
    char* m_at;
    char* m_end;
};

// A vector of flows as a source of flows.
class VectorFlows : public IHostFlows {
public:
    explicit VectorFlows(const std::vector<HostFlow>& flows) : m_flows(flows) {}
    std::size_t Count() const override { return m_flows.size(); }
    FlowSize Size(std::size_t i) const override {
        return {m_flows[i].bytes, m_flows[i].firstSeenMs};
    }
    HostFlow Flow(std::size_t i, HostFlowTexts&, bool) const override { return m_flows[i]; }

private:
    const std::vector<HostFlow>& m_flows;
};

} // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    StringOut sink{out};
    PutJsonString(sink, text);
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

std::vector<std::uint32_t> LargestFirst(const IHostFlows& flows) {
    // The sort keys side by side with the indexes, so that sorting reads no
    // flow (with many flows every such read would miss the cache). Larger
    // bytes first, then earlier first seen, then the flow's place in the list:
    // the order of a stable sort by bytes and first seen.
    struct SortKey {
        std::uint64_t key;
        std::uint32_t index;
    };
    const std::size_t count = flows.Count();
    std::vector<SortKey> keys(count);
    for (std::size_t i = 0; i < count; ++i) {
        const FlowSize size = flows.Size(i);
        keys[i] = {(std::uint64_t{~size.bytes} << 32) | size.firstSeenMs,
                   static_cast<std::uint32_t>(i)};
    }
    std::vector<std::uint32_t> order(count);
    constexpr std::size_t kRadixFrom = 1024;
    if (count < kRadixFrom) {
        std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
            return a.key != b.key ? a.key < b.key : a.index < b.index;
        });
    } else {
        // Many flows: a stable radix sort, a byte of the key a pass from the
        // lowest, keeps equal keys in the order of their indexes. A byte that
        // every key has alike needs no pass.
        std::vector<std::uint32_t> counts(8 * 256);
        for (const SortKey& k : keys)
            for (int digit = 0; digit < 8; ++digit)
                ++counts[static_cast<std::size_t>(digit * 256) + (k.key >> (digit * 8) & 0xFF)];
        std::vector<SortKey> other(count);
        for (int digit = 0; digit < 8; ++digit) {
            std::uint32_t* const c = &counts[static_cast<std::size_t>(digit * 256)];
            const int shift = digit * 8;
            if (c[keys[0].key >> shift & 0xFF] == count)
                continue;
            std::uint32_t start = 0;
            for (int b = 0; b < 256; ++b) {
                const std::uint32_t n = c[b];
                c[b] = start;
                start += n;
            }
            for (const SortKey& k : keys)
                other[c[k.key >> shift & 0xFF]++] = k;
            keys.swap(other);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        order[i] = keys[i].index;
    return order;
}

std::vector<std::uint32_t> LargestFirst(const std::vector<HostFlow>& flows) {
    return LargestFirst(VectorFlows(flows));
}

std::string FormatFlowTable(const IHostFlows& flows) {
    enum { kSrc, kSport, kDst, kDport, kProto, kTraffic, kUnit, kTick, kAvg, kCount };
    static const char* const kHeads[kCount] = {"SOURCE",  "SPORT", "DESTINATION", "DPORT",  "PROTO",
                                               "TRAFFIC", "UNIT",  "B/TICK",      "AVG B/S"};
    // Numbers are right-aligned, texts left-aligned.
    static const bool kRight[kCount] = {false, true, false, true, false, true, false, true, true};
    std::vector<std::vector<std::string>> cells;
    cells.reserve(flows.Count());
    HostFlowTexts texts;
    for (const std::uint32_t i : LargestFirst(flows)) {
        const HostFlow f = flows.Flow(i, texts, true);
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

std::string FormatFlowTable(const std::vector<HostFlow>& flows) {
    return FormatFlowTable(VectorFlows(flows));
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

void WriteJson(std::FILE* out, const HostTotals& totals, const IHostFlows& flows) {
    JsonWriter json(out);
    json.Write("{\"packets\":");
    json.Number(totals.packets);
    json.Write(",\"bytes\":");
    json.Number(totals.bytes);
    json.Write(",\"avg_rate\":");
    json.Number(totals.avgRate);
    json.Write(",\"truncated\":");
    json.Number(totals.truncated);
    if (totals.haveKernelCounts) {
        json.Write(",\"kernel_received\":" + std::to_string(totals.kernelReceived));
        json.Write(",\"kernel_dropped\":" + std::to_string(totals.kernelDropped));
    }
    json.Write(",\"not_counted\":{");
    for (int i = 0; i < kFrameSkipReasons; ++i) {
        json.Write(i ? ",\"" : "\"");
        json.Write(kSkipNames[i].key);
        json.Write("\":");
        json.Number(totals.notCounted[i]);
    }
    json.Write("},\"flows\":[");
    const std::vector<std::uint32_t> order = LargestFirst(flows);
    HostFlowTexts texts;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Largest first is no order in memory: start loading a flow a few
        // flows before it is written.
        constexpr std::size_t kAhead = 8;
        if (k + 2 * kAhead < order.size())
            flows.Prefetch(order[k + 2 * kAhead], true);
        if (k + kAhead < order.size())
            flows.Prefetch(order[k + kAhead], false);
        const HostFlow f = flows.Flow(order[k], texts, false);
        json.Write(k ? ",{\"src\":" : "{\"src\":");
        json.String(f.src);
        json.Write(",\"sport\":");
        json.String(f.sport);
        json.Write(",\"dst\":");
        json.String(f.dst);
        json.Write(",\"dport\":");
        json.String(f.dport);
        json.Write(",\"proto\":");
        json.String(f.proto);
        json.Write(",\"bytes\":");
        json.Number(f.bytes);
        json.Write(",\"first_seen_ms\":");
        json.Number(f.firstSeenMs);
        json.Write(",\"last_seen_ms\":");
        json.Number(f.lastSeenMs);
        json.Write("}");
    }
    json.Write("]}\n");
}

void WriteJson(std::FILE* out, const HostTotals& totals, const std::vector<HostFlow>& flows) {
    WriteJson(out, totals, VectorFlows(flows));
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
