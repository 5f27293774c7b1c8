// The variant-1 chip's audio section: status words answering the test sound
// through the mailbox, and the audio processor's memory behind its address
// and data registers.
#include "sim/decoder/DecoderAudioBlock1.h"

#include <gtest/gtest.h>

namespace ocq::sim {
namespace {

class DecoderAudioBlock1Test : public ::testing::Test {
protected:
    DecoderAudioBlock1Test() { bus.Attach(0x88, chip); }

    void Write(uint16_t reg, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> message = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        message.insert(message.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, message));
    }
    uint32_t Read(uint16_t reg, unsigned bytes) {
        const uint8_t sub[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        std::vector<uint8_t> data(bytes, 0);
        EXPECT_EQ(I2cResult::Ok, bus.WriteRead(0x88, sub, data));
        uint32_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) value |= uint32_t{data[i]} << (8 * i);
        return value;
    }
    // An audio-page word as the driver reads it: a mailbox command, then the
    // latched data.
    uint32_t MailboxRead(uint16_t reg) {
        const uint32_t command = (uint32_t(reg - 0x600) | 0x40000) >> 2;
        Write(0x07A0, {uint8_t(command), uint8_t(command >> 8), uint8_t(command >> 16)});
        return Read(0x07A4, 3);
    }

    I2cBus bus;
    DecoderChipModel chip{DecoderChipVariant::Variant1};
    DecoderAudioBlock1& audio = *chip.Audio();
};

TEST_F(DecoderAudioBlock1Test, StatusWordsAnswerTheSound) {
    DecoderSound sound;
    sound.standard = 3;
    sound.secondCarrier = true;
    sound.carrier = true;
    sound.level = -1;
    sound.carrierOffset = -2;
    sound.carrierLevel = 0x12345;
    audio.SetSound(sound);
    EXPECT_EQ(0x1803u, MailboxRead(DecoderAudioBlock1::kStatus));
    EXPECT_EQ(0xFFFFC0u, MailboxRead(DecoderAudioBlock1::kLevel));
    EXPECT_EQ(0xFFFFFEu, MailboxRead(DecoderAudioBlock1::kCarrierOffset));
    EXPECT_EQ(0x12345u << 2, MailboxRead(DecoderAudioBlock1::kCarrierLevel));
    EXPECT_EQ(0xA22011u, MailboxRead(0x0630)) << "the revision word is the chip's own";
    // Without a figure of its own the noise level follows the carrier: the
    // full scale (no FM lock) without one.
    for (bool carrier : {true, false}) {
        DecoderSound plain;
        plain.carrier = carrier;
        audio.SetSound(plain);
        EXPECT_EQ((carrier ? DecoderAudioBlock1::kQuietCarrierLevel : DecoderAudioBlock1::kNoCarrierLevel) << 2,
                  MailboxRead(DecoderAudioBlock1::kCarrierLevel));
    }
}

TEST_F(DecoderAudioBlock1Test, DataWordsGoIntoTheProcessorsMemoryAndAdvanceTheAddress) {
    Write(DecoderAudioBlock1::kProcessorAddress, {0x05, 0x20, 0x00, 0x00}); // bank 2, address 5
    Write(DecoderAudioBlock1::kProcessorData, {0x11, 0x22, 0x33, 0x44});
    Write(DecoderAudioBlock1::kProcessorData, {0x55, 0x66, 0x77, 0x88});
    EXPECT_EQ((std::vector<ProcessorWrite>{{2, 5, 0x44332211}, {2, 6, 0x88776655}}), audio.ProcessorWrites());
    EXPECT_EQ(0x2007u, Read(DecoderAudioBlock1::kProcessorAddress, 2));

    // A mailbox read sets bit 16: its data is no memory write.
    MailboxRead(DecoderAudioBlock1::kStatus);
    Write(DecoderAudioBlock1::kProcessorData, {1, 2, 3, 4});
    EXPECT_EQ(2u, audio.ProcessorWrites().size());
}

} // namespace
} // namespace ocq::sim
