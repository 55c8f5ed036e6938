#include "capture/services.h"

#include "platform/base/ascii_text.h"
#include "platform/base/module_path.h"
#include "platform/files/chunked_read.h"
#include "platform/files/config_location.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Lines are taken up to this many characters, line end included. The rest of
// a longer line is dropped, not read as a line of its own: cut out of a long
// comment or alias list, it could otherwise turn into an entry.
constexpr std::size_t kMaxLine = 299;

// Fields are separated by any run of blanks and tabs, as in every services
// file a Linux system has.
bool IsSeparator(char c) {
    return kv::text::IsBlank(c);
}

} // namespace

CServicesParser::CServicesParser() {
    char exe[260];
    if (kv::GetModuleFileNameA(nullptr, exe, sizeof exe) == 0)
        exe[0] = '\0';
    char beside[260];
    MakeServicesPath(exe, beside, sizeof beside);
    std::snprintf(m_szFileName, sizeof m_szFileName, "%s", kv::FindServicesFile(beside).c_str());
    Load();
}

CServicesParser::CServicesParser(const char* path) {
    std::snprintf(m_szFileName, sizeof m_szFileName, "%s", path ? path : "");
    Load();
}

CServicesParser::~CServicesParser() = default;

void CServicesParser::MakeServicesPath(const char* exePath, char* out, std::size_t size) {
    if (size == 0)
        return;
    const std::string_view exe = exePath ? exePath : "";
    const auto slash = exe.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "" : exe.substr(0, slash + 1);
    std::snprintf(out, size, "%.*s%s", static_cast<int>(dir.size()), dir.data(), "services");
}

int CServicesParser::Load() {
    m_entries.clear();
    m_bEnabled = 0;

    char line[kMaxLine + 1];
    std::size_t used = 0;  // characters of the current line piece in line
    bool skipping = false; // inside the dropped rest of an over-long line
    const int err = kv::ReadFileInChunks(m_szFileName, [&](const char* chunk, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (skipping) {
                if (c == '\n')
                    skipping = false;
                continue;
            }
            line[used++] = c;
            if (c == '\n' || used == kMaxLine) {
                ParseLine(line, used);
                // The rest of a line longer than a piece is not a line of its
                // own: a long comment must not turn into an entry.
                skipping = c != '\n';
                used = 0;
            }
        }
    });
    if (err != 0)
        return 0; // missing, unreadable or not a regular file
    if (used > 0)
        ParseLine(line, used);
    return 1;
}

void CServicesParser::ParseLine(const char* line) {
    if (line)
        ParseLine(line, std::strlen(line));
}

void CServicesParser::ParseLine(const char* text, std::size_t len) {
    if (!text)
        return;
    // The line ends at its first NUL, as a C string would.
    const std::string_view line(text, strnlen(text, len));
    if (line.empty() || line[0] == '#' || line[0] == '\r' || line[0] == '\n')
        return;

    std::size_t i = 0;
    while (i < line.size() && IsSeparator(line[i]))
        ++i;
    const std::size_t nameStart = i;
    while (i < line.size() && !IsSeparator(line[i]))
        ++i;
    if (i == line.size())
        return; // no separator follows the name
    const std::string_view name = line.substr(nameStart, i - nameStart);
    if (name.empty())
        return;

    while (i < line.size() && IsSeparator(line[i]))
        ++i;
    const std::size_t numberStart = i;

    // Unsigned decimal as strtoul reads it: white space, an optional sign,
    // digits up to the first non-digit.
    while (i < line.size() && kv::text::IsBlank(line[i], kv::text::kWhiteSpace))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
        negative = line[i] == '-';
        ++i;
    }
    unsigned long value = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + static_cast<unsigned long>(line[i] - '0');
        if (value > 65535)
            value = 65536; // too large either way; keeps the sum bounded
    }
    if (value == 0 || value > 65535 || negative)
        return;

    const std::size_t slash = line.find('/', numberStart);
    if (slash == std::string_view::npos)
        return;
    std::size_t protoEnd = slash + 1;
    while (protoEnd < line.size() && !IsSeparator(line[protoEnd]) && line[protoEnd] != '\r' &&
           line[protoEnd] != '\n')
        ++protoEnd;
    const std::string_view proto = line.substr(slash + 1, protoEnd - slash - 1);
    char lower[5] = {};
    if (proto.size() > 4)
        return;
    for (std::size_t k = 0; k < proto.size(); ++k)
        lower[k] = kv::text::Lower(proto[k]);
    kv::BYTE protocol;
    if (std::strcmp(lower, "tcp") == 0)
        protocol = 6;
    else if (std::strcmp(lower, "udp") == 0)
        protocol = 17;
    else if (std::strcmp(lower, "icmp") == 0)
        protocol = 1;
    else
        return;

    // A later line for the same port and protocol wins.
    m_names.emplace_back(name);
    m_entries.insert_or_assign(Key(static_cast<kv::WORD>(value), protocol), m_names.back().c_str());
}

const char* CServicesParser::GetServiceName(kv::WORD port, kv::BYTE protocol) const {
    if (!m_bEnabled)
        return nullptr;
    const auto it = m_entries.find(Key(port, protocol));
    return it == m_entries.end() ? nullptr : it->second;
}

kv::BOOL CServicesParser::EnableLookup(kv::BOOL enable) {
    const kv::BOOL previous = m_bEnabled;
    m_bEnabled = enable;
    return previous;
}
