// Services line parser and loader: any bytes, as one line or as a whole file,
// are read without going past their end, and every accepted entry is a
// non-empty name without spaces for a port in 1..65535 and TCP, UDP or ICMP.
#include "capture/services.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckEntry(const CServicesParser& p, kv::WORD port, kv::BYTE proto) {
    if (const char* name = p.GetServiceName(port, proto)) {
        Check(port != 0);
        Check(name[0] != '\0' && std::strchr(name, ' ') == nullptr);
        Check(std::strlen(name) < 300);
    }
}

// One file for every run, rewritten with each input.
int LoaderFile(char* path, std::size_t size) {
    static int fd = memfd_create("services", 0);
    std::snprintf(path, size, "/proc/self/fd/%d", fd);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);

    // The input as one line, with no terminator after it.
    char none[] = "/nonexistent/services";
    CServicesParser line(none);
    line.EnableLookup(1);
    line.ParseLine(text, size);
    Check(line.GetCount() <= 1);

    // The input as a whole services file.
    char path[64];
    const int fd = LoaderFile(path, sizeof path);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    CServicesParser file(path);
    file.EnableLookup(1);
    // Each accepted piece adds at most one entry; pieces are at most 299 bytes.
    Check(file.GetCount() <= size / 6 + 1);
    for (const kv::BYTE proto : {kv::BYTE{1}, kv::BYTE{6}, kv::BYTE{17}}) {
        for (const kv::WORD port :
             {kv::WORD{0}, kv::WORD{1}, kv::WORD{7}, kv::WORD{80}, kv::WORD{65535}})
            CheckEntry(file, port, proto);
    }
    return 0;
}
