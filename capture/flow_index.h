// The traffic list's key index: key -> id of the list's record for the first
// row with that key. An open-addressed table (power-of-two capacity, linear
// probing) of 8-byte slots, each a 32-bit tag of the key's hash and the id:
// eight slots share a cache line, so the table stays small enough to sit
// mostly in the processor's cache with many thousand flows. The keys are not
// kept here: on a tag match the caller's keyOf(id) gives the record's key to
// compare, and that record is the one the caller is about to update anyway.
// Deletion shifts the following entries back instead of leaving tombstones,
// so look-ups never slow down as rows come and go.
#pragma once

#include "capture/flow_key.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CFlowIndex {
public:
    static std::size_t Hash(const FLOW_KEY& key) { return FLOW_KEY_HASH{}(key); }

    // The id of key, or -1. hash is Hash(key); keyOf(id) returns the key of
    // an id in the index.
    template <typename KeyOf> int Find(const FLOW_KEY& key, std::size_t hash, KeyOf keyOf) const {
        if (m_count == 0)
            return -1;
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.id < 0)
                return -1;
            if (slot.tag == tag && keyOf(slot.id) == key)
                return slot.id;
        }
    }

    // The first id whose tag matches hash, without comparing keys: the id of
    // the key with this hash when it is present (another key may share the
    // tag, rarely). For loading a record before it is looked up.
    int Guess(std::size_t hash) const {
        if (m_count == 0)
            return -1;
        const std::uint32_t tag = TagOf(hash);
        for (std::size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.id < 0 || slot.tag == tag)
                return slot.id;
        }
    }

    // Starts loading the cache line where the look-up of the key with this
    // Hash begins. A prefetch never faults, so an empty table needs no test.
    // GCC takes a function whose only work is a prefetch for one without
    // effects and drops calls to it; the empty volatile asm keeps it.
    void Prefetch(std::size_t hash) const {
        __builtin_prefetch(m_slots.data() + (TagOf(hash) & m_mask));
        asm volatile("");
    }

    // Maps key to id unless key is already present (the earlier id stays);
    // returns whether it was added.
    template <typename KeyOf>
    bool Insert(const FLOW_KEY& key, std::size_t hash, int id, KeyOf keyOf) {
        if (Find(key, hash, keyOf) >= 0)
            return false;
        Add(hash, id);
        return true;
    }
    // Removes the entry of id, whose key has this hash; nothing when the
    // key's entry holds another id.
    void Erase(std::size_t hash, int id);
    // Removes every key; the capacity stays for the next capture.
    void Clear();

    std::size_t Size() const { return m_count; }
    std::size_t Capacity() const { return m_slots.size(); }

private:
    struct Slot {
        std::uint32_t tag; // the hash's low 32 bits, whose low bits are the home slot
        std::int32_t id;   // -1: empty
    };

    static std::uint32_t TagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash); }
    // Adds an entry for a key known to be absent.
    void Add(std::size_t hash, int id);
    void EraseSlot(std::size_t hole);
    void Grow();

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};
