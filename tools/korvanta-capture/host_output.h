// What korvanta-capture prints: the traffic list as an aligned table and the
// final JSON document.
#pragma once

#include "capture/pcap_link.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// One row of the traffic list; the texts point into the list's view, which
// outlives the output.
struct HostFlow {
    std::string_view src, sport, dst, dport, proto; // as the list's columns show them
    std::string_view tickBytes, avgRate;            // columns 6 and 7 (may be empty)
    std::uint32_t bytes = 0;
    std::uint32_t firstSeenMs = 0; // since the capture started
    std::uint32_t lastSeenMs = 0;
};

// The figures that order the flows: larger bytes first, then earlier first seen.
struct FlowSize {
    std::uint32_t bytes = 0;
    std::uint32_t firstSeenMs = 0;
};

// Room for texts that a source of flows makes as a flow is read (an address
// or a port number); a flow's texts may point into it.
struct HostFlowTexts {
    char src[16];
    char dst[16];
    char sport[12];
    char dport[12];
};

// Flows read where they are kept, one at a time: output of many thousand
// flows then copies none of them first.
class IHostFlows {
public:
    virtual ~IHostFlows() = default;
    virtual std::size_t Count() const = 0;
    // The figures of the flow at i (i < Count()).
    virtual FlowSize Size(std::size_t i) const = 0;
    // The flow at i (i < Count()); its texts stay valid while the source
    // and texts do, and texts is not used for another flow. Without ticks,
    // tickBytes and avgRate may be left empty.
    virtual HostFlow Flow(std::size_t i, HostFlowTexts& texts, bool ticks) const = 0;
    // A hint that Flow(i) is asked for soon, given twice: some flows ahead
    // with far set, then again nearer, when what was loaded the first time
    // can be read without waiting. Does nothing unless the source has a use
    // for it.
    virtual void Prefetch(std::size_t /*i*/, bool /*far*/) const {}
};

struct HostTotals {
    std::uint32_t packets = 0;
    std::uint32_t bytes = 0;
    std::uint32_t avgRate = 0;
    std::uint32_t truncated = 0;
    // A live capture's kernel counts: frames that passed the filter, and those
    // of them the kernel dropped because the reader fell behind.
    bool haveKernelCounts = false;
    std::uint64_t kernelReceived = 0;
    std::uint64_t kernelDropped = 0;
    // Frames that gave no datagram to count, by FrameSkip reason.
    std::uint32_t notCounted[kFrameSkipReasons] = {};
};

// The line under the table that says what was not counted and why
// ("Not counted: 2 IPv6, 1 truncated"), empty when everything counted.
std::string FormatNotCounted(const HostTotals& totals);

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// bytes as a number and a unit of its own: "512" "B", "1.5" "KiB", "12.0" "MiB".
void HumanBytes(std::uint64_t bytes, std::string& number, std::string& unit);

// The order of flows largest first (ties: earlier first seen first), as indexes.
std::vector<std::uint32_t> LargestFirst(const std::vector<HostFlow>& flows);
std::vector<std::uint32_t> LargestFirst(const IHostFlows& flows);

// The table: a header line and one aligned line per flow, largest first.
std::string FormatFlowTable(const std::vector<HostFlow>& flows);
std::string FormatFlowTable(const IHostFlows& flows);

// Writes the JSON document (one line, newline-terminated) to out, flow by flow.
void WriteJson(std::FILE* out, const HostTotals& totals, const std::vector<HostFlow>& flows);
void WriteJson(std::FILE* out, const HostTotals& totals, const IHostFlows& flows);
// The same document as a text.
std::string FormatJson(const HostTotals& totals, const std::vector<HostFlow>& flows);
