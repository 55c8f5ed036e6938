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

// Ids 2n and 2n + 1 both carry key number n, as two rows of one key may.
const FLOW_KEY& KeyOfId(int id) {
    static const std::vector<FLOW_KEY> keys = [] {
        std::vector<FLOW_KEY> k;
        for (kv::DWORD n = 0; n < 3000; ++n)
            k.push_back(KeyNumber(n));
        return k;
    }();
    return keys[static_cast<std::size_t>(id / 2)];
}

std::size_t HashOf(kv::DWORD n) {
    return CFlowIndex::Hash(KeyNumber(n));
}

// Random inserts, erasures and hand-overs to a key's other id against a plain
// map. The load swings between almost empty and four fifths full, so probe
// runs wrap around the end of the table and erasures shift long runs back.
TEST(FlowIndex, AgreesWithAMapThroughInsertsErasuresAndHandOvers) {
    CFlowIndex index;
    std::map<kv::DWORD, int> model; // key number -> id
    std::mt19937 rng(7);
    constexpr kv::DWORD kKeys = 3000;
    for (int step = 0; step < 200000; ++step) {
        const kv::DWORD n = rng() % kKeys;
        const FLOW_KEY key = KeyNumber(n);
        const auto it = model.find(n);
        const int id = static_cast<int>(2 * n + rng() % 2);
        // Phases that mostly add and phases that mostly remove.
        const bool adding = (step / 20000) % 2 == 0;
        switch (rng() % 4) {
        case 0:
        case 1:
            if (adding) {
                // A present key keeps its earlier id.
                EXPECT_EQ(index.Insert(key, HashOf(n), id, KeyOfId), it == model.end());
                model.emplace(n, id);
            } else {
                index.Erase(HashOf(n), it == model.end() ? id : it->second);
                if (it != model.end())
                    model.erase(it);
            }
            break;
        case 2:
            // Erasing the key's other id leaves the key.
            if (it != model.end())
                index.Erase(HashOf(n), it->second ^ 1);
            break;
        default:
            // The key's first row goes and its second takes over.
            if (it != model.end()) {
                index.Erase(HashOf(n), it->second);
                EXPECT_TRUE(index.Insert(key, HashOf(n), it->second ^ 1, KeyOfId));
                it->second ^= 1;
            }
            break;
        }
        if (step % 5000 == 0 || step == 199999) {
            ASSERT_EQ(index.Size(), model.size()) << step;
            for (kv::DWORD k = 0; k < kKeys; ++k) {
                const auto m = model.find(k);
                const int want = m == model.end() ? -1 : m->second;
                ASSERT_EQ(index.Find(KeyNumber(k), HashOf(k), KeyOfId), want)
                    << "step " << step << " key " << k;
                if (want >= 0) {
                    ASSERT_EQ(index.Guess(HashOf(k)), want) << "step " << step << " key " << k;
                }
            }
        }
    }
    EXPECT_LE(index.Size() * 5, index.Capacity() * 4);
}

// Keys that differ in one field, and keys whose hashes are made equal so that
// every slot's tag matches: the keys themselves tell them apart, and erasing
// one leaves the others found.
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
    const auto keyOf = [&](int id) -> const FLOW_KEY& {
        return keys[static_cast<std::size_t>(id)];
    };
    for (const bool sameHash : {false, true}) {
        const auto hash = [&](std::size_t i) {
            return sameHash ? std::size_t{0x5EED} : CFlowIndex::Hash(keys[i]);
        };
        CFlowIndex index;
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_TRUE(index.Insert(keys[i], hash(i), static_cast<int>(i), keyOf));
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(index.Find(keys[i], hash(i), keyOf), static_cast<int>(i)) << sameHash;
        index.Erase(hash(0), 0);
        EXPECT_EQ(index.Find(base, hash(0), keyOf), -1);
        for (std::size_t i = 1; i < keys.size(); ++i)
            EXPECT_EQ(index.Find(keys[i], hash(i), keyOf), static_cast<int>(i)) << sameHash;
        index.Clear();
        EXPECT_EQ(index.Find(base, hash(0), keyOf), -1);
        EXPECT_EQ(index.Size(), 0u);
        EXPECT_TRUE(index.Insert(base, hash(0), 0, keyOf));
        EXPECT_EQ(index.Find(base, hash(0), keyOf), 0);
    }
}

} // namespace
