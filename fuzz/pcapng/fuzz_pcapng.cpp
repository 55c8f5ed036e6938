// Feeds arbitrary bytes to the pcapng block reader as a file, and every
// record it hands out to the link-layer decoder of the record's link type.
#include "capture/pcap_link.h"
#include "capture/pcapng_reader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    FILE* stream = fmemopen(copy.data(), copy.size() ? copy.size() : 1, "rb");
    if (!stream)
        return 0;
    CPcapngReader reader;
    if (reader.Open(stream)) {
        CPcapngReader::Record record;
        // Bounded: a record is at least a block header long, so this ends anyway.
        for (int i = 0; i < 10000 && reader.Next(record); ++i) {
            // An exact-size copy, so that a read past the captured bytes is caught.
            const std::vector<kv::BYTE> frame(record.data, record.data + record.captured);
            FrameSkip skip{};
            const long at = FindNetworkHeader(record.linkType, frame.data(), frame.size(), skip);
            if (at > static_cast<long>(frame.size()))
                __builtin_trap();
        }
    }
    std::fclose(stream);
    return 0;
}
