// The view that shows the traffic list: eight text columns per row and the
// row's record as its item data. The traffic list keeps its own rows and
// mirrors every change here, row for row, while a view is set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct FLOW_RECORD;

// Columns of the traffic view.
enum TrafficColumn {
    kColSrcHost = 0,
    kColSrcPort = 1,
    kColDestHost = 2,
    kColDestPort = 3,
    kColProto = 4,
    kColBytes = 5,
    kColTickBytes = 6,
    kColAvgRate = 7,
    kTrafficColumns = 8
};

class ITrafficView {
public:
    virtual ~ITrafficView() = default;

    virtual int GetItemCount() const = 0;
    virtual FLOW_RECORD* GetItemData(int row) const = 0;
    // Inserts a row at index row with the text of column 0; returns the new
    // row's index or -1.
    virtual int InsertItem(int row, const char* text, FLOW_RECORD* data) = 0;
    virtual bool SetItemText(int row, int column, const char* text) = 0;
    virtual bool DeleteItem(int row) = 0;
    virtual bool DeleteAllItems() = 0;
    // Repaints the whole view, erasing the background first when erase is set.
    virtual void Invalidate(bool erase) = 0;
    // A hint that row's texts are about to change; a view may start loading
    // them. Does nothing unless a view has a use for it.
    virtual void PrefetchItem(int /*row*/) const {}
    // Whether the view shows column at all: the numbers of a column it does
    // not show need not be formatted for it.
    virtual bool IsColumnShown(int /*column*/) const { return true; }
};

// A cell's text in the in-memory table: up to 15 bytes in place (every
// address, port and number the list writes), a longer one in a buffer that
// the table owns and frees. Copying a cell copies the pointer only: the
// table moves rows as plain bytes and keeps one owner per buffer. A cell
// holds "" until it is set.
class CCellText {
public:
    CCellText() { m_bytes[kTag] = 0; }
    std::string_view View() const {
        if (!IsLong())
            return std::string_view(m_bytes, static_cast<unsigned char>(m_bytes[kTag]));
        const char* text;
        std::uint32_t length;
        std::memcpy(&text, m_bytes, sizeof text);
        std::memcpy(&length, m_bytes + sizeof text, sizeof length);
        return std::string_view(text, length);
    }
    operator std::string_view() const { return View(); }
    std::size_t size() const { return View().size(); }
    bool empty() const { return View().empty(); }

    friend bool operator==(const CCellText& a, std::string_view b) { return a.View() == b; }

private:
    friend class CTrafficTable;
    static constexpr std::size_t kBytes = 16;
    static constexpr std::size_t kTag = kBytes - 1; // the length in place, or kLongTag
    static constexpr char kLongTag = static_cast<char>(0xFF);
    static constexpr std::size_t kInline = kTag;

    bool IsLong() const { return m_bytes[kTag] == kLongTag; }
    void SetEmpty() { m_bytes[kTag] = 0; }
    // Sets the text of a cell that holds one, reusing a long buffer that is
    // large enough.
    void Assign(std::string_view text);
    // Frees a long buffer; the cell then holds "".
    void Release();

    // In place: the text, then its length in the last byte. Long: the
    // buffer's address (its capacity in the 4 bytes before it), the length,
    // and kLongTag in the last byte.
    char m_bytes[kBytes];
};
static_assert(sizeof(CCellText) == 16);

std::ostream& operator<<(std::ostream& out, const CCellText& text);

// An in-memory table: the view of the command-line host and of tests.
class CTrafficTable : public ITrafficView {
public:
    CTrafficTable() = default;
    ~CTrafficTable() override;
    CTrafficTable(const CTrafficTable&) = delete;
    CTrafficTable& operator=(const CTrafficTable&) = delete;

    // One row as the table hands it out: a copy of its record's address and
    // of its cells, whose long texts stay the table's.
    struct Row {
        FLOW_RECORD* data = nullptr;
        CCellText text[kTrafficColumns];
    };

    // The table's rows in order, indexed and walked like a vector. They are
    // kept in blocks of a fixed size, so that a table of many thousand rows
    // grows without moving the rows it holds. The records' addresses and the
    // cells lie apart, and a table that shows no column keeps no cells.
    class RowList {
    public:
        class const_iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Row;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Row;

            const_iterator() = default;
            const_iterator(const RowList* list, std::size_t index) : m_list(list), m_index(index) {}
            Row operator*() const { return (*m_list)[m_index]; }
            const_iterator& operator++() {
                ++m_index;
                return *this;
            }
            const_iterator operator++(int) {
                const_iterator before = *this;
                ++m_index;
                return before;
            }
            bool operator==(const const_iterator& o) const { return m_index == o.m_index; }

        private:
            const RowList* m_list = nullptr;
            std::size_t m_index = 0;
        };

        std::size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        Row operator[](std::size_t i) const {
            Row row;
            row.data = Data(i);
            if (const CCellText* cells = Cells(i))
                std::copy(cells, cells + kTrafficColumns, row.text);
            return row;
        }
        Row front() const { return (*this)[0]; }
        Row back() const { return (*this)[m_size - 1]; }
        const_iterator begin() const { return {this, 0}; }
        const_iterator end() const { return {this, m_size}; }
        // The record of row i, without a copy of its cells.
        FLOW_RECORD* Data(std::size_t i) const { return m_data[i / kBlockRows][i % kBlockRows]; }
        // The cells of row i in place, or nullptr in a table without cells.
        const CCellText* Cells(std::size_t i) const { return CellsAt(i); }

    private:
        friend class CTrafficTable;
        static constexpr std::size_t kBlockRows = 1024;
        struct RowCells {
            CCellText text[kTrafficColumns];
        };

        FLOW_RECORD*& Data(std::size_t i) { return m_data[i / kBlockRows][i % kBlockRows]; }
        CCellText* CellsAt(std::size_t i) const {
            return m_texts.empty() ? nullptr : m_texts[i / kBlockRows][i % kBlockRows].text;
        }
        // Copies row from over row to as plain bytes.
        void Move(std::size_t to, std::size_t from);
        // A new last row, its cells empty. The first row ever decides whether
        // the rows have cells.
        void PushBack(bool withCells);
        // Drops the last row; its texts must have been released or moved.
        void PopBack() { --m_size; }
        // Drops every row; their texts must have been released.
        void Clear() { m_size = 0; }

        std::vector<std::unique_ptr<FLOW_RECORD*[]>> m_data;
        std::vector<std::unique_ptr<RowCells[]>> m_texts; // in step with m_data, or none
        std::size_t m_size = 0;
    };

    int GetItemCount() const override;
    FLOW_RECORD* GetItemData(int row) const override;
    int InsertItem(int row, const char* text, FLOW_RECORD* data) override;
    bool SetItemText(int row, int column, const char* text) override;
    bool DeleteItem(int row) override;
    bool DeleteAllItems() override;
    void Invalidate(bool erase) override;
    void PrefetchItem(int row) const override;
    bool IsColumnShown(int column) const override;

    // Leaves column out: its texts stay empty. For a host that shows the
    // figure another way.
    void HideColumn(int column);

    const RowList& Rows() const;
    // The text of one cell, or "" for a row or column out of range.
    std::string Text(int row, int column) const;
    int InvalidateCount() const { return m_nInvalidated; }

    // When set, InsertItem fails (returns -1): lets a host or test show what
    // happens when the view refuses a row.
    bool m_bFailInsert = false;

private:
    // Index of row in m_rows: rows at or after the gap sit past it.
    std::size_t Physical(int row) const;
    // Moves the gap to start before row (an index as the view counts).
    void MoveGapTo(std::size_t row) const;
    void CloseGap() const;
    // Frees the long texts of the row at physical index i.
    void ReleaseTexts(std::size_t i) const;
    // Whether any column is shown: a table that shows none keeps no cells.
    bool AnyColumnShown() const;
    // Sets one cell of a live row, counting its long texts.
    void SetCell(CCellText& cell, const char* text) const;

    // Deleted rows leave a gap of dead rows in m_rows, [m_gap, m_gap +
    // m_gapLength), closed when someone needs the rows side by side. Every
    // operation counts rows as if the gap were closed.
    mutable RowList m_rows;
    mutable std::size_t m_gap = 0;
    mutable std::size_t m_gapLength = 0;
    int m_nInvalidated = 0;
    unsigned m_hiddenColumns = 0; // bit c set: column c is not shown
    // Long texts held by live rows: while none are, rows need no walk to be dropped.
    mutable std::size_t m_longTexts = 0;
};

// The view the traffic list writes to, set by the host before a capture
// starts; none by default.
extern ITrafficView* g_pTrafficView;
