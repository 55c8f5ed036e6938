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

void CTrafficTable::RowList::PushBack(bool withCells) {
    if (m_size == m_data.size() * kBlockRows) {
        // The first block decides whether the rows have cells.
        const bool cells = m_data.empty() ? withCells : !m_texts.empty();
        m_data.push_back(std::make_unique_for_overwrite<FLOW_RECORD*[]>(kBlockRows));
        if (cells)
            m_texts.push_back(std::make_unique_for_overwrite<RowCells[]>(kBlockRows));
    }
    const std::size_t i = m_size++;
    Data(i) = nullptr;
    if (CCellText* cells = CellsAt(i))
        for (int c = 0; c < kTrafficColumns; ++c)
            cells[c].SetEmpty();
}

void CTrafficTable::RowList::Move(std::size_t to, std::size_t from) {
    Data(to) = Data(from);
    if (CCellText* cells = CellsAt(to))
        std::copy(CellsAt(from), CellsAt(from) + kTrafficColumns, cells);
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
        m_rows.Move(m_gap, m_gap + m_gapLength);
    for (; m_gap > row; --m_gap)
        m_rows.Move(m_gap - 1 + m_gapLength, m_gap - 1);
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
    CCellText* cells = m_rows.CellsAt(i);
    for (int c = 0; m_longTexts != 0 && cells && c < kTrafficColumns; ++c) {
        if (cells[c].IsLong()) {
            cells[c].Release();
            --m_longTexts;
        }
    }
}

FLOW_RECORD* CTrafficTable::GetItemData(int row) const {
    if (row < 0 || row >= GetItemCount())
        return nullptr;
    return m_rows.Data(Physical(row));
}

int CTrafficTable::InsertItem(int row, const char* text, FLOW_RECORD* data) {
    if (m_bFailInsert || row < 0)
        return -1;
    if (row > GetItemCount())
        row = GetItemCount();       // a list view appends an index past the end
    std::size_t at = m_rows.size(); // the end lies past the gap
    if (row != GetItemCount()) {
        CloseGap();
        m_rows.PushBack(AnyColumnShown());
        for (std::size_t i = m_rows.size() - 1; i > static_cast<std::size_t>(row); --i)
            m_rows.Move(i, i - 1);
        at = static_cast<std::size_t>(row);
        if (CCellText* cells = m_rows.CellsAt(at))
            for (int c = 0; c < kTrafficColumns; ++c)
                cells[c].SetEmpty(); // its texts went one row down
    } else {
        m_rows.PushBack(AnyColumnShown());
    }
    m_rows.Data(at) = data;
    CCellText* cells = m_rows.CellsAt(at);
    if (text && cells && IsColumnShown(0))
        SetCell(cells[0], text);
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
    if (CCellText* cells = m_rows.CellsAt(Physical(row)))
        SetCell(cells[column], text);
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
    m_rows.Data(m_gap + m_gapLength) = nullptr;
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

bool CTrafficTable::AnyColumnShown() const {
    return m_hiddenColumns != (1u << kTrafficColumns) - 1;
}

void CTrafficTable::HideColumn(int column) {
    if (column >= 0 && column < kTrafficColumns)
        m_hiddenColumns |= 1u << column;
}

void CTrafficTable::PrefetchItem(int row) const {
    // The byte count's cell is the one that changes with every datagram.
    if (row >= 0 && row < GetItemCount() && IsColumnShown(kColBytes))
        if (const CCellText* cells = m_rows.CellsAt(Physical(row)))
            __builtin_prefetch(&cells[kColBytes]);
    asm volatile(""); // keeps GCC from taking this for a call without effects
}

void CTrafficTable::Invalidate(bool /*erase*/) {
    ++m_nInvalidated;
}

std::string CTrafficTable::Text(int row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= kTrafficColumns)
        return std::string();
    const CCellText* cells = m_rows.CellsAt(Physical(row));
    return cells ? std::string(cells[column].View()) : std::string();
}

const CTrafficTable::RowList& CTrafficTable::Rows() const {
    CloseGap();
    return m_rows;
}
