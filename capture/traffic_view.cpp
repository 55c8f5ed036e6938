#include "capture/traffic_view.h"

#include "capture/short_copy.h"

#include <ostream>

ITrafficView* g_pTrafficView = nullptr;

void CCellText::Assign(std::string_view text) {
    char* buffer = nullptr;
    std::uint32_t capacity = 0;
    if (IsLong()) {
        std::memcpy(&buffer, m_bytes, sizeof buffer);
        std::memcpy(&capacity, buffer - sizeof capacity, sizeof capacity);
    }
    if (text.size() <= kInline) {
        if (buffer)
            delete[](buffer - sizeof capacity);
        std::memcpy(m_bytes, text.data(), text.size());
        m_bytes[kTag] = static_cast<char>(text.size());
        return;
    }
    if (text.size() > capacity) {
        if (buffer)
            delete[](buffer - sizeof capacity);
        capacity = static_cast<std::uint32_t>(text.size());
        buffer = new char[sizeof capacity + capacity] + sizeof capacity;
        std::memcpy(buffer - sizeof capacity, &capacity, sizeof capacity);
    }
    std::memcpy(buffer, text.data(), text.size());
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(m_bytes, &buffer, sizeof buffer);
    std::memcpy(m_bytes + sizeof buffer, &length, sizeof length);
    m_bytes[kTag] = kLongTag;
}

void CCellText::Release() {
    if (IsLong()) {
        char* buffer;
        std::memcpy(&buffer, m_bytes, sizeof buffer);
        delete[](buffer - sizeof(std::uint32_t));
    }
    SetEmpty();
}

std::ostream& operator<<(std::ostream& out, const CCellText& text) {
    return out << text.View();
}

CTrafficTable::Row& CTrafficTable::RowList::PushBack() {
    if (m_size == m_blocks.size() * kBlockRows)
        m_blocks.push_back(std::make_unique_for_overwrite<Row[]>(kBlockRows));
    Row& row = At(m_size++);
    for (CCellText& cell : row.text)
        cell.SetEmpty();
    row.data = nullptr;
    return row;
}

CTrafficTable::~CTrafficTable() {
    DeleteAllItems();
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
    // The rows between the gap's place and its new one cross it; the places
    // they leave belong to the gap and own nothing.
    for (; m_gap < row; ++m_gap)
        m_rows.At(m_gap) = m_rows.At(m_gap + m_gapLength);
    for (; m_gap > row; --m_gap)
        m_rows.At(m_gap - 1 + m_gapLength) = m_rows.At(m_gap - 1);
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

void CTrafficTable::ReleaseTexts(std::size_t i) const {
    if (m_longTexts == 0)
        return;
    for (CCellText& cell : m_rows.At(i).text) {
        if (cell.IsLong()) {
            cell.Release();
            --m_longTexts;
        }
    }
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
        row = GetItemCount();       // a list view appends an index past the end
    std::size_t at = m_rows.size(); // the end lies past the gap
    if (row != GetItemCount()) {
        CloseGap();
        m_rows.PushBack();
        for (std::size_t i = m_rows.size() - 1; i > static_cast<std::size_t>(row); --i)
            m_rows.At(i) = m_rows.At(i - 1);
        at = static_cast<std::size_t>(row);
        for (CCellText& cell : m_rows.At(at).text)
            cell.SetEmpty(); // its texts went one row down
    } else {
        m_rows.PushBack();
    }
    Row& r = m_rows.At(at);
    r.data = data;
    if (text && IsColumnShown(0))
        SetCell(r.text[0], text);
    return row;
}

void CTrafficTable::SetCell(CCellText& cell, const char* text) const {
    if (!text)
        text = "";
    const bool wasLong = cell.IsLong();
    const std::size_t length = std::strlen(text);
    if (!wasLong && length <= CCellText::kInline) {
        // A short text into a short cell, as nearly every one is.
        CopyShort(cell.m_bytes, text, length);
        cell.m_bytes[CCellText::kTag] = static_cast<char>(length);
        return;
    }
    cell.Assign(std::string_view(text, length));
    m_longTexts += static_cast<std::size_t>(cell.IsLong()) - static_cast<std::size_t>(wasLong);
}

bool CTrafficTable::SetItemText(int row, int column, const char* text) {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return false;
    if (!IsColumnShown(column))
        return true;
    // A text as long as or shorter than a long one the cell held before
    // reuses its buffer; one of up to 15 bytes never allocates.
    SetCell(m_rows.At(Physical(row)).text[column], text);
    return true;
}

bool CTrafficTable::DeleteItem(int row) {
    if (row < 0 || row >= GetItemCount())
        return false;
    // The row joins the gap instead of every later row moving up: deletions
    // that walk down the table, as ageing does, cost one move per kept row
    // in all rather than one per later row each.
    MoveGapTo(static_cast<std::size_t>(row));
    ReleaseTexts(m_gap + m_gapLength);
    m_rows.At(m_gap + m_gapLength).data = nullptr;
    ++m_gapLength;
    return true;
}

bool CTrafficTable::DeleteAllItems() {
    for (std::size_t i = 0; m_longTexts != 0 && i < m_rows.size(); ++i)
        if (i < m_gap || i >= m_gap + m_gapLength)
            ReleaseTexts(i);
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

std::string CTrafficTable::Text(int row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return std::string();
    return std::string(m_rows[Physical(row)].text[column].View());
}

const CTrafficTable::RowList& CTrafficTable::Rows() const {
    CloseGap();
    return m_rows;
}
