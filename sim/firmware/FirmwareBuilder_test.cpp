/*
 * Checks that the builder's images have the expected sizes and contents, and that the checking
 * functions accept them and refuse altered ones. The first test builds images and passes them back
 * through EepromProgram and ProgramVersion; the second damages one aspect at a time, so that each
 * refusal has a single cause. The sizes are written as literals, so a change to a firmware's
 * constants shows up here.
 */
#include "sim/firmware/FirmwareBuilder.h"

#include <gtest/gtest.h>

namespace ocq::sim::firmware {
namespace {

TEST(FirmwareBuilderTest, BuildsTheImagesOfBothChipsInBothForms) {
    const std::vector<DriverImage> images = DriverImages();
    // Fatal on a mismatch, because the lines below index up to images[8].
    ASSERT_EQ(9u, images.size());
    EXPECT_EQ("RQD4080_DSP_IMAGE", images[0].name);
    EXPECT_EQ(25099u, images[0].bytes.size());
    EXPECT_EQ(25102u, images[1].bytes.size());
    EXPECT_EQ(24602u, images[2].bytes.size());
    EXPECT_EQ(24605u, images[3].bytes.size());
    EXPECT_EQ("MICROCODE_DEMOD_IMAGE", images[4].name);
    EXPECT_EQ(std::optional<uint8_t>(1), ProgramVersion(images[4].bytes, kMicrocodeDemodFirmware.magic));
    EXPECT_EQ(3678u, images[4].bytes.size());
    // Compares names as well as bytes, through DriverImage's defaulted operator==.
    EXPECT_EQ(images, DriverImages());   // the same bytes every time
    // The satellite demodulators' images: each ends with the 8-bit sum of
    // the bytes before it.
    EXPECT_EQ("SAT_DEMOD_A_FIRMWARE", images[7].name);
    EXPECT_EQ(54487u, images[7].bytes.size());
    EXPECT_EQ(39883u, images[8].bytes.size());
    for (const DriverImage* image : {&images[7], &images[8]}) {
        const std::span<const uint8_t> body = std::span(image->bytes).first(image->bytes.size() - 1);
        EXPECT_EQ(Sum8(body), image->bytes.back()) << image->name;
    }

    for (const DspFirmware* chip : {&kRqd4080Firmware, &kRqd4060Firmware}) {
        const std::vector<uint8_t> program = DspProgram(*chip);
        EXPECT_EQ(std::optional<uint8_t>(chip->version), ProgramVersion(program, chip->magic));
        const std::vector<uint8_t> eeprom = EepromImage(*chip);
        ASSERT_EQ(program.size() + 3, eeprom.size());
        // For 25,099 bytes the header is B0 62 0B, for 24,602 bytes B0 60 1A.
        EXPECT_EQ(std::vector<uint8_t>({0xB0, (uint8_t)(program.size() >> 8), (uint8_t)program.size()}),
                  std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 3));
        const auto inside = EepromProgram(eeprom);
        // Has to stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(inside);
        EXPECT_EQ(program, std::vector<uint8_t>(inside->begin(), inside->end()));
        // An older program: the same body, its own version and checksum.
        const std::vector<uint8_t> older = DspProgram(*chip, chip->version - 1);
        EXPECT_EQ(std::optional<uint8_t>(chip->version - 1), ProgramVersion(older, chip->magic));
        // The range leaves out the version byte and the checksum, the two places where the
        // programs may differ.
        EXPECT_TRUE(std::equal(program.begin() + kBodyOffset, program.end() - kCrcSize,
                               older.begin() + kBodyOffset));
    }
}

TEST(FirmwareBuilderTest, TheChipsCheckRefusesDamagedAndForeignPrograms) {
    const std::vector<uint8_t> program = DspProgram(kRqd4080Firmware);
    const Magic& magic = kRqd4080Firmware.magic;
    // Offset 100 lies in the body, and a CRC-32 detects any change confined to one byte.
    EXPECT_FALSE(ProgramVersion(FlipByte(program, 100), magic));
    // This hits the third byte of the stored checksum, so the covered bytes are intact but the
    // comparison fails.
    EXPECT_FALSE(ProgramVersion(FlipByte(program, program.size() - 2), magic));
    // With the end cut, the last four bytes now start with the final body byte, so a wrong value
    // is read as the checksum.
    EXPECT_FALSE(ProgramVersion(CutShort(program, 1), magic));
    // Five bytes hold magic and version but fall below kMinProgramSize.
    EXPECT_FALSE(ProgramVersion(std::vector<uint8_t>(program.begin(), program.begin() + 5), magic));
    // The checksum is right here; only the magic differs.
    EXPECT_FALSE(ProgramVersion(program, kRqd4060Firmware.magic));

    const std::vector<uint8_t> eeprom = EepromImage(kRqd4080Firmware);
    EXPECT_FALSE(EepromProgram(FlipByte(eeprom, 0)));
    EXPECT_FALSE(EepromProgram(CutShort(eeprom, 1)));            // shorter than announced
    // The mark is right, but two bytes cannot hold the three-byte header.
    EXPECT_FALSE(EepromProgram(std::vector<uint8_t>(2, 0xB0)));
    std::vector<uint8_t> larger = eeprom;                        // an EEPROM larger than its image
    // Pads the 25,102-byte image to 32,768 bytes; the length in the header must still decide where
    // the program ends.
    larger.resize(0x8000, 0xFF);
    ASSERT_TRUE(EepromProgram(larger));
    EXPECT_EQ(program.size(), EepromProgram(larger)->size());
    // The standard check value of CRC-32 for the digits 1 to 9, which ties the routine to the
    // published algorithm and not just to itself.
    EXPECT_EQ(0xCBF43926u, Crc32(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

} // namespace
} // namespace ocq::sim::firmware
