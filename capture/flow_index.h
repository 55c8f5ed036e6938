// The traffic list's key index: key -> index of the first row with that key.
// An open-addressed table (power-of-two capacity, linear probing) that keeps
// each key and its row inline, so a look-up costs one cache line in the usual
// case; deletion shifts the following entries back instead of leaving
// tombstones, so look-ups never slow down as rows come and go.
#pragma once

#include "capture/flow_key.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CFlowIndex {
public:
    static std::size_t Hash(const FLOW_KEY& key) { return FLOW_KEY_HASH{}(key); }

    // The row of key, or -1.
    int Find(const FLOW_KEY& key) const { return Find(key, Hash(key)); }
    // The same with the key's Hash, when the caller has it already.
    int Find(const FLOW_KEY& key, std::size_t hash) const {
        if (m_count == 0)
            return -1;
        for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.row < 0)
                return -1;
            if (slot.Holds(key))
                return slot.row;
        }
    }

    // Starts loading the cache line where the look-up of the key with this
    // Hash begins. A prefetch never faults, so an empty table needs no test.
    // GCC takes a function whose only work is a prefetch for one without
    // effects and drops calls to it; the empty volatile asm keeps it.
    void Prefetch(std::size_t hash) const {
        __builtin_prefetch(m_slots.data() + (hash & m_mask));
        asm volatile("");
    }

    // Maps key to row unless key is already present (the earlier row stays
    // first); returns whether it was added.
    bool Insert(const FLOW_KEY& key, int row);
    // Points key at newRow where it points at oldRow; adds key -> newRow where
    // the key is missing; leaves an entry for another row alone.
    void Move(const FLOW_KEY& key, int oldRow, int newRow);
    // Removes key where it points at row.
    void Erase(const FLOW_KEY& key, int row);
    // Removes every key; the capacity stays for the next capture.
    void Clear();

    std::size_t Size() const { return m_count; }
    std::size_t Capacity() const { return m_slots.size(); }

private:
    struct Slot {
        kv::DWORD src;
        kv::DWORD dst;
        kv::DWORD ports; // source port in the low half, destination port in the high half
        kv::DWORD proto;
        kv::LONG row; // -1: empty

        bool Holds(const FLOW_KEY& k) const {
            return src == k.dwSrcAddr && dst == k.dwDestAddr && ports == PortsOf(k) &&
                   proto == k.bProto;
        }
    };

    static kv::DWORD PortsOf(const FLOW_KEY& k) {
        return kv::DWORD{k.wSrcPort} | (kv::DWORD{k.wDestPort} << 16);
    }
    static FLOW_KEY KeyOf(const Slot& s) {
        return FLOW_KEY{s.src, s.dst, static_cast<kv::WORD>(s.ports),
                        static_cast<kv::WORD>(s.ports >> 16), static_cast<kv::BYTE>(s.proto)};
    }
    std::size_t Home(const FLOW_KEY& key) const { return Hash(key) & m_mask; }
    // The slot holding key, or -1.
    std::ptrdiff_t SlotOf(const FLOW_KEY& key) const;
    void EraseSlot(std::size_t hole);
    void Grow();

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};
