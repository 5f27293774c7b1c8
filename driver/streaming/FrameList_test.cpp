// The frame list as its users see it: oldest first through appends and
// removals that wrap round its storage, and a storage swap that keeps the
// order.
#include "driver/streaming/FrameList.h"

#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace ocq::streaming_test {
namespace {

PortFrameRecord Numbered(ULONG n) {
    PortFrameRecord record{};
    record.mapNumber = n;
    return record;
}

class FrameListTest : public frame_test::PoolCheckedTest {};

TEST_F(FrameListTest, RecordsComeOutOldestFirstWhileTheListWrapsAndGrows) {
    CFrameList list;
    ASSERT_EQ(RES_OK, list.Reserve(4));
    std::deque<ULONG> expected;
    ULONG next = 0;
    // Appends and removals in steps that carry the oldest record round the
    // storage several times, a swap to larger storage half-way.
    const int steps[] = {+3, -2, +3, -1, -3, +4, -2, +1, 0, +5, -6, +2};
    for (int step : steps) {
        if (step == 0) {
            PortFrameRecord* storage = CFrameList::AllocateStorage(8);
            ULONG capacity = 8;
            list.SwapStorage(&storage, &capacity);
            EXPECT_EQ(4u, capacity) << "the old storage comes back";
            CFrameList::FreeStorage(storage);
            continue;
        }
        for (int i = 0; i < step; ++i) {
            ASSERT_TRUE(list.Append(Numbered(next)));
            expected.push_back(next++);
        }
        for (int i = 0; i < -step; ++i) {
            PortFrameRecord out{};
            ASSERT_TRUE(list.RemoveFirst(&out));
            EXPECT_EQ(expected.front(), out.mapNumber);
            expected.pop_front();
        }
        ASSERT_EQ(expected.size(), list.Count());
        for (ULONG i = 0; i < list.Count(); ++i) EXPECT_EQ(expected[i], list.At(i).mapNumber) << "place " << i;
    }
    while (list.Count() < list.Capacity()) ASSERT_TRUE(list.Append(Numbered(next++)));
    EXPECT_FALSE(list.Append(Numbered(next))) << "a full list refuses";
    list.Clear();
    EXPECT_FALSE(list.RemoveFirst(nullptr));
}

} // namespace
} // namespace ocq::streaming_test
