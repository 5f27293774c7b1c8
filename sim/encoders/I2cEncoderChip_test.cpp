#include "sim/encoders/I2cEncoderChip.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kEncoderChipAddress = 0x40;

// The output format of register 0xB0 must agree with the registers that
// switch the picture (0x70) and the sound (0x90) off: a start that
// contradicts them is refused with the error bit and encodes nothing.
TEST(I2cEncoderChipTest, AStartWhoseOutputRegistersDisagreeIsRefused) {
    struct Case {
        uint8_t format, audioOnly, videoOnly;
        bool starts;
    };
    const Case cases[] = {
        {1, 1, 0, true},  // audio stream, no picture coded
        {0, 0, 1, true},  // video stream, no sound coded
        {4, 0, 0, true},  // program stream
        {5, 0, 0, true},  // transport stream
        {1, 0, 1, false}, // audio stream with the sound switched off
        {0, 1, 0, false}, // video stream with the picture switched off
        {1, 0, 0, false}, // audio stream that still codes the picture
        {4, 1, 0, false}, // program stream without its picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << (int)c.format);
        I2cEncoderChip chip;
        chip.SetCommandTimeNs(0);
        I2cBus bus;
        bus.Attach(kEncoderChipAddress, chip);
        auto write = [&](std::vector<uint8_t> bytes) { ASSERT_EQ(I2cResult::Ok, bus.Write(kEncoderChipAddress, bytes)); };
        write({0x70, c.audioOnly});
        write({0x90, c.videoOnly});
        write({0xB0, c.format});
        write({0xB1, 0x1B, 0x58});
        write({0x02});
        EXPECT_EQ(c.starts, chip.Encoding());
        const uint8_t reg = 0x12;
        uint8_t word[2] = {};
        ASSERT_EQ(I2cResult::Ok, bus.WriteRead(kEncoderChipAddress, {&reg, 1}, word));
        EXPECT_EQ(!c.starts, (word[0] & 0x04) != 0);
        // The next command clears the refusal.
        write({0x00});
        ASSERT_EQ(I2cResult::Ok, bus.WriteRead(kEncoderChipAddress, {&reg, 1}, word));
        EXPECT_EQ(0, word[0] & 0x04);
    }
}

// The chip checks every register write against its map: an unknown
// register, a wrong length or a setting out of its range is refused (the
// register keeps its value, the error bit rises) until a write it takes.
TEST(I2cEncoderChipTest, RegisterWritesOutsideTheMapAreRefused) {
    struct Case {
        std::vector<uint8_t> write;
        bool taken;
    };
    const Case cases[] = {
        {{0xB0, 5}, true},        {{0xB0, 2}, false},       {{0xB0, 1, 0}, false},
        {{0x72, 2, 13}, true},    {{0x72, 4, 13}, false},   {{0x72, 2, 20}, false}, {{0x72, 0, 13}, false},
        {{0x41, 3}, true},        {{0x41, 4}, false},       {{0x50, 3}, false},     {{0xD0, 0x81}, true},
        {{0xD0, 0x80}, false},    {{0xB1, 0x1B}, false},    {{0x3F, 0}, false},     {{0x79, 1, 2}, false},
        {{0xE1, 0xA7, 0xFE, 0x81, 0xE4, 0x04}, true},       {{0xE0, 1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << (int)c.write[0] << " length "
                                        << c.write.size());
        I2cEncoderChip chip;
        I2cBus bus;
        bus.Attach(kEncoderChipAddress, chip);
        const std::vector<uint8_t> before = {0x08, 1};
        ASSERT_EQ(I2cResult::Ok, bus.Write(kEncoderChipAddress, before));
        ASSERT_EQ(I2cResult::Ok, bus.Write(kEncoderChipAddress, c.write));
        const uint8_t reg = 0x12;
        uint8_t word[2] = {};
        ASSERT_EQ(I2cResult::Ok, bus.WriteRead(kEncoderChipAddress, {&reg, 1}, word));
        EXPECT_EQ(!c.taken, (word[0] & 0x04) != 0);
        if (!c.taken && c.write[0] != 0xE0 && c.write[0] != 0xE1) {
            EXPECT_FALSE(chip.Register(c.write[0]).has_value()) << "nothing stored";
        }
        ASSERT_EQ(I2cResult::Ok, bus.Write(kEncoderChipAddress, before));
        ASSERT_EQ(I2cResult::Ok, bus.WriteRead(kEncoderChipAddress, {&reg, 1}, word));
        EXPECT_EQ(0, word[0] & 0x04) << "a write it takes clears the bit";
    }
}

#if OCQ_HAVE_LIBAV
// The sound alone leaves the chip at the audio rate register 0x94 sets
// (1: 384 kbit/s, 0: 256 kbit/s), whatever the total rate: no faster than
// the chip codes it.
TEST(I2cEncoderChipTest, TheAudioStreamLeavesAtItsProgrammedRate) {
    const struct {
        uint8_t audioRate;
        uint64_t bitRate;
    } cases[] = {{1, 384'000}, {0, 256'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "register 0x94 = " << (int)c.audioRate);
        I2cEncoderChip chip;
        chip.SetCommandTimeNs(0);
        I2cBus bus;
        bus.Attach(kEncoderChipAddress, chip);
        for (const std::vector<uint8_t>& bytes : std::vector<std::vector<uint8_t>>{
                 {0x70, 1}, {0x90, 0}, {0x94, c.audioRate}, {0xB0, 1}, {0xB1, 0x1B, 0x58}, {0xD0, 0x81}, {0x02}})
            ASSERT_EQ(I2cResult::Ok, bus.Write(kEncoderChipAddress, bytes));
        ASSERT_TRUE(chip.Encoding());
        EXPECT_EQ(c.bitRate, chip.BitRate());
    }
}
#endif

} // namespace
} // namespace ocq::sim
