// The live view of korvanta-capture on a terminal: a screen of totals and the
// largest flows, redrawn in place at each tick.
#pragma once

#include "tools/korvanta-capture/host_output.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the lines above the list show.
struct LiveHeader {
    std::string source;   // the interface or the file
    bool file = false;    // source is a file; percent says how far it was read
    unsigned percent = 0; // of the file read so far
    std::uint32_t elapsedMs = 0;
    std::uint32_t packets = 0;
    std::uint32_t bytes = 0;
    std::uint32_t packetRate = 0; // datagrams per second since the last screen
    std::uint32_t byteRate = 0;   // bytes per second since the last screen
    std::uint32_t avgRate = 0;    // bytes per second since the start
    std::size_t flows = 0;
    bool haveKernelDrops = false; // a live capture whose kernel counts could be read
    std::uint64_t kernelDrops = 0;
};

// The indexes of the n largest flows in the order of LargestFirst (ties keep
// the list's order), found without sorting the rest.
std::vector<std::uint32_t> LargestFirstTop(const std::vector<FlowSize>& sizes, std::size_t n);

// How many flows a screen of the given height has room for.
std::size_t LiveTableRows(int screenRows);

// The whole screen as one text that redraws a terminal of rows x cols in place
// (cursor home, every line cleared to its end, the rest of the screen
// cleared); no line is longer than cols and no more than rows lines are
// written, so the screen never scrolls. shown holds the flows to list, largest first.
std::string FormatLiveScreen(const LiveHeader& header, const std::vector<HostFlow>& shown, int rows,
                             int cols);
