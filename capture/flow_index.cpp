#include "capture/flow_index.h"

namespace {

constexpr std::size_t kFirstCapacity = 16;

} // namespace

std::ptrdiff_t CFlowIndex::SlotOf(const FLOW_KEY& key) const {
    if (m_count == 0)
        return -1;
    for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
        const Slot& slot = m_slots[i];
        if (slot.row < 0)
            return -1;
        if (slot.Holds(key))
            return static_cast<std::ptrdiff_t>(i);
    }
}

bool CFlowIndex::Insert(const FLOW_KEY& key, int row) {
    // At most three quarters full: probe runs stay a few slots long.
    if ((m_count + 1) * 4 > m_slots.size() * 3)
        Grow();
    for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
        Slot& slot = m_slots[i];
        if (slot.row < 0) {
            slot = Slot{key.dwSrcAddr, key.dwDestAddr, PortsOf(key), key.bProto, row};
            ++m_count;
            return true;
        }
        if (slot.Holds(key))
            return false;
    }
}

void CFlowIndex::Move(const FLOW_KEY& key, int oldRow, int newRow) {
    const std::ptrdiff_t i = SlotOf(key);
    if (i < 0)
        Insert(key, newRow);
    else if (m_slots[static_cast<std::size_t>(i)].row == oldRow)
        m_slots[static_cast<std::size_t>(i)].row = newRow;
}

void CFlowIndex::Erase(const FLOW_KEY& key, int row) {
    const std::ptrdiff_t i = SlotOf(key);
    if (i >= 0 && m_slots[static_cast<std::size_t>(i)].row == row)
        EraseSlot(static_cast<std::size_t>(i));
}

void CFlowIndex::EraseSlot(std::size_t hole) {
    // Backward shift: every later entry of the probe run that may sit in the
    // hole (its home is not cyclically within (hole, j]) moves into it.
    for (std::size_t j = (hole + 1) & m_mask;; j = (j + 1) & m_mask) {
        Slot& slot = m_slots[j];
        if (slot.row < 0)
            break;
        const std::size_t home = Home(KeyOf(slot));
        const bool homeAfterHole = ((home - hole - 1) & m_mask) < ((j - hole) & m_mask);
        if (!homeAfterHole) {
            m_slots[hole] = slot;
            hole = j;
        }
    }
    m_slots[hole].row = -1;
    --m_count;
}

void CFlowIndex::Clear() {
    for (Slot& slot : m_slots)
        slot.row = -1;
    m_count = 0;
}

void CFlowIndex::Grow() {
    std::vector<Slot> old;
    old.swap(m_slots);
    const std::size_t capacity = old.empty() ? kFirstCapacity : old.size() * 2;
    m_slots.assign(capacity, Slot{0, 0, 0, 0, -1});
    m_mask = capacity - 1;
    m_count = 0;
    for (const Slot& slot : old)
        if (slot.row >= 0)
            Insert(KeyOf(slot), slot.row);
}
