/*
 * Keeps first-fragment ports in a set-associative table: SetOf picks one of kSets sets of kWays
 * entries from addresses, protocol and identification, Remember fills a matching, free or least
 * recently seen entry, Find copies the kept ports back into the key, and Age frees idle entries.
 */
#include "capture/fragment_table.h"

#include <cstdint>

std::size_t CFragmentTable::SetOf(const FLOW_KEY& key, kv::WORD id) {
    std::uint64_t x = (std::uint64_t{key.dwSrcAddr} << 32) ^ key.dwDestAddr;
    // Ports are left out of the hash because Find gets a later fragment's key, whose ports are not
    // known yet; Remember and Find must land in the same set.
    x ^= (std::uint64_t{id} << 8 | key.bProto) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(x >> 40) % kSets;
}

void CFragmentTable::Remember(const FLOW_KEY& key, kv::WORD id, kv::DWORD now) {
    Entry* set = m_entries[SetOf(key, id)];
    Entry* slot = nullptr;
    for (std::size_t i = 0; i < kWays && !slot; ++i)
        if (Matches(set[i], key, id))
            slot = &set[i];
    for (std::size_t i = 0; i < kWays && !slot; ++i)
        if (!set[i].used)
            slot = &set[i];
    if (!slot) {
        slot = &set[0];
        for (std::size_t i = 1; i < kWays; ++i)
            if (static_cast<kv::LONG>(slot->seen - set[i].seen) > 0)
                slot = &set[i];
    }
    *slot = Entry{key.dwSrcAddr, key.dwDestAddr, now,        id,
                  key.wSrcPort,  key.wDestPort,  key.bProto, true};
}

bool CFragmentTable::Find(FLOW_KEY& key, kv::WORD id, kv::DWORD now) {
    Entry* set = m_entries[SetOf(key, id)];
    for (std::size_t i = 0; i < kWays; ++i) {
        if (Matches(set[i], key, id)) {
            key.wSrcPort = set[i].srcPort;
            key.wDestPort = set[i].destPort;
            set[i].seen = now;
            return true;
        }
    }
    return false;
}

void CFragmentTable::Age(kv::DWORD now, kv::DWORD idle) {
    for (auto& set : m_entries)
        for (Entry& e : set)
            if (e.used && now - e.seen > idle)
                e.used = false;
}

void CFragmentTable::Clear() {
    for (auto& set : m_entries)
        for (Entry& e : set)
            e = Entry{};
}

std::size_t CFragmentTable::Count() const {
    std::size_t n = 0;
    for (const auto& set : m_entries)
        for (const Entry& e : set)
            n += e.used;
    return n;
}
