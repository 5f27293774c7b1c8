// The variant-3 chip's own blocks: the interrupt block (write-1-to-clear
// status, the group latch and 0x05CC holding it, the line, the field, lock
// and standard sources) and the input multiplexer choosing whose signal the
// chip reports.
#include "sim/decoder/DecoderInterruptBlock3.h"
#include "sim/decoder/DecoderVideoBlock3.h"

#include <gtest/gtest.h>

#include "platform/device/Clock.h"

namespace ocq::sim {
namespace {

using Irq = DecoderInterruptBlock3;

// Same arrangement as the variant-1 fixture, with the line's history kept in line.
class Variant3BlocksTest : public ::testing::Test {
protected:
    Variant3BlocksTest() {
        bus.Attach(0x88, chip);
        chip.SetInterruptOutput([this](bool asserted) { line.push_back(asserted); });
    }
    // Members are destroyed in reverse order, so line goes before chip. Detaching the callback
    // first keeps the chip from appending to a vector that no longer exists.
    ~Variant3BlocksTest() override { chip.SetInterruptOutput({}); }

    uint8_t Read(uint16_t reg) {
        const uint8_t sub[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        uint8_t value = 0;
        EXPECT_EQ(I2cResult::Ok, bus.WriteRead(0x88, sub, std::span<uint8_t>(&value, 1)));
        return value;
    }
    void Write(uint16_t reg, uint8_t value) {
        const std::vector<uint8_t> message = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), value};
        ASSERT_EQ(I2cResult::Ok, bus.Write(0x88, message));
    }
    static DecoderSignal Present(bool sixty) {
        DecoderSignal signal;
        signal.present = true;
        signal.colour = true;
        signal.lockBits = 0x01;
        signal.lockValue = 7;
        signal.sixtyFields = sixty;
        return signal;
    }

    I2cBus bus;
    DecoderChipModel chip{DecoderChipVariant::Variant3};
    std::vector<bool> line;
};

TEST_F(Variant3BlocksTest, StatusClearsByWritingOnesAndTheGroupFollowsItsEnabledSources) {
    Irq& irq = *chip.Interrupts3();
    // Raise takes a mask here, so 0x05 sets bits 0 and 2; the variant-1 block takes a bit number
    // instead.
    irq.Raise(Irq::kSourceStatus, 0x05);
    EXPECT_EQ(Read(Irq::kGroupPending), 0) << "no source enabled";
    Write(Irq::kSourceEnable, 0x05);
    Write(Irq::kGroupEnable, 0x01);
    EXPECT_EQ(Read(Irq::kGroupPending), 0x01);
    EXPECT_TRUE(chip.InterruptLine());
    Write(Irq::kSourceStatus, 0x01);
    EXPECT_EQ(Read(Irq::kSourceStatus), 0x04) << "only the bit written is cleared";
    // Bit 2 is still pending and enabled, so the group latches again at once. The order that works
    // is the source first, then the group, as below. The line history shows no edge for this
    // attempt.
    Write(Irq::kGroupPending, 0x01);
    EXPECT_EQ(Read(Irq::kGroupPending), 0x01) << "still pending: latched again";
    Write(Irq::kSourceStatus, 0x04);
    Write(Irq::kGroupPending, 0x01);
    EXPECT_EQ(Read(Irq::kGroupPending), 0);
    EXPECT_FALSE(chip.InterruptLine());
    EXPECT_EQ(line, (std::vector<bool>{true, false}));

    Write(Irq::kHold, 0x10);
    EXPECT_EQ(Read(Irq::kGroupPending), 0x01) << "0x05CC holds the group";
    // Releasing the hold does not clear the group: it stays latched until a 1 is written to it.
    Write(Irq::kHold, 0);
    Write(Irq::kGroupPending, 0x01);
    EXPECT_EQ(Read(Irq::kGroupPending), 0);
}

TEST_F(Variant3BlocksTest, TheSelectedInputsSignalDrivesFieldsLockAndStandard) {
    Irq& irq = *chip.Interrupts3();
    DecoderVideoBlock3& inputs = *chip.Inputs3();
    inputs.SetInputSignal(1, Present(false));
    EXPECT_EQ(inputs.SelectedInput(), DecoderVideoBlock3::kNoInput);
    EXPECT_EQ(irq.Value(Irq::kSourceStatus), 0) << "an unselected input raises nothing";
    // The mask 0x3F strips the 0x80, leaving select value 6, which stands at index 2 of
    // kSelectValues.
    Write(0x0040, 0x80 | 6); // composite 2: no signal there
    EXPECT_EQ(inputs.SelectedInput(), 2);
    EXPECT_FALSE(chip.Signal().present);
    // Select value 1 is also input 1. The signal put there earlier was only stored; selecting the
    // input brings it to the chip and raises the lock and standard bits together.
    Write(0x0040, 1);
    EXPECT_TRUE(chip.Signal().present);
    EXPECT_EQ(irq.Value(Irq::kSourceStatus), (1u << Irq::kLockBit) | (1u << Irq::kStandardBit));

    const uint64_t before = irq.Fields();
    platform::PlatformSleepMs(1000);
    // One field of tolerance, since the second need not start on a field boundary.
    EXPECT_NEAR(double(irq.Fields() - before), 50, 1);
    inputs.SetInputSignal(1, Present(true));
    const uint64_t sixty = irq.Fields();
    platform::PlatformSleepMs(1000);
    EXPECT_NEAR(double(irq.Fields() - sixty), 60, 1);

    // Sets the status directly, because writing 0 over the bus would clear nothing. The lock bit
    // latched earlier would otherwise hide whether the loss raises it.
    irq.Set(Irq::kSourceStatus, 0);
    DecoderSignal lost = Present(true);
    // The signal stays present; a change of the lock value alone must raise the lock bit.
    lost.lockValue = 0;
    inputs.SetInputSignal(1, lost);
    EXPECT_EQ(irq.Value(Irq::kSourceStatus) & (1u << Irq::kLockBit), 1u << Irq::kLockBit);
    EXPECT_EQ(Read(0x00CC), 0);
}

} // namespace
} // namespace ocq::sim
