#include "capture/traffic_view.h"

ITrafficView* g_pTrafficView = nullptr;

int CTrafficTable::GetItemCount() const {
    return static_cast<int>(m_rows.size());
}

FLOW_RECORD* CTrafficTable::GetItemData(int row) const {
    if (row < 0 || row >= GetItemCount())
        return nullptr;
    return m_rows[static_cast<std::size_t>(row)].data;
}

int CTrafficTable::InsertItem(int row, const char* text, FLOW_RECORD* data) {
    if (m_bFailInsert || row < 0)
        return -1;
    if (row > GetItemCount())
        row = GetItemCount(); // a list view appends an index past the end
    Row r;
    r.text[0] = text ? text : "";
    r.data = data;
    m_rows.insert(m_rows.begin() + row, std::move(r));
    return row;
}

bool CTrafficTable::SetItemText(int row, int column, const char* text) {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return false;
    if (!IsColumnShown(column))
        return true;
    // Assigning into the existing string reuses its storage: numbers and
    // names shorter than what the cell held before cost no allocation.
    m_rows[static_cast<std::size_t>(row)].text[column].assign(text ? text : "");
    return true;
}

bool CTrafficTable::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount())
        return false;
    m_rows.erase(m_rows.begin() + row);
    return true;
}

bool CTrafficTable::DeleteAllItems() {
    m_rows.clear();
    return true;
}

bool CTrafficTable::IsColumnShown(int column) const {
    return column < 0 || column >= kTrafficColumns || !(m_hiddenColumns >> column & 1u);
}

void CTrafficTable::HideColumn(int column) {
    if (column >= 0 && column < kTrafficColumns)
        m_hiddenColumns |= 1u << column;
}

void CTrafficTable::PrefetchItem(int row) const {
    // The byte count's cell is the one that changes with every datagram.
    if (row >= 0 && row < GetItemCount() && IsColumnShown(kColBytes))
        __builtin_prefetch(&m_rows[static_cast<std::size_t>(row)].text[kColBytes]);
    asm volatile(""); // keeps GCC from taking this for a call without effects
}

void CTrafficTable::Invalidate(bool /*erase*/) {
    ++m_nInvalidated;
}

const std::string& CTrafficTable::Text(int row, int column) const {
    static const std::string empty;
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return empty;
    return m_rows[static_cast<std::size_t>(row)].text[column];
}
