// The ports of fragmented datagrams: a later fragment of an IPv4 datagram
// carries payload where the ports would be, so the ports of its first fragment
// are kept here, by source, destination, protocol and identification, until
// the flows age. A small table of fixed size: when it is full the entry seen
// longest ago gives way, and nothing is allocated while it is used.
#pragma once

#include "capture/flow_key.h"
#include "platform/base/win_types.h"

#include <cstddef>

class CFragmentTable {
public:
    static constexpr std::size_t kWays = 4;
    static constexpr std::size_t kSets = 256;

    CFragmentTable() { Clear(); }

    // Keeps the ports of key for the datagram id, seen at now.
    void Remember(const FLOW_KEY& key, kv::WORD id, kv::DWORD now);
    // Fills key's ports from the first fragment of datagram id with key's
    // addresses and protocol and marks it seen at now; false when none is kept.
    bool Find(FLOW_KEY& key, kv::WORD id, kv::DWORD now);
    // Drops the entries not seen for longer than idle.
    void Age(kv::DWORD now, kv::DWORD idle);
    void Clear();
    std::size_t Count() const;

private:
    struct Entry {
        kv::DWORD src;
        kv::DWORD dst;
        kv::DWORD seen;
        kv::WORD id;
        kv::WORD srcPort;
        kv::WORD destPort;
        kv::BYTE proto;
        bool used;
    };
    static std::size_t SetOf(const FLOW_KEY& key, kv::WORD id);
    static bool Matches(const Entry& e, const FLOW_KEY& key, kv::WORD id) {
        return e.used && e.id == id && e.src == key.dwSrcAddr && e.dst == key.dwDestAddr &&
               e.proto == key.bProto;
    }

    Entry m_entries[kSets][kWays];
};
