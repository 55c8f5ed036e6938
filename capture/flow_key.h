// The key of a traffic-list row: one conversation's addresses, ports and
// protocol, as the datagram carries them.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>
#include <cstdint>

struct FLOW_KEY {
    kv::DWORD dwSrcAddr;  // network byte order
    kv::DWORD dwDestAddr; // network byte order
    kv::WORD wSrcPort;    // datagram bytes 20..21 as they stand
    kv::WORD wDestPort;   // datagram bytes 22..23 as they stand
    kv::BYTE bProto;

    bool operator==(const FLOW_KEY& o) const {
        return dwSrcAddr == o.dwSrcAddr && dwDestAddr == o.dwDestAddr && wSrcPort == o.wSrcPort &&
               wDestPort == o.wDestPort && bProto == o.bProto;
    }
};

// Spreads keys that differ in a few low bits (neighbouring hosts and ports)
// over the whole word, so that any range of low bits makes a good bucket.
struct FLOW_KEY_HASH {
    std::size_t operator()(const FLOW_KEY& k) const noexcept {
        const std::uint64_t addrs = (std::uint64_t{k.dwSrcAddr} << 32) | k.dwDestAddr;
        const std::uint64_t rest =
            (std::uint64_t{k.wSrcPort} << 24) | (std::uint64_t{k.wDestPort} << 8) | k.bProto;
        return static_cast<std::size_t>(Mix(addrs) ^ Mix(rest + 0x632BE59BD9B4E019ull));
    }

private:
    static std::uint64_t Mix(std::uint64_t x) {
        x += 0x9E3779B97F4A7C15ull;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
};
