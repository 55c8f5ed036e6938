/*
 * Turns the program's arguments into HostOptions, and supplies the help text and a check for
 * devices that need root. ParseHostOptions walks the arguments once. Words not starting with '-'
 * are joined into the filter, and options take their value either inline after '=' (long options
 * only) or from the next argument. SetMode, ParseUnsigned and ParseSeconds check the mode and the
 * numbers as each option comes. Rules that span options, such as needing a mode, are checked only
 * after the loop.
 */
#include "tools/korvanta-capture/host_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// Only one of -i, -r and -D may appear. Repeating the same one is accepted, and the later -i or -r
// source wins.
bool SetMode(HostOptions& options, HostOptions::Mode mode, std::string& error) {
    if (options.mode != HostOptions::Mode::None && options.mode != mode) {
        error = "choose one of -i, -r and -D";
        return false;
    }
    options.mode = mode;
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
    // The digit check comes first because strtoul itself would accept leading blanks, a sign, and
    // a minus that wraps the value. errno then catches values beyond unsigned long.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && value <= max;
}

bool ParseSeconds(const std::string& text, double& value) {
    // Only digits and dots get past the first check. strtod must then use every character, so
    // "1.2.3" and "." fail, and "0" or "0.0" fail the value > 0 test. value is written even when
    // the text is rejected.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && std::isfinite(value) && value > 0 && value <= 31536000;
}

} // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options,
                      std::string& error) {
    // options is reset first, so no field from an earlier call survives a new parse.
    options = HostOptions{};
    bool helpOrVersion = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        // Only arguments starting with "--" are split at '='. For example, "--tick=500" gives arg
        // "--tick" and value "500", while "-i=eth0" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // Words that are not options make up the filter expression.
        if (!helpOrVersion && (arg.empty() || arg[0] != '-')) {
            if (!options.filter.empty())
                options.filter += ' ';
            options.filter += arg;
            continue;
        }
        const bool takesValue = arg == "-i" || arg == "-r" || arg == "-c" || arg == "--settings" ||
                                arg == "--tick" || arg == "--duration";
        // The next argument is taken as the value even if it starts with '-', so "-c -D" reads
        // "-D" as a count and fails there. These value checks still run after -h, so "-h --tick"
        // reports a missing value.
        if (takesValue && !hasInlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!takesValue && hasInlineValue) {
            error = "option " + arg + " takes no value";
            return false;
        }

        // Help wins over version in either order: -h always sets the mode, while -V sets it only
        // if neither came before.
        if (arg == "-h" || arg == "--help") {
            options.mode = HostOptions::Mode::Help;
            helpOrVersion = true;
        } else if (arg == "-V" || arg == "--version") {
            if (!helpOrVersion)
                options.mode = HostOptions::Mode::Version;
            helpOrVersion = true;
        } else if (helpOrVersion) {
            continue;
        } else if (arg == "-i") {
            if (value.empty()) {
                error = "-i needs an interface name";
                return false;
            }
            if (!SetMode(options, HostOptions::Mode::Live, error))
                return false;
            options.source = value;
        } else if (arg == "-r") {
            if (value.empty()) {
                error = "-r needs a file name";
                return false;
            }
            if (!SetMode(options, HostOptions::Mode::File, error))
                return false;
            options.source = value;
        } else if (arg == "-D") {
            if (!SetMode(options, HostOptions::Mode::ListDevices, error))
                return false;
        } else if (arg == "--settings") {
            if (value.empty()) {
                error = "--settings needs a file name";
                return false;
            }
            options.settingsPath = value;
        } else if (arg == "--tick") {
            unsigned long ms = 0;
            // ParseUnsigned bounds the value to 3600000 and zero is refused here, so the accepted
            // range is 1 to 3600000 ms.
            if (!ParseUnsigned(value, 3600000, ms) || ms == 0) {
                error = "--tick takes milliseconds from 1 to 3600000, not \"" + value + "\"";
                return false;
            }
            options.tickMs = static_cast<unsigned>(ms);
        } else if (arg == "--duration") {
            if (!ParseSeconds(value, options.durationSeconds)) {
                error = "--duration takes a number of seconds above 0, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "-c") {
            // -c parses straight into options.count. 0 is refused because a count of 0 means no
            // limit.
            if (!ParseUnsigned(value, 4294967295ul, options.count) || options.count == 0) {
                error =
                    "-c takes a number of datagrams from 1 to 4294967295, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--json") {
            options.json = true;
        } else {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    // Help and version succeed without a mode and skip every check below.
    if (helpOrVersion)
        return true;
    if (options.mode == HostOptions::Mode::None) {
        error = "nothing to do: give -i INTERFACE, -r FILE or -D";
        return false;
    }
    // With -D, a filter or -c is a usage error, while --tick, --duration, --settings and --json
    // are let through.
    if (options.mode == HostOptions::Mode::ListDevices && !options.filter.empty()) {
        error = "-D takes no filter expression (\"" + options.filter + "\")";
        return false;
    }
    if (options.mode == HostOptions::Mode::ListDevices && options.count) {
        error = "-D takes no -c";
        return false;
    }
    return true;
}

// A name matches only as the bare prefix or the prefix followed by ':'. So "nflog" and "nfqueue:3"
// are true, while "nflogger" is false.
bool NeedsRootToCapture(const std::string& device) {
    for (const std::string_view prefix : {std::string_view("nflog"), std::string_view("nfqueue")})
        if (device.compare(0, prefix.size(), prefix) == 0 &&
            (device.size() == prefix.size() || device[prefix.size()] == ':'))
            return true;
    return false;
}

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* HostUsageText() {
    return "Usage: korvanta-capture -i INTERFACE [options] [EXPRESSION]\n"
           "       korvanta-capture -r FILE [options] [EXPRESSION]\n"
           "       korvanta-capture -D\n"
           "\n"
           "Captures the IPv4 traffic of a network interface, or reads a pcap or pcapng\n"
           "file, and shows the totals and a list of conversations. Writes the packet\n"
           "log when the settings switch it on.\n"
           "\n"
           "EXPRESSION is a capture filter in the syntax of pcap-filter(7) (for example\n"
           "'tcp port 443'): only matching frames are read, and a live capture\n"
           "filters in the kernel. A bad expression is a usage error.\n"
           "\n"
           "On a terminal the list is redrawn in place at each tick, largest first;\n"
           "q or Ctrl+C ends it and prints the final list. Piped, the list is printed\n"
           "at each tick.\n"
           "\n"
           "  -i INTERFACE     capture live on INTERFACE (promiscuous)\n"
           "  -r FILE          read a pcap or pcapng capture file\n"
           "  -D               list the interfaces that can be captured on\n"
           "  --settings FILE  the settings file (default: below); written back at exit\n"
           "                   when a value changed\n"
           "  --tick MS        age the conversations and show the list every MS\n"
           "                   milliseconds (default 1000); for a file, of capture time\n"
           "  -c COUNT         stop after COUNT datagrams have been counted\n"
           "  --duration S     stop after S seconds\n"
           "  --json           print one JSON document at the end instead of the list\n"
           "  -h, --help       show this help\n"
           "  -V, --version    show the version\n"
           "\n"
           "Settings used: [filters] filtertcp, filterudp, filtericmp drop a protocol;\n"
           "[main] idleseconds ages conversations, nsresolve shows host names,\n"
           "portresolve shows service names (from the services file below);\n"
           "[log] uselogfile, logfile, logtype (0..6), mbdelete (MiB).\n"
           "The settings file is korvanta-capture.ini beside the program when that\n"
           "folder may be written, else ~/.config/korvanta/korvanta-capture.ini\n"
           "($XDG_CONFIG_HOME), which starts from the one beside the program. The\n"
           "services file is the first of: services beside the program,\n"
           "~/.config/korvanta/services, /etc/services.\n"
           "\n"
           "Link types read: EN10MB (Ethernet, VLAN tags), IEEE802, NULL, LOOP, RAW,\n"
           "IPV4, LINUX_SLL, LINUX_SLL2, PPP, PPP_SERIAL, C_HDLC, SLIP, ATM_RFC1483,\n"
           "NFLOG, IEEE802_11, IEEE802_11_RADIO. A pcapng file may mix them; records\n"
           "of other interfaces, and frames that carry no IPv4 without options, are\n"
           "left out and counted by reason under the list (\"not_counted\" in JSON).\n"
           "\n"
           "Live capture is for root and the members of the group korvanta-capture\n"
           "(as root: usermod -aG korvanta-capture USER; it takes a new login). A copy\n"
           "outside the package needs the capture right once, as root:\n"
           "  setcap cap_net_raw+ep /path/to/korvanta-capture\n"
           "The netfilter devices nflog and nfqueue are for root only.\n"
           "\n"
           "Ctrl+C (SIGINT) or SIGTERM ends a live capture and prints the result, with\n"
           "the frames the kernel dropped; a second Ctrl+C ends the program at once.\n"
           "Exit status: 0 success, 1 failure, 2 bad usage.\n";
}
