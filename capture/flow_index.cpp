#include "capture/flow_index.h"

namespace {

constexpr std::size_t kFirstCapacity = 16;

} // namespace

void CFlowIndex::Add(std::size_t hash, int id) {
    // At most four fifths full: with eight slots to a cache line, a probe run
    // still ends within a line or two.
    if ((m_count + 1) * 5 > m_slots.size() * 4)
        Grow();
    const std::uint32_t tag = TagOf(hash);
    std::size_t i = tag & m_mask;
    while (m_slots[i].id >= 0)
        i = (i + 1) & m_mask;
    m_slots[i] = Slot{tag, id};
    ++m_count;
}

void CFlowIndex::Erase(std::size_t hash, int id) {
    if (m_count == 0)
        return;
    const std::uint32_t tag = TagOf(hash);
    for (std::size_t i = tag & m_mask;; i = (i + 1) & m_mask) {
        const Slot& slot = m_slots[i];
        if (slot.id < 0)
            return;
        if (slot.tag == tag && slot.id == id) {
            EraseSlot(i);
            return;
        }
    }
}

void CFlowIndex::EraseSlot(std::size_t hole) {
    // Backward shift: every later entry of the probe run that may sit in the
    // hole (its home is not cyclically within (hole, j]) moves into it.
    for (std::size_t j = (hole + 1) & m_mask;; j = (j + 1) & m_mask) {
        const Slot slot = m_slots[j];
        if (slot.id < 0)
            break;
        const std::size_t home = slot.tag & m_mask;
        const bool homeAfterHole = ((home - hole - 1) & m_mask) < ((j - hole) & m_mask);
        if (!homeAfterHole) {
            m_slots[hole] = slot;
            hole = j;
        }
    }
    m_slots[hole].id = -1;
    --m_count;
}

void CFlowIndex::Clear() {
    for (Slot& slot : m_slots)
        slot.id = -1;
    m_count = 0;
}

void CFlowIndex::Grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    const std::size_t capacity = old.empty() ? kFirstCapacity : old.size() * 2;
    m_slots.assign(capacity, Slot{0, -1});
    m_mask = capacity - 1;
    m_count = 0;
    // The tag holds the home slot's bits for any capacity up to 2^32.
    for (const Slot& slot : old)
        if (slot.id >= 0)
            Add(slot.tag, slot.id);
}
