#include "capture/traffic_view.h"

ITrafficView* g_pTrafficView = nullptr;

void CTrafficTable::RowList::PushBack(Row&& row) {
    if (m_size == m_blocks.size() * kBlockRows)
        m_blocks.push_back(std::make_unique<Row[]>(kBlockRows));
    At(m_size++) = std::move(row);
}

void CTrafficTable::RowList::PopBack() {
    At(--m_size) = Row{};
}

void CTrafficTable::RowList::Clear() {
    m_blocks.clear();
    m_size = 0;
}

int CTrafficTable::GetItemCount() const {
    return static_cast<int>(m_rows.size() - m_gapLength);
}

std::size_t CTrafficTable::Physical(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return r < m_gap ? r : r + m_gapLength;
}

void CTrafficTable::MoveGapTo(std::size_t row) const {
    if (m_gapLength == 0) {
        m_gap = row;
        return;
    }
    // The rows between the gap's place and its new one cross it.
    for (; m_gap < row; ++m_gap)
        m_rows.At(m_gap) = std::move(m_rows.At(m_gap + m_gapLength));
    for (; m_gap > row; --m_gap)
        m_rows.At(m_gap - 1 + m_gapLength) = std::move(m_rows.At(m_gap - 1));
}

void CTrafficTable::CloseGap() const {
    if (m_gapLength == 0)
        return;
    MoveGapTo(m_rows.size() - m_gapLength);
    for (; m_gapLength != 0; --m_gapLength)
        m_rows.PopBack();
    m_gap = 0;
    m_gapLength = 0;
}

FLOW_RECORD* CTrafficTable::GetItemData(int row) const {
    if (row < 0 || row >= GetItemCount())
        return nullptr;
    return m_rows[Physical(row)].data;
}

int CTrafficTable::InsertItem(int row, const char* text, FLOW_RECORD* data) {
    if (m_bFailInsert || row < 0)
        return -1;
    if (row > GetItemCount())
        row = GetItemCount(); // a list view appends an index past the end
    Row r;
    r.text[0] = text ? text : "";
    r.data = data;
    if (row == GetItemCount()) {
        m_rows.PushBack(std::move(r)); // the end lies past the gap
    } else {
        CloseGap();
        m_rows.PushBack(Row{});
        for (std::size_t i = m_rows.size() - 1; i > static_cast<std::size_t>(row); --i)
            m_rows.At(i) = std::move(m_rows.At(i - 1));
        m_rows.At(static_cast<std::size_t>(row)) = std::move(r);
    }
    return row;
}

bool CTrafficTable::SetItemText(int row, int column, const char* text) {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return false;
    if (!IsColumnShown(column))
        return true;
    // Assigning into the existing string reuses its storage: numbers and
    // names shorter than what the cell held before cost no allocation.
    m_rows.At(Physical(row)).text[column].assign(text ? text : "");
    return true;
}

bool CTrafficTable::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount())
        return false;
    // The row joins the gap instead of every later row moving up: deletions
    // that walk down the table, as ageing does, cost one move per kept row
    // in all rather than one per later row each.
    MoveGapTo(static_cast<std::size_t>(row));
    m_rows.At(m_gap + m_gapLength).data = nullptr;
    ++m_gapLength;
    return true;
}

bool CTrafficTable::DeleteAllItems() {
    m_rows.Clear();
    m_gap = 0;
    m_gapLength = 0;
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
        __builtin_prefetch(&m_rows[Physical(row)].text[kColBytes]);
    asm volatile(""); // keeps GCC from taking this for a call without effects
}

void CTrafficTable::Invalidate(bool /*erase*/) {
    ++m_nInvalidated;
}

const std::string& CTrafficTable::Text(int row, int column) const {
    static const std::string empty;
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return empty;
    return m_rows[Physical(row)].text[column];
}

const CTrafficTable::RowList& CTrafficTable::Rows() const {
    CloseGap();
    return m_rows;
}
