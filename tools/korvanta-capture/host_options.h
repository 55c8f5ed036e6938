// The command line of korvanta-capture.
#pragma once

#include <string>
#include <vector>

struct HostOptions {
    enum class Mode { None, Live, File, ListDevices, Help, Version };
    Mode mode = Mode::None;
    std::string source;         // interface (-i) or file (-r)
    std::string settingsPath;   // --settings; empty: the default beside the executable
    unsigned tickMs = 1000;     // --tick
    double durationSeconds = 0; // --duration; 0: until the end of the file or a signal
    bool json = false;
    unsigned long count = 0; // -c: end after this many datagrams; 0: no limit
    std::string filter;      // the filter expression, its words joined by blanks
};

// Parses args (without the program name). false with a message in error for
// bad usage.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                      std::string& error);

// True for the capture pseudo-interfaces that do more than receive copies of
// frames and need more than CAP_NET_RAW: libpcap's netfilter devices "nflog"
// and "nfqueue" (also with ":GROUPS"). Binding a netfilter queue or log group
// takes packets or log messages that the machine's firewall rules send there,
// so only root may open them.
bool NeedsRootToCapture(const std::string& device);

// The --help text.
const char* HostUsageText();
