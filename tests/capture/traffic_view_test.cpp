#include "capture/traffic_view.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// Random inserts (at the end and in the middle), deletions anywhere, texts
// and reads against a plain vector of rows: the table's deferred deletions
// must never show.
TEST(TrafficTable, AgreesWithAPlainListOfRows) {
    struct ModelRow {
        std::array<std::string, kTrafficColumns> text;
        FLOW_RECORD* data;
    };
    std::vector<ModelRow> model;
    CTrafficTable table;
    std::mt19937 rng(11);
    auto fake = [](unsigned n) {
        return reinterpret_cast<FLOW_RECORD*>(std::uintptr_t{n} * 8 + 8);
    };
    auto same = [&](int step) {
        ASSERT_EQ(table.GetItemCount(), static_cast<int>(model.size())) << step;
        for (std::size_t r = 0; r < model.size(); ++r) {
            const int row = static_cast<int>(r);
            ASSERT_EQ(table.GetItemData(row), model[r].data) << step;
            for (int c = 0; c < kTrafficColumns; ++c)
                ASSERT_EQ(table.Text(row, c), model[r].text[static_cast<std::size_t>(c)]) << step;
        }
    };
    for (int step = 0; step < 20000; ++step) {
        const unsigned op = rng() % 100;
        const int count = static_cast<int>(model.size());
        if (op < 45 || count == 0) {
            const int at = op % 4 == 0 && count ? static_cast<int>(rng() % count) : count;
            const std::string text = "h" + std::to_string(step);
            ASSERT_EQ(table.InsertItem(at, text.c_str(), fake(step)), at);
            ModelRow row{{}, fake(step)};
            row.text[0] = text;
            model.insert(model.begin() + at, row);
        } else if (op < 70) {
            // Deletions near one place, and anywhere.
            const int at = op % 2 ? static_cast<int>(rng() % count) : count / 2;
            ASSERT_TRUE(table.DeleteItem(at));
            model.erase(model.begin() + at);
        } else if (op < 98) {
            const int at = static_cast<int>(rng() % count);
            const int column = static_cast<int>(rng() % kTrafficColumns);
            const std::string text = std::to_string(rng());
            ASSERT_TRUE(table.SetItemText(at, column, text.c_str()));
            model[static_cast<std::size_t>(at)].text[static_cast<std::size_t>(column)] = text;
        } else {
            // Reading the rows side by side closes the gap.
            ASSERT_EQ(table.Rows().size(), model.size());
            for (std::size_t r = 0; r < model.size(); ++r)
                ASSERT_EQ(table.Rows()[r].text[0], model[r].text[0]) << step;
        }
        if (step % 500 == 0)
            same(step);
    }
    same(-1);
    EXPECT_GT(model.size(), 3000u); // rows in several blocks
    EXPECT_FALSE(table.DeleteItem(table.GetItemCount()));
    EXPECT_FALSE(table.SetItemText(-1, 0, "x"));
    EXPECT_EQ(table.GetItemData(table.GetItemCount()), nullptr);
}

// The deletions of an ageing pass: walking down the table, deleting some rows
// and writing into the kept ones at their new places.
TEST(TrafficTable, DeletionsWalkingDownKeepTheOtherRowsInOrder) {
    CTrafficTable table;
    for (int i = 0; i < 3000; ++i)
        table.InsertItem(i, std::to_string(i).c_str(), nullptr);
    int kept = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 != 0) {
            ASSERT_TRUE(table.DeleteItem(kept));
        } else {
            ASSERT_TRUE(table.SetItemText(kept, kColTickBytes, "t"));
            ++kept;
        }
    }
    table.InsertItem(table.GetItemCount(), "new", nullptr);
    ASSERT_EQ(table.GetItemCount(), 1001);
    for (int row = 0; row < 1000; ++row) {
        EXPECT_EQ(table.Text(row, kColSrcHost), std::to_string(row * 3));
        EXPECT_EQ(table.Text(row, kColTickBytes), "t");
    }
    EXPECT_EQ(table.Rows().back().text[0], "new");
    EXPECT_EQ(table.Rows().size(), 1001u);
    int walked = 0;
    for (const auto& row : table.Rows())
        walked += row.text[kColTickBytes] == "t";
    EXPECT_EQ(walked, 1000);
}

// Texts longer than a cell holds in place live in buffers of their own: they
// must follow their rows through inserts, gap moves and deletions, be
// replaced by shorter and longer ones, and go with DeleteAllItems.
TEST(TrafficTable, LongTextsFollowTheirRows) {
    std::vector<std::array<std::string, kTrafficColumns>> model;
    CTrafficTable table;
    std::mt19937 rng(5);
    auto text = [&](int step) {
        // Around the 15 bytes a cell holds in place, and well past them.
        const std::size_t lengths[] = {0, 1, 14, 15, 16, 17, 40, 200};
        std::string t = "n" + std::to_string(step);
        t.resize(lengths[rng() % 8], static_cast<char>('a' + step % 26));
        return t;
    };
    auto same = [&](int step) {
        ASSERT_EQ(table.GetItemCount(), static_cast<int>(model.size())) << step;
        for (std::size_t r = 0; r < model.size(); ++r)
            for (int c = 0; c < kTrafficColumns; ++c)
                ASSERT_EQ(table.Text(static_cast<int>(r), c), model[r][static_cast<std::size_t>(c)])
                    << step;
    };
    for (int step = 0; step < 8000; ++step) {
        const unsigned op = rng() % 100;
        const int count = static_cast<int>(model.size());
        if (op < 40 || count == 0) {
            const int at = op % 3 == 0 && count ? static_cast<int>(rng() % count) : count;
            const std::string t = text(step);
            ASSERT_EQ(table.InsertItem(at, t.c_str(), nullptr), at);
            model.insert(model.begin() + at, {t});
        } else if (op < 60) {
            const int at = static_cast<int>(rng() % count);
            ASSERT_TRUE(table.DeleteItem(at));
            model.erase(model.begin() + at);
        } else if (op < 98) {
            const int at = static_cast<int>(rng() % count);
            const int column = static_cast<int>(rng() % kTrafficColumns);
            const std::string t = text(step);
            ASSERT_TRUE(table.SetItemText(at, column, t.c_str()));
            model[static_cast<std::size_t>(at)][static_cast<std::size_t>(column)] = t;
        } else if (op == 98) {
            for (std::size_t r = 0; r < model.size(); ++r)
                ASSERT_EQ(table.Rows()[r].text[kColProto], model[r][kColProto]) << step;
        } else {
            ASSERT_TRUE(table.DeleteAllItems());
            model.clear();
        }
        if (step % 250 == 0)
            same(step);
    }
    same(-1);
    EXPECT_FALSE(model.empty()); // the table is destroyed holding long texts
}

// A table that shows no column keeps only its rows' records: inserts,
// deletions and texts still keep the records in order, and every text is "".
TEST(TrafficTable, ATableThatShowsNoColumnKeepsItsRecordsInOrder) {
    CTrafficTable table;
    for (int c = 0; c < kTrafficColumns; ++c)
        table.HideColumn(c);
    std::vector<FLOW_RECORD*> model;
    auto fake = [](int n) { return reinterpret_cast<FLOW_RECORD*>(std::uintptr_t(n) * 8 + 8); };
    std::mt19937 rng(2);
    for (int step = 0; step < 6000; ++step) {
        const int count = static_cast<int>(model.size());
        if (rng() % 3 != 0 || count == 0) {
            const int at = rng() % 4 == 0 && count ? static_cast<int>(rng() % count) : count;
            ASSERT_EQ(table.InsertItem(at, "10.0.0.1", fake(step)), at);
            model.insert(model.begin() + at, fake(step));
            ASSERT_TRUE(table.SetItemText(at, kColTickBytes, "12"));
        } else {
            const int at = static_cast<int>(rng() % count);
            ASSERT_TRUE(table.DeleteItem(at));
            model.erase(model.begin() + at);
        }
    }
    ASSERT_EQ(table.GetItemCount(), static_cast<int>(model.size()));
    for (std::size_t r = 0; r < model.size(); ++r) {
        ASSERT_EQ(table.GetItemData(static_cast<int>(r)), model[r]);
        ASSERT_EQ(table.Rows().Data(r), model[r]);
        ASSERT_EQ(table.Text(static_cast<int>(r), kColSrcHost), "");
        ASSERT_EQ(table.Rows()[r].text[kColTickBytes], "");
    }
    EXPECT_EQ(table.Rows().Cells(0), nullptr);
}

} // namespace
