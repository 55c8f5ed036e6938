// The floor for reading a capture file: libpcap's read loop doing nothing
// with the records. "plain" opens the file with pcap_open_offline; "tuned"
// hands libpcap a stream with a 1 MiB buffer.
// Usage: kv_bench_pcapread plain|tuned FILE
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>
#include <vector>

namespace {

void Count(unsigned char* user, const pcap_pkthdr* header, const unsigned char*) {
    auto* totals = reinterpret_cast<unsigned long long*>(user);
    totals[0] += 1;
    totals[1] += header->caplen;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "tuned") != 0)) {
        std::fprintf(stderr, "usage: %s plain|tuned FILE\n", argv[0]);
        return 2;
    }
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = nullptr;
    std::vector<char> buffer(1 << 20);
    if (std::strcmp(argv[1], "plain") == 0) {
        pcap = pcap_open_offline(argv[2], errbuf);
    } else if (FILE* file = std::fopen(argv[2], "rb")) {
        setvbuf(file, buffer.data(), _IOFBF, buffer.size());
        pcap = pcap_fopen_offline(file, errbuf);
        if (!pcap)
            std::fclose(file);
    } else {
        std::snprintf(errbuf, sizeof errbuf, "cannot open %s", argv[2]);
    }
    if (!pcap) {
        std::fprintf(stderr, "%s: %s\n", argv[0], errbuf);
        return 1;
    }
    unsigned long long totals[2] = {0, 0};
    pcap_loop(pcap, -1, &Count, reinterpret_cast<unsigned char*>(totals));
    pcap_close(pcap);
    std::printf("%llu records, %llu bytes\n", totals[0], totals[1]);
    return 0;
}
