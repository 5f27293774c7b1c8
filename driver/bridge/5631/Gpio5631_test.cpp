// CGpio5631 against the 5631 bridge model's GPIO block.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/bridge/5631/Gpio5631.h"
#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// Packs the three arrays in the order A, B, C, bank 0 first. The words are copied in host byte
// order, which gives the record's little-endian layout on a little-endian host.
std::array<UCHAR, 36> Record(std::array<ULONG, 3> a, std::array<ULONG, 3> b, std::array<ULONG, 3> c) {
    std::array<UCHAR, 36> bytes{};
    ULONG words[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

// Declaration order matters here: the register file needs the card's bus, and the GPIO object
// needs both. Destruction runs in reverse, so the GPIO object goes first, while its registers
// still exist.
class Gpio5631Test : public ::testing::Test {
protected:
    bridge_test::Bridge5631Fixture card;
    sim::GpioBlock5631& block = card.model.Gpio();
    CGpioRegisters5631 regs{card.Bus()};
    std::unique_ptr<CGpio5631> gpio{new CGpio5631(&regs, &card.os)};
};

TEST_F(Gpio5631Test, ConfigureLocksPinsOutsideTheBoardsGeneralPurposeSet) {
    // With this record, A (0xF) ends up as the output enables of pins 0 to 3 and C (0x5) as their
    // levels: pins 0 and 2 high, pins 1 and 3 low.
    const auto record = Record({0xF, 0, 0}, {0, 0, 0}, {0x5, 0, 0});
    ASSERT_EQ(RES_OK, gpio->Configure(36, record.data()));
    EXPECT_EQ(0xFu, block.OutputEnable(0));
    EXPECT_EQ(0x5u, block.Output(0) & 0xF);
    // A 0 bit in the value asks for an output and a 1 bit for an input, the reverse of the enable
    // register.
    EXPECT_EQ(RES_NO_IMAGE, gpio->WriteDirection(1u << 4, 0, 0)); // pin 4 is locked
    EXPECT_EQ(0xFu, block.OutputEnable(0));
    EXPECT_EQ(RES_OK, gpio->WriteDirection(1u << 2, 1u << 2, 0)); // an unlocked pin may become an input
    // The size must be exactly 36. A short record and a null record give different codes.
    EXPECT_EQ(RES_NO_IMAGE, gpio->Configure(35, record.data()));
    EXPECT_EQ(RES_NULL_ARG, gpio->Configure(36, nullptr));
}

TEST_F(Gpio5631Test, SetPinOnlyDrivesOutputs) {
    // Pin 40 is bit 8 of bank 1 (40 = 32 + 8), which is why the register checks below use bank 1.
    EXPECT_EQ(RES_NO_IMAGE, gpio->SetPin(40, 1)); // an input: nothing written
    EXPECT_EQ(0u, block.Output(1));
    EXPECT_EQ(RES_OK, gpio->WriteDirection(1u << 8, 0, 1));
    EXPECT_EQ(RES_OK, gpio->SetPin(40, 0));
    EXPECT_EQ(0u, block.Output(1) & (1u << 8));
    // The low byte of 0x100 is zero, so this would read as low if the level were cut to eight
    // bits.
    EXPECT_EQ(RES_OK, gpio->SetPin(40, 0x100)); // any non-zero level is high
    EXPECT_NE(0u, block.Output(1) & (1u << 8));
    EXPECT_EQ(RES_INVALID_ARG, gpio->SetPin(96, 1));
    // 296 cut to eight bits would be 40, a valid output at this point, so the range check must see
    // the whole number.
    EXPECT_EQ(RES_INVALID_ARG, gpio->SetPin(0x100 + 40, 1));
}

TEST_F(Gpio5631Test, FirstOutputsStartHighThenFollowTheReloadedShadow) {
    EXPECT_EQ(RES_OK, gpio->WriteDirection(0x3, 0, 0));
    EXPECT_EQ(0x3u, block.Output(0) & 0x3); // the level shadow starts all ones
    // Pin 0 is driven high and pin 1 low, so the shadow's initial ones no longer match the pins.
    EXPECT_EQ(RES_OK, gpio->WriteOutput(0x3, 0x1, 0));
    EXPECT_EQ(RES_OK, gpio->WriteDirection(0x3, 0x3, 0)); // inputs, left at 0
    EXPECT_EQ(0u, block.Output(0) & 0x3);
    EXPECT_EQ(RES_OK, gpio->WriteDirection(0x3, 0, 0));
    EXPECT_EQ(0u, block.Output(0) & 0x3); // preset from the output register as reloaded
}

TEST_F(Gpio5631Test, DirectionIsTheComplementOfOutputEnable) {
    // Enables of 0xFF make pins 64 to 71 outputs, so the direction mask has zeros in just those
    // eight bits.
    block.SetOutputEnable(2, 0xFF);
    ULONG mask = 0;
    EXPECT_EQ(RES_OK, gpio->ReadDirection(&mask, 2));
    EXPECT_EQ(0xFFFFFF00u, mask);
    // Bank 3 is the first one past the end. The four bank calls refuse it with the same code,
    // unlike SetPin, which answers RES_INVALID_ARG for a bad pin.
    EXPECT_EQ(RES_NO_IMAGE, gpio->ReadDirection(&mask, 3));
    EXPECT_EQ(RES_NO_IMAGE, gpio->WriteDirection(1, 0, 3));
    EXPECT_EQ(RES_NO_IMAGE, gpio->WriteOutput(1, 0, 3));
    ULONG value = 0;
    EXPECT_EQ(RES_NO_IMAGE, gpio->ReadInput(1, &value, 3));
    EXPECT_EQ(RES_NO_IMAGE, gpio->WriteOutput(0x100, 0x100, 2)); // pin 8 of bank 2 is an input
}

TEST_F(Gpio5631Test, ResetPulseIsVisibleWithItsLengthOnTheVirtualClock) {
    // Pin 37 is bit 5 of bank 1.
    const ULONG pin = 37;
    ASSERT_EQ(RES_OK, gpio->WriteDirection(1u << (pin % 32), 0, pin / 32));
    // Dropping the history leaves out edges caused by the direction change, so the pulse measured
    // below comes from the two SetPin calls.
    block.Pins().ClearHistory();
    EXPECT_EQ(RES_OK, gpio->SetPin(pin, 0));
    platform::PlatformSleepMs(20);
    EXPECT_EQ(RES_OK, gpio->SetPin(pin, 1));
    const auto pulse = block.Pins().LastPulseNs(pin, false);
    ASSERT_TRUE(pulse.has_value());
    // 20 ms is 20,000,000 ns. The upper bound leaves less than 1 ms for whatever the calls
    // themselves add.
    EXPECT_GE(*pulse, 20'000'000u);
    EXPECT_LT(*pulse, 21'000'000u);
}

TEST_F(Gpio5631Test, PowerCycleRestoresLevelsAndEnablesAndReappliesTheRecord) {
    const auto record = Record({0xFF, 0, 0}, {0, 0, 0}, {0x0F, 0, 0});
    ASSERT_EQ(RES_OK, gpio->Configure(36, record.data()));
    EXPECT_EQ(RES_OK, gpio->SetPowerState(2));
    // Clearing both registers stands for the loss of power, so the values checked afterwards must
    // have been written by the step back up to state 1.
    block.SetOutput(0, 0);
    block.SetOutputEnable(0, 0);
    EXPECT_EQ(RES_OK, gpio->SetPowerState(1));
    EXPECT_EQ(0xFFu, block.OutputEnable(0));
    EXPECT_EQ(0x0Fu, block.Output(0) & 0xFF);
    EXPECT_EQ(RES_NOT_SUPPORTED, gpio->SetPowerState(4));
}

// A board without a pin record: its components still drive their pins after
// a power cycle.
TEST_F(Gpio5631Test, PowerCycleWithoutARecordLocksNoPin) {
    ASSERT_EQ(RES_OK, gpio->WriteDirection(1u << 3, 0, 0));
    EXPECT_EQ(RES_OK, gpio->SetPowerState(2));
    EXPECT_EQ(RES_OK, gpio->SetPowerState(1));
    EXPECT_EQ(0x8u, block.OutputEnable(0));
    // Pin 4 was never an output before, so this succeeds only if power-up locked nothing. Applying
    // an empty record would have locked it.
    EXPECT_EQ(RES_OK, gpio->WriteDirection(1u << 4, 0, 0));
    EXPECT_EQ(0x18u, block.OutputEnable(0));
    EXPECT_EQ(RES_OK, gpio->SetPin(4, 0));
    EXPECT_EQ(0u, block.Output(0) & 0x10u);
    EXPECT_EQ(RES_OK, gpio->WriteDirection(1u << 8, 0, 1)); // pin 40
}

TEST(Gpio5631Construction, LockMaskComesFromTheOutputRegisterAtStart) {
    bridge_test::Bridge5631Fixture card;
    // The level has to be set before construction, because the constructor takes the lock mask
    // from it: 0x80 locks pin 7.
    card.model.Gpio().SetOutput(0, 0x80);
    CGpioRegisters5631 regs(card.Bus());
    CGpio5631 gpio(&regs, &card.os);
    EXPECT_EQ(0x80u, gpio.LockMask(0));
    EXPECT_EQ(RES_NO_IMAGE, gpio.WriteDirection(0x80, 0, 0));
    UCHAR count = 0;
    EXPECT_EQ(RES_OK, gpio.GetPinCount(&count));
    EXPECT_EQ(96, count);
    bridge_test::TestOsServices noDelay;
    // Without a delay object the constructor leaves its status at not initialised, and SetPin
    // returns that instead of touching a pin.
    noDelay.failDelay = true;
    CGpio5631 broken(&regs, &noDelay);
    EXPECT_EQ(RES_NOT_INITIALIZED, broken.SetPin(0, 1));
}

} // namespace
