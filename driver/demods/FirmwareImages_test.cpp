/*
 * Tests that the built-in firmware images match the builder's output and that the image check
 * refuses damaged ones. Each case points a table entry at a test buffer, runs the check on that id
 * and compares the result. The damage is chosen to reach different checks: size, header, magic,
 * block layout and checksum. The image table is global, so the fixture restores it after each
 * test.
 */
#include "driver/demods/FirmwareImages.h"

#include "driver/demods/FirmwareImageData.h"
#include "sim/firmware/FirmwareBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fw = ocq::sim::firmware;

class FirmwareImagesTest : public ::testing::Test {
protected:
    // Entries still point at the test's own buffers, which are gone by now; without this a later
    // test would read freed memory.
    void TearDown() override { Firmware_RestoreImages(); }
    // The entry keeps pointing at the image after the call, until it is set again or restored.
    RESULT CheckAs(ULONG id, const Bytes& image) {
        EXPECT_EQ(RES_OK, Firmware_SetImage(id, image.data(), (ULONG)image.size()));
        return Firmware_CheckImage(id);
    }
};

TEST_F(FirmwareImagesTest, TheDriverCarriesTheBuildersImages) {
    // The order must match that of fw::DriverImages(), because both lists are compared by the same
    // index.
    const ULONG ids[] = {FIRMWARE_RQD4080_DSP, FIRMWARE_RQD4080_EEPROM, FIRMWARE_RQD4060_DSP,
                         FIRMWARE_RQD4060_EEPROM, FIRMWARE_MICROCODE_DEMOD, FIRMWARE_TRVX_LIST_A,
                         FIRMWARE_TRVX_LIST_B, FIRMWARE_SAT_DEMOD_A, FIRMWARE_SAT_DEMOD_B};
    static_assert(std::size(ids) == FIRMWARE_IMAGE_COUNT);
    const std::vector<fw::DriverImage> built = fw::DriverImages();
    ASSERT_EQ(FIRMWARE_IMAGE_COUNT, built.size());
    for (ULONG i = 0; i < FIRMWARE_IMAGE_COUNT; ++i) {
        const FirmwareImage* image = Firmware_GetImage(ids[i]);
        ASSERT_NE(nullptr, image);
        EXPECT_EQ(built[i].bytes, Bytes(image->Data, image->Data + image->Size)) << built[i].name;
        EXPECT_EQ(RES_OK, Firmware_CheckImage(ids[i])) << built[i].name;
    }
    // The sizes are written out as numbers, so a change to a size constant shows up here.
    EXPECT_EQ(25099u, Firmware_GetImage(FIRMWARE_RQD4080_DSP)->Size);
    EXPECT_EQ(25102u, Firmware_GetImage(FIRMWARE_RQD4080_EEPROM)->Size);
    EXPECT_EQ(24602u, Firmware_GetImage(FIRMWARE_RQD4060_DSP)->Size);
    EXPECT_EQ(24605u, Firmware_GetImage(FIRMWARE_RQD4060_EEPROM)->Size);
    EXPECT_EQ(3678u, Firmware_GetImage(FIRMWARE_MICROCODE_DEMOD)->Size);
    EXPECT_EQ(54487u, Firmware_GetImage(FIRMWARE_SAT_DEMOD_A)->Size);
    EXPECT_EQ(39883u, Firmware_GetImage(FIRMWARE_SAT_DEMOD_B)->Size);
    // The version byte follows the 4-byte magic: offset 4 in a program, offset 3 + 4 = 7 in an
    // EEPROM image.
    EXPECT_EQ(80, RQD4080_DSP_IMAGE[FIRMWARE_VERSION_OFFSET]);
    EXPECT_EQ(41, RQD4060_EEPROM_IMAGE[FIRMWARE_EEPROM_HEADER_SIZE + FIRMWARE_VERSION_OFFSET]);
    // The count, 9, is the first id beyond the table, so it tests the range check at its edge.
    EXPECT_EQ(nullptr, Firmware_GetImage(FIRMWARE_IMAGE_COUNT));
    EXPECT_EQ(RES_NO_IMAGE, Firmware_CheckImage(FIRMWARE_IMAGE_COUNT));
    EXPECT_EQ(RES_INVALID_ARG, Firmware_SetImage(FIRMWARE_IMAGE_COUNT, nullptr, 0));
}

TEST_F(FirmwareImagesTest, OnlyAWholeImageOfItsChipPasses) {
    const Bytes eeprom = fw::EepromImage(fw::kRqd4080Firmware);
    const Bytes program = fw::DspProgram(fw::kRqd4060Firmware);
    const Bytes summed = fw::SumImage(fw::kSatDemodAFirmware);
    // This program description is the RQD4080's in everything but the magic.
    fw::DspFirmware otherMagic = fw::kRqd4080Firmware;
    otherMagic.magic = fw::kRqd4060Firmware.magic;
    Bytes wrongLength = eeprom;
    // Changes the low length byte from 0x0B to 0x0A, so the header claims 25098 bytes instead of
    // 25099. The checksum does not cover the boot header, so only the length comparison can refuse
    // this image.
    wrongLength[2] ^= 1;
    // Cutting 3 bytes off the EEPROM image leaves 25099, exactly the size of the plain program.
    // The size check lets it through, and the boot mark where the magic belongs gets it refused.
    // The sum-checked form has no magic, so other contents of the right size and sum pass.
    struct {
        const char* what;
        ULONG id;
        Bytes image;
        RESULT expected;
    } cases[] = {
        {"an older version", FIRMWARE_RQD4080_EEPROM, fw::EepromImage(fw::kRqd4080Firmware, 79), RES_OK},
        {"cut short", FIRMWARE_RQD4080_EEPROM, fw::CutShort(eeprom, 1), RES_NO_IMAGE},
        {"a byte too many", FIRMWARE_RQD4060_DSP, [&] { Bytes b = program; b.push_back(0); return b; }(),
         RES_NO_IMAGE},
        {"a flipped body byte", FIRMWARE_RQD4080_EEPROM, fw::FlipByte(eeprom, 12345), RES_NO_IMAGE},
        {"a flipped checksum byte", FIRMWARE_RQD4060_DSP, fw::FlipByte(program, program.size() - 1),
         RES_NO_IMAGE},
        {"no boot mark", FIRMWARE_RQD4080_EEPROM, fw::FlipByte(eeprom, 0), RES_NO_IMAGE},
        {"a wrong length in the header", FIRMWARE_RQD4080_EEPROM, wrongLength, RES_NO_IMAGE},
        {"another chip's magic", FIRMWARE_RQD4080_EEPROM, fw::EepromImage(otherMagic), RES_NO_IMAGE},
        {"a program where an EEPROM image belongs", FIRMWARE_RQD4080_DSP,
         fw::CutShort(eeprom, 3), RES_NO_IMAGE},
        {"another sum-checked image of the size", FIRMWARE_SAT_DEMOD_B, fw::SumImage(39883, 7), RES_OK},
        {"a sum-checked image with its last byte changed", FIRMWARE_SAT_DEMOD_A,
         fw::FlipByte(summed, summed.size() - 1), RES_NO_IMAGE},
        {"a sum-checked image with a body byte changed", FIRMWARE_SAT_DEMOD_A, fw::FlipByte(summed, 100),
         RES_NO_IMAGE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, CheckAs(c.id, c.image)) << c.what;
    // The size is right and only the data pointer is null, so the check must refuse the entry
    // before reading from it.
    EXPECT_EQ(RES_OK, Firmware_SetImage(FIRMWARE_RQD4080_DSP, nullptr, 25099));
    EXPECT_EQ(RES_NO_IMAGE, Firmware_CheckImage(FIRMWARE_RQD4080_DSP));
}

TEST_F(FirmwareImagesTest, ABlockListPassesOnlyWithBlocksThatEndAtItsChecksum) {
    using Words = std::vector<uint32_t>;
    const Words list = fw::TrvxListWords(fw::TrvxList::A);
    // Each case damages the layout and then puts a matching checksum back,
    // so that only the layout check can refuse it.
    auto relisted = [](Words words, auto change) {
        // The checksum has to be recomputed after the change, since it covers the changed words.
        change(words);
        fw::PutWordListCrc(words);
        return fw::WordBytes(words);
    };
    // The first block takes two header words and list[0] data words, so this is the index of the
    // second block's count.
    const size_t second = 2 + list[0];
    // A count of 0xFFFFFFFF added to a 32-bit position would wrap to one word before it, which is
    // why the check compares it with the words left. The flipped and shortened lists keep their
    // old checksum: the flip fails on the checksum, the missing word already on the size.
    struct {
        const char* what;
        Bytes image;
        RESULT expected;
    } cases[] = {
        {"the builder's list", fw::WordBytes(list), RES_OK},
        {"a flipped data word", fw::FlipByte(fw::WordBytes(list), 40), RES_NO_IMAGE},
        {"a block running past the checksum", relisted(list, [&](Words& w) { w[second] += 1; }), RES_NO_IMAGE},
        {"a count that would wrap", relisted(list, [&](Words& w) { w[second] = 0xFFFFFFFF; }), RES_NO_IMAGE},
        {"a word left over before the checksum", relisted(list, [&](Words& w) { w[second] -= 1; }), RES_NO_IMAGE},
        {"a word short", fw::CutShort(fw::WordBytes(list), 4), RES_NO_IMAGE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, CheckAs(FIRMWARE_TRVX_LIST_A, c.image)) << c.what;
}

TEST(FirmwareChecksumTest, TheKernelsChecksumIsTheBuilders) {
    const Bytes program = fw::DspProgram(fw::kRqd4060Firmware);
    // The generator and the driver must agree on the starting value and the CRC variant, or intact
    // images would be refused.
    EXPECT_EQ(fw::Crc32(program), RtlComputeCrc32(0, program.data(), (ULONG)program.size()));
}

} // namespace
