// The variant-1 chip's own blocks: the interrupt unit (its sources, the
// write-1-to-clear status with latched summaries, the line) and the video
// registers (write-only bits, the lock mode's status switch).
#include "sim/decoder/DecoderInterruptBlock1.h"
#include "sim/decoder/DecoderVideoBlock1.h"

#include <gtest/gtest.h>

#include "platform/device/Clock.h"

namespace ocq::sim {
namespace {

using Irq = DecoderInterruptBlock1;

// The chip answers on a simulated I2C bus at 0x88, and each change of its interrupt line is
// appended to line. Tests compare that whole history, so an extra edge fails them as surely as a
// missing one.
class Variant1BlocksTest : public ::testing::Test {
protected:
    Variant1BlocksTest() {
        bus.Attach(0x88, chip);
        chip.SetInterruptOutput([this](bool asserted) { line.push_back(asserted); });
    }

    // Sends the register address high byte first (0x04B1 goes out as 04 B1) and reads one byte
    // back. The value passes through the block's Read, so it can differ from the stored byte that
    // chip.Register gives.
    uint8_t Read(uint16_t reg) {
        const uint8_t sub[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        uint8_t value = 0;
        EXPECT_EQ(I2cResult::Ok, bus.WriteRead(0x88, sub, std::span<uint8_t>(&value, 1)));
        return value;
    }
    // Bytes after the address land in consecutive registers: {0xFC, 0x8F} at 0x0056 fills 0x0056
    // and 0x0057. The 16-bit interrupt registers are written this way too, low byte first.
    void Write(uint16_t reg, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> message = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        message.insert(message.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, message));
    }

    I2cBus bus;
    DecoderChipModel chip{DecoderChipVariant::Variant1};
    std::vector<bool> line;
};

// SD bit 6 latches when the field rate is detected anew: a signal appears,
// or a present signal changes between 50 and 60 fields. The fields of a
// steady signal, its lock changes and its loss raise nothing.
TEST_F(Variant1BlocksTest, SdBitSixLatchesWhenTheDetectedFieldRateChangesNotPerField) {
    Irq& irq = *chip.Interrupts();
    const uint16_t bit = 1u << Irq::kSdFieldRateBit;
    // Reports the bit and clears it in one step, so each call answers only for what happened since
    // the call before.
    const auto taken = [&] {
        const bool pending = (irq.Status(Irq::kSd) & bit) != 0;
        Write(Irq::kSdStatus, {static_cast<uint8_t>(bit), 0x00});
        return pending;
    };
    DecoderSignal signal;
    signal.present = true;
    signal.sixtyFields = true;
    chip.SetSignal(signal);
    EXPECT_TRUE(taken()) << "a signal appears with its rate";
    platform::PlatformSleepMs(1000);
    EXPECT_FALSE(taken()) << "sixty fields of a steady signal";
    signal.lockBits = 0x01;
    chip.SetSignal(signal);
    EXPECT_FALSE(taken()) << "a lock change keeps the rate";

    struct Step {
        bool present, sixtyFields, raised;
    };
    // The steps build on each other: each is judged against the signal the previous one left. A
    // rate that changes while no signal is present raises nothing, but the return of a signal
    // raises the bit whatever its rate.
    const Step steps[] = {
        {true, false, true},  // 60 -> 50
        {true, false, false}, // 50 again
        {true, true, true},   // 50 -> 60
        {false, true, false}, // lost
        {false, false, false},
        {true, false, true},  // back, at 50
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.present << step.sixtyFields);
        signal.present = step.present;
        signal.sixtyFields = step.sixtyFields;
        chip.SetSignal(signal);
        platform::PlatformSleepMs(100);
        EXPECT_EQ(step.raised, taken());
    }
    EXPECT_TRUE(line.empty()) << "nothing enabled, the line stays quiet";
}

// SD bit 6 (0x40) feeds summary bit 4 (0x10) of the first level. The line needs both enables, and
// the two status levels are cleared separately.
TEST_F(Variant1BlocksTest, TheLineFollowsEnabledPendingBitsAndASummaryClearsOnlyOnceItsGroupIsQuiet) {
    Irq& irq = *chip.Interrupts();
    Write(Irq::kSdEnable, {0x40, 0x00});
    irq.Raise(Irq::kSd, Irq::kSdFieldRateBit);
    EXPECT_EQ(0x0010, irq.Status(Irq::kFirstLevel)) << "the summary latches without the first-level enable";
    EXPECT_TRUE(line.empty());
    // The summary is already latched here, so the enable alone asserts the line; no new event is
    // needed.
    Write(Irq::kFirstEnable, {0x10, 0x00});
    EXPECT_EQ((std::vector<bool>{true}), line);
    EXPECT_EQ(0x10, Read(Irq::kFirstStatus));
    EXPECT_EQ(0x40, Read(Irq::kSdStatus));

    // Clearing the summary before its source has no lasting effect. A handler has to clear the
    // group first and the summary second, as the next writes do. The history checked below holds
    // no extra edge from this early attempt.
    Write(Irq::kFirstStatus, {0x10, 0x00});
    EXPECT_EQ(0x10, Read(Irq::kFirstStatus)) << "the group still has its bit pending";
    Write(Irq::kSdStatus, {0x40, 0x00});
    EXPECT_EQ(0x00, Read(Irq::kSdStatus));
    EXPECT_EQ(0x10, Read(Irq::kFirstStatus)) << "latched until cleared";
    EXPECT_TRUE(chip.InterruptLine());
    Write(Irq::kFirstStatus, {0x10, 0x00});
    EXPECT_EQ((std::vector<bool>{true, false}), line);

    // A source bit of the first level, raised by the board's hook.
    Write(Irq::kFirstEnable, {0x00, 0x08});
    // Bit 11 is bit 3 of the high byte, hence 0x08 in the second byte. It has no group behind it,
    // so a single write to the first-level status clears it and drops the line.
    irq.Raise(Irq::kFirstLevel, Irq::kIrInBit);
    EXPECT_EQ(0x08, Read(Irq::kFirstStatus + 1));
    EXPECT_EQ((std::vector<bool>{true, false, true}), line);
    Write(Irq::kFirstStatus, {0x00, 0x08});
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), line);
    // A test's own hold of the line adds to the blocks'.
    chip.SetInterruptLine(true);
    // Raised while the test holds the line, so releasing that hold must leave the line asserted on
    // behalf of the pending bit.
    irq.Raise(Irq::kFirstLevel, Irq::kIrInBit);
    chip.SetInterruptLine(false);
    EXPECT_TRUE(chip.InterruptLine());
}

TEST_F(Variant1BlocksTest, LockChangesAndAComponentTimingRaiseTheirBits) {
    Irq& irq = *chip.Interrupts();
    DecoderSignal signal;
    signal.present = true;
    chip.SetSignal(signal);
    // 0x62 is the pair 0x22, which lock changes raise, plus 0x40 for the field rate.
    EXPECT_EQ(0x0062, irq.Status(Irq::kSd)) << "the signal came, with its field rate";
    Write(Irq::kSdStatus, {0x62, 0x00});
    signal.noise = 100;
    chip.SetSignal(signal);
    EXPECT_EQ(0, irq.Status(Irq::kSd) & 0x22) << "no lock change";
    signal.lockBits = 0x01;
    chip.SetSignal(signal);
    EXPECT_EQ(0x0022, irq.Status(Irq::kSd) & 0x22);
    EXPECT_EQ(0, irq.Status(Irq::kHd));
    signal.componentStandard = 4;
    chip.SetSignal(signal);
    EXPECT_EQ(1u << Irq::kHdTimingBit, irq.Status(Irq::kHd));
}

// The expected values are the written ones without their write-only bits: 0xFF less 0x01 is 0xFE,
// 0xFC less 0x0F is 0xF0, 0x8F less 0xF0 is 0x0F, and 0xC1 less 0x40 is 0x81. 0x0402 has no such
// bits and reads back whole.
TEST_F(Variant1BlocksTest, VideoRegistersHideWriteOnlyBitsAndTheLockModeSwitchesTheStatusSource) {
    Write(DecoderVideoBlock1::kStrobe, {0xFF});
    Write(DecoderVideoBlock1::kFieldRateLow, {0xFC, 0x8F});
    Write(DecoderVideoBlock1::kOutputPins, {0xC1});
    Write(0x0401, {0x03, 0x3F});
    EXPECT_EQ(0xFE, Read(DecoderVideoBlock1::kStrobe));
    EXPECT_EQ(0xF0, Read(DecoderVideoBlock1::kFieldRateLow));
    EXPECT_EQ(0x0F, Read(DecoderVideoBlock1::kFieldRateHigh));
    EXPECT_EQ(0x81, Read(DecoderVideoBlock1::kOutputPins));
    EXPECT_EQ(0x3F, Read(0x0402));
    EXPECT_EQ(0xFC, chip.Register(DecoderVideoBlock1::kFieldRateLow)) << "stored as written";

    DecoderSignal signal;
    signal.present = true;
    signal.lockValue = 5;
    signal.lockBits = 0x01;
    signal.colour = true;
    chip.SetSignal(signal);
    EXPECT_EQ(5, Read(DecoderChipModel::kSignalStatus));
    EXPECT_EQ(0x03, Read(DecoderChipModel::kStandardStatus));
    EXPECT_EQ(0x01, Read(DecoderChipModel::kLockStatus));
    EXPECT_EQ(0, Read(DecoderChipModel::kModeStatus));
    // The signal stays the same; only the place where it is reported moves, so the three registers
    // drop to 0 as the mode status fills.
    Write(DecoderChipModel::kLockMode, {0x01});
    EXPECT_EQ(0, Read(DecoderChipModel::kSignalStatus));
    EXPECT_EQ(0, Read(DecoderChipModel::kStandardStatus));
    EXPECT_EQ(0, Read(DecoderChipModel::kLockStatus));
    EXPECT_EQ(0x43, Read(DecoderChipModel::kModeStatus));
}

} // namespace
} // namespace ocq::sim
