// The board-image builder's byte layout.
#include <gtest/gtest.h>

#include "sim/board/BoardImageBuilder.h"

using namespace ocq::sim;

// The blocks are added from the highest kind to the lowest, so the expected bytes prove that the
// builder sorts them. The mask 0x8000C appears little-endian as 0C 00 08 00, and the settings
// length is the sum of the three encoded blocks, 12 + 6 + 3 = 21.
TEST(BoardImageBuilderTest, RecordAndBlocksInFixedKindOrder) {
    BoardImageBuilder b;
    b.Add(2, 0, 1, 0x80000 | 0x8 | 0x4, 3, 0, {0x42})
        .WithBlock(0x80000, {0xEE})
        .WithBlock(0x8, {0xA1, 0xA2})
        .WithBlock(0x4, {}, {0, 0x77});
    std::vector<uint8_t> data = b.Data();
    const std::vector<uint8_t> expected = {
        16, 2, 0, 1, 0x0C, 0x00, 0x08, 0x00, 3, 0, 0, 0, 1, 0, 12 + 6 + 3, 0, // header
        0x42,                                                                   // body
        12, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                 // kind 0x4
        4, 0, 0, 2, 0xA1, 0xA2,                                                 // kind 0x8
        2, 1, 0xEE};                                                            // kind 0x80000
    EXPECT_EQ(data, expected);
}

TEST(BoardImageBuilderTest, ImagePlacesMarkerHeaderAndChecksum) {
    BoardImageBuilder b;
    b.Add(2, 0, 0, 0x8000, 0, 0, {0x10});
    // With 3 preamble bytes and the 5-byte marker the header starts at 8. That puts the low byte
    // of the data length at 12, the record count at 14 and the checksum at 15.
    std::vector<uint8_t> image = b.Image(3, 64, 0xFF);
    ASSERT_EQ(image.size(), 64u);
    EXPECT_EQ(std::string(image.begin() + 3, image.begin() + 8), "START");
    std::vector<uint8_t> data = b.Data();
    EXPECT_EQ(data.size(), 18u); // header, body, one pad byte for a type without blocks
    EXPECT_EQ(image[8], 8);
    EXPECT_EQ(image[12], data.size());
    EXPECT_EQ(image[14], 1);
    EXPECT_EQ(image[15], BoardImageBuilder::Checksum(data));
    EXPECT_EQ(image[0], 0xFF);
}

TEST(BoardImageBuilderTest, CrossbarBlockCarriesItsEntries) {
    BoardImageBuilder b;
    BoardComponent& c = b.Add(5, 0, 0, 0x20, 0, 1, {0x01});
    BoardSettingsBlock& x = c.Block(0x20);
    x.entries = {{1, 2, 3}, {4, 5, 6}};
    x.payload = {9};
    std::vector<uint8_t> area = EncodeSettingsArea(c);
    // The entry count 2 goes into header byte 1 and the payload length 1 into byte 3. The six
    // entry bytes are not counted in that length.
    EXPECT_EQ(area, (std::vector<uint8_t>{4, 2, 0, 1, 1, 2, 3, 4, 5, 6, 9}));
}
