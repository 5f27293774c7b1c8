// A chip output wired to two bridge inputs: both branches get the source's
// bytes in order at its rate; a branch that does not read keeps a bounded
// backlog of whole packets; nothing arrives while the source sends nothing.
#include "sim/source/StreamTee.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::sim {
namespace {

// Counts bytes up (mod 256) while it sends.
class CountingSource : public StreamFeed {
public:
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override {
        if (!sending) return false;
        for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(next++));
        return true;
    }
    uint64_t BitRate() const override { return sending ? 1'000'000 : 0; }
    bool sending = true;
    uint64_t next = 0;
};

bool Counts(const std::vector<uint8_t>& bytes, uint64_t from) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != static_cast<uint8_t>(from + i)) return false;
    return true;
}

TEST(StreamTeeTest, BothBranchesGetEveryByteInOrder) {
    CountingSource source;
    StreamTee tee(source);
    std::vector<uint8_t> a, b;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(tee.Branch(0).Produce(188 * 3, a));
        ASSERT_TRUE(tee.Branch(1).Produce(188 * 2, b));
    }
    ASSERT_TRUE(tee.Branch(1).Produce(188 * 5, b));
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(Counts(a, 0) && Counts(b, 0));
    EXPECT_EQ(source.BitRate(), tee.Branch(1).BitRate());
    EXPECT_EQ(188u * 15, source.next) << "the source sends each byte once";
}

TEST(StreamTeeTest, AnIdleBranchKeepsABoundedBacklogOfWholePacketsAndNothingArrivesWithoutTheSource) {
    CountingSource source;
    StreamTee tee(source);
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(tee.Branch(0).Produce(StreamTee::kBacklogBytes * 3, a));
    ASSERT_TRUE(tee.Branch(1).Produce(188, b));
    const uint64_t first = source.next - StreamTee::kBacklogBytes;
    EXPECT_EQ(0u, first % 188) << "the backlog starts on a packet";
    EXPECT_TRUE(Counts(b, first));

    source.sending = false;
    EXPECT_EQ(0u, tee.Branch(0).BitRate());
    b.clear();
    EXPECT_TRUE(tee.Branch(1).Produce(188, b)) << "the backlog still drains";
    a.clear();
    EXPECT_FALSE(tee.Branch(0).Produce(188, a));
    EXPECT_TRUE(a.empty());
}

} // namespace
} // namespace ocq::sim
