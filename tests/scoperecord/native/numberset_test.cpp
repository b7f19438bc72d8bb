// The number sets behind the readers' notes and the cache index, against
// std::set: through the switch to a bitmap and back to empty.
#include "duvadera/scoperecord/numberset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

using duvadera::scoperecord::impl::NumberSet;

namespace {

void ExpectSame(const NumberSet &s, const std::set<uint32_t> &want) {
    std::vector<uint32_t> numbers = s.Numbers();
    EXPECT_EQ(numbers, std::vector<uint32_t>(want.begin(), want.end()));
    EXPECT_EQ(s.Empty(), want.empty());
}

}  // namespace

// Random inserts and erases over ranges that keep the set sorted (sparse),
// let it turn dense, and grow a dense one past its last word.
TEST(NumberSet, MatchesStdSet) {
    struct Case {
        uint32_t range;
        int steps;
        int insert_percent;
    } cases[] = {{100000, 3000, 70}, {500, 5000, 60}, {4000, 20000, 55}, {200, 3000, 30}};
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        NumberSet s;
        std::set<uint32_t> want;
        for (int i = 0; i < c.steps; ++i) {
            uint32_t x = rng() % c.range;
            if (static_cast<int>(rng() % 100) < c.insert_percent) {
                s.Insert(x);
                want.insert(x);
            } else {
                s.Erase(x);
                want.erase(x);
            }
            uint32_t probe = rng() % (c.range + 64);
            ASSERT_EQ(s.Contains(probe), want.count(probe) == 1) << probe;
            if (i % 97 == 0) ExpectSame(s, want);
        }
        ExpectSame(s, want);
    }
}

TEST(NumberSet, DenseSetGrowsEmptiesAndClears) {
    NumberSet s;
    std::set<uint32_t> want;
    for (uint32_t x = 0; x < 200; ++x) {
        s.Insert(x);
        want.insert(x);
    }
    // Far past the bitmap's last word, and a number already held.
    s.Insert(70000);
    s.Insert(5);
    want.insert(70000);
    ExpectSame(s, want);
    EXPECT_FALSE(s.Contains(69999));
    EXPECT_FALSE(s.Contains(1u << 30));
    for (uint32_t x : std::vector<uint32_t>(want.begin(), want.end())) s.Erase(x);
    ExpectSame(s, {});
    // Empty again, it starts over as a sorted vector.
    s.Insert(3);
    s.Insert(1);
    ExpectSame(s, {1, 3});
    s.Clear();
    ExpectSame(s, {});
    s.Erase(1);
    EXPECT_FALSE(s.Contains(1));
}
