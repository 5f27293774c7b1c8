// The kind of store the physical address space's fills use: chosen by the
// time each kind took, the other kind tried now and then, and every fill
// writing the same bytes whichever kind it uses.
#include "platform/internal/FillStoreChoice.h"

#include "platform/device/PhysicalMemory.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace ocq::platform;
using phys::FillStoreChoice;

namespace {

constexpr size_t kLarge = FillStoreChoice::kTimedBytes;
constexpr unsigned kEvery = FillStoreChoice::kTryOtherEvery;

// Runs `fills` large fills, the cached ones taking cachedNs and the streaming
// ones streamingNs each; returns how many used streaming stores.
unsigned RunFills(FillStoreChoice& choice, unsigned fills, uint64_t cachedNs, uint64_t streamingNs) {
    unsigned streamed = 0;
    for (unsigned i = 0; i < fills; ++i) {
        bool timed = false;
        const bool streaming = choice.Pick(kLarge, &timed);
        EXPECT_TRUE(timed);
        streamed += streaming;
        choice.Timed(streaming, streaming ? streamingNs : cachedNs, kLarge);
    }
    return streamed;
}

TEST(FillStoreChoice, KeepsTheFasterKindTryingTheOtherOnEverySixteenthLargeFill) {
    struct Case {
        const char* name;
        uint64_t cachedNs, streamingNs;
        bool keepsStreaming;
    };
    const Case cases[] = {
        {"streaming faster", 2000, 1000, true},
        {"cached faster", 1000, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillStoreChoice choice;
        EXPECT_FALSE(choice.Streaming()) << "cached until the other kind was timed";
        // One fill in kEvery uses the other kind, whichever is kept.
        const unsigned streamed = RunFills(choice, 4 * kEvery, c.cachedNs, c.streamingNs);
        EXPECT_EQ(c.keepsStreaming, choice.Streaming());
        // Streaming kept: cached for the first kEvery - 1, then one in kEvery.
        EXPECT_EQ(c.keepsStreaming ? 3 * kEvery - 2 : 4u, streamed);
    }

    // The kind kept slows down past the other: the choice turns to the other.
    FillStoreChoice choice;
    RunFills(choice, 2 * kEvery, 2000, 1000);
    ASSERT_TRUE(choice.Streaming());
    RunFills(choice, 3 * kEvery, 2000, 8000);
    EXPECT_FALSE(choice.Streaming());

    // Small fills are not timed and take the kind kept.
    bool timed = true;
    EXPECT_FALSE(choice.Pick(kLarge - 1, &timed));
    EXPECT_FALSE(timed);
}

// Whichever kind of store a fill uses, every byte lands: as many large fills
// as take both kinds, each with other bytes, each checked in full.
TEST(FillStoreChoice, EveryLargeFillWritesItsBytesWhicheverStoresItUses) {
    constexpr size_t kPages = kLarge / PAGE_SIZE + 1;
    std::vector<uint8_t> host((kPages + 1) * PAGE_SIZE);
    uint8_t* pages = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(host.data()) + PAGE_SIZE - 1) &
                                                ~uintptr_t(PAGE_SIZE - 1));
    const uint64_t first = phys::MapContiguous(phys::Region::Below4G, pages, kPages);
    ASSERT_NE(0u, first);
    // The pages' parts of 1000-byte lines from byte 3 of the first page on,
    // as a frame's lines are handed over: uneven lengths and alignments.
    std::vector<PhysPiece> pieces;
    const size_t bytes = kPages * PAGE_SIZE - 3;
    for (size_t at = 0; at < bytes;) {
        const size_t inPage = PAGE_SIZE - (at + 3) % PAGE_SIZE, inLine = 1000 - at % 1000;
        const size_t n = std::min({inPage, inLine, bytes - at});
        pieces.push_back({(first << PAGE_SHIFT) + 3 + at, at, static_cast<uint32_t>(n)});
        at += n;
    }
    struct Round {
        uint8_t seed;
    } round{};
    const PhysFillPiece fill = [](void* context, void* out, size_t offset, size_t n) {
        std::vector<uint8_t> line(n);
        for (size_t i = 0; i < n; ++i) line[i] = static_cast<uint8_t>((offset + i) * 7 + static_cast<Round*>(context)->seed);
        PhysFillCopy(out, line.data(), n);
    };
    for (unsigned r = 0; r < 2 * kEvery; ++r) {
        round.seed = static_cast<uint8_t>(r * 13 + 1);
        ASSERT_EQ(0u, PhysFillPieces(pieces.data(), pieces.size(), fill, &round));
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i) wrong += pages[3 + i] != static_cast<uint8_t>(i * 7 + round.seed);
        ASSERT_EQ(0u, wrong) << "fill " << r;
    }
    phys::Unmap(first, kPages);
}

} // namespace
