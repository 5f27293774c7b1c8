// The transaction log keeps the newest entries in order and counts those it
// dropped, however often it went round.
#include "sim/core/TransactionLog.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ocq::sim {
namespace {

std::vector<int> Range(int first, int last) {
    std::vector<int> values(size_t(last - first + 1));
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(TransactionLogTest, KeepsTheNewestEntriesOldestFirst) {
    struct Case {
        size_t capacity;
        int appended;
        std::vector<int> kept;
        uint64_t dropped;
    };
    const Case cases[] = {
        {3, 2, {1, 2}, 0},         // not full
        {3, 3, {1, 2, 3}, 0},      // just full
        {3, 4, {2, 3, 4}, 1},      // one dropped
        {3, 8, {6, 7, 8}, 5},      // round more than once, mid-ring
        {3, 9, {7, 8, 9}, 6},      // round to the start again
        {1, 5, {5}, 4},            // a log of one
        {0, 100, Range(1, 100), 0} // unbounded
    };
    for (const Case& c : cases) {
        TransactionLog<int> log(c.capacity);
        for (int v = 1; v <= c.appended; ++v) log.Append(v);
        EXPECT_EQ(c.kept, log.Entries()) << c.capacity << " " << c.appended;
        EXPECT_EQ(c.kept.size(), log.Size()) << c.capacity << " " << c.appended;
        EXPECT_EQ(c.dropped, log.Dropped()) << c.capacity << " " << c.appended;
    }
}

TEST(TransactionLogTest, ClearStartsAfreshAndADisabledLogRecordsNothing) {
    TransactionLog<int> log(3);
    for (int v = 1; v <= 5; ++v) log.Append(v);
    log.Clear();
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(0u, log.Dropped());
    for (int v = 10; v <= 13; ++v) log.Append(v);
    EXPECT_EQ((std::vector<int>{11, 12, 13}), log.Entries());
    log.SetEnabled(false);
    log.Append(14);
    EXPECT_EQ((std::vector<int>{11, 12, 13}), log.Entries());
    EXPECT_EQ(1u, log.Dropped());
}

} // namespace
} // namespace ocq::sim
