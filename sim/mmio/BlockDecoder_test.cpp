/*
 * Checks how a 64 KB window passes accesses to a block mapped at 0x3000. The fixture gives that
 * block a single register, and the tests look at the values read, the block's own log and the
 * decoder's log of unmapped accesses.
 */
#include "sim/mmio/BlockDecoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/mmio/RegisterMapBlock.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {
namespace {

class BlockDecoderTest : public ::testing::Test {
protected:
    BlockDecoderTest() {
        // The register at 0x010 in the block appears at 0x3010 in the window.
        block_.Add<StorageRegister>(0x010, 0x11223344);
        decoder_.Map(0x3000, block_);
    }

    // Declared before the decoder, so it is destroyed after the decoder that holds a pointer to
    // it.
    RegisterMapBlock block_{"test block"};
    BlockDecoder decoder_{0x10000};
};

TEST_F(BlockDecoderTest, BlockSeesOffsetsInsideItself) {
    decoder_.Write(0x3010, AccessWidth::Dword, 0xCAFEF00D);
    EXPECT_EQ(decoder_.Read(0x3010, AccessWidth::Dword), 0xCAFEF00Du);
    EXPECT_EQ(block_.Log().Entries(),
              (std::vector<MmioAccess>{MmioWrite(0x010, 0xCAFEF00D), MmioRead(0x010, 0xCAFEF00D)}));
}

TEST_F(BlockDecoderTest, NarrowAccessesUseByteLanes) {
    struct Case {
        uint64_t offset;
        AccessWidth width;
        uint32_t read;
    };
    // The lowest address holds the lowest byte of 0x11223344: 0x3010 reads 0x44, 0x3013 reads
    // 0x11, and the word at 0x3012 is the upper half.
    for (const Case& c : {Case{0x3010, AccessWidth::Byte, 0x44}, Case{0x3013, AccessWidth::Byte, 0x11},
                          Case{0x3012, AccessWidth::Word, 0x1122}}) {
        EXPECT_EQ(decoder_.Read(c.offset, c.width), c.read);
    }
    // The byte replaces 0x33, giving 0x1122AB44, and the word then replaces the upper half, giving
    // 0xBEEFAB44.
    decoder_.Write(0x3011, AccessWidth::Byte, 0xAB);
    decoder_.Write(0x3012, AccessWidth::Word, 0xBEEF);
    EXPECT_EQ(block_.Reg(0x010).Value(), 0xBEEFAB44u);
}

TEST_F(BlockDecoderTest, UnmappedOffsetsReadZeroAndDropWrites) {
    const std::vector<uint64_t> unmapped = {0x0000, 0x2FFC, 0x4000, 0xFFFC, 0x3014 /* hole in the block */};
    for (uint64_t offset : unmapped) {
        decoder_.Write(offset, AccessWidth::Dword, 0xFFFFFFFF);
        EXPECT_EQ(decoder_.Read(offset, AccessWidth::Dword), 0u) << std::hex << offset;
    }
    EXPECT_EQ(block_.Reg(0x010).Value(), 0x11223344u);
    // Four offsets have no block and log a write and a read each, 4 * 2 = 8.
    EXPECT_EQ(decoder_.UnmappedLog().Size(), 8u); // the hole is inside a mapped block
    EXPECT_EQ(decoder_.Read(0x10000, AccessWidth::Dword), 0u); // beyond the window
}

// The three bases fail for different reasons: 0x3000 is taken, 0x3800 is not 4 KB aligned, and
// 0x10000 is the first address past the window.
TEST_F(BlockDecoderTest, MapRefusesMisalignedAndTakenBases) {
    RegisterMapBlock other("other");
    EXPECT_THROW(decoder_.Map(0x3000, other), std::invalid_argument);
    EXPECT_THROW(decoder_.Map(0x3800, other), std::invalid_argument);
    EXPECT_THROW(decoder_.Map(0x10000, other), std::invalid_argument);
}

} // namespace
} // namespace ocq::sim
