// What korvanta-capture prints: the traffic list as an aligned table and the
// final JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostFlow {
    std::string src, sport, dst, dport, proto; // as the list's columns show them
    std::string tickBytes, avgRate;            // columns 6 and 7 (may be empty)
    std::uint32_t bytes = 0;
    std::uint32_t firstSeenMs = 0; // since the capture started
    std::uint32_t lastSeenMs = 0;
};

struct HostTotals {
    std::uint32_t packets = 0;
    std::uint32_t bytes = 0;
    std::uint32_t avgRate = 0;
    std::uint32_t truncated = 0;
};

// text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// bytes as a number and a unit of its own: "512" "B", "1.5" "KiB", "12.0" "MiB".
void HumanBytes(std::uint64_t bytes, std::string& number, std::string& unit);

// Flows sorted largest first (ties: earlier first seen first).
void SortLargestFirst(std::vector<HostFlow>& flows);

// The table: a header line and one aligned line per flow, largest first.
std::string FormatFlowTable(std::vector<HostFlow> flows);

// The JSON document (one line, newline-terminated).
std::string FormatJson(const HostTotals& totals, std::vector<HostFlow> flows);
