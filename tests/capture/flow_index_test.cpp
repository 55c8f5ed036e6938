#include "capture/flow_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

FLOW_KEY KeyNumber(kv::DWORD n) {
    // Neighbouring numbers differ in one field or another, as real flows do.
    return FLOW_KEY{0x0A000000u + n / 7, 0x0A010000u + n % 5, static_cast<kv::WORD>(n % 11),
                    static_cast<kv::WORD>(80 + n % 3), static_cast<kv::BYTE>(n % 2 ? 6 : 17)};
}

// Random inserts, moves and erasures against a plain map. The load swings
// between almost empty and three quarters full, so probe runs wrap around the
// end of the table and erasures shift long runs back.
TEST(FlowIndex, AgreesWithAMapThroughInsertsMovesAndErasures) {
    CFlowIndex index;
    std::map<kv::DWORD, int> model; // key number -> row
    std::mt19937 rng(7);
    constexpr kv::DWORD kKeys = 3000;
    for (int step = 0; step < 200000; ++step) {
        const kv::DWORD n = rng() % kKeys;
        const FLOW_KEY key = KeyNumber(n);
        const auto it = model.find(n);
        const int row = static_cast<int>(rng() % 100000);
        // Phases that mostly add and phases that mostly remove.
        const bool adding = (step / 20000) % 2 == 0;
        switch (rng() % 4) {
        case 0:
        case 1:
            if (adding) {
                EXPECT_EQ(index.Insert(key, row), it == model.end());
                model.emplace(n, row);
            } else {
                index.Erase(key, it == model.end() ? row : it->second);
                if (it != model.end())
                    model.erase(it);
            }
            break;
        case 2:
            // Erasing with another row than the key's leaves it.
            if (it != model.end())
                index.Erase(key, it->second + 1);
            break;
        default:
            if (it != model.end()) {
                index.Move(key, it->second, row);
                it->second = row;
            }
            break;
        }
        if (step % 5000 == 0 || step == 199999) {
            ASSERT_EQ(index.Size(), model.size()) << step;
            for (kv::DWORD k = 0; k < kKeys; ++k) {
                const auto m = model.find(k);
                ASSERT_EQ(index.Find(KeyNumber(k)), m == model.end() ? -1 : m->second)
                    << "step " << step << " key " << k;
            }
        }
    }
    EXPECT_LE(index.Size() * 4, index.Capacity() * 3);
}

TEST(FlowIndex, KeysDifferingInOneFieldAreDistinct) {
    const FLOW_KEY base{1, 2, 3, 4, 6};
    std::vector<FLOW_KEY> keys{base};
    for (int field = 0; field < 5; ++field) {
        FLOW_KEY k = base;
        switch (field) {
        case 0:
            k.dwSrcAddr = 2;
            break;
        case 1:
            k.dwDestAddr = 1;
            break;
        case 2:
            k.wSrcPort = 4;
            break;
        case 3:
            k.wDestPort = 3;
            break;
        default:
            k.bProto = 17;
            break;
        }
        keys.push_back(k);
    }
    CFlowIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(index.Insert(keys[i], static_cast<int>(i)));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(index.Find(keys[i]), static_cast<int>(i));
    index.Clear();
    EXPECT_EQ(index.Find(base), -1);
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_TRUE(index.Insert(base, 9));
    EXPECT_EQ(index.Find(base), 9);
}

} // namespace
