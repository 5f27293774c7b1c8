// CGpio550x against the 550x bridge model's GPIO block.
#include <gtest/gtest.h>

#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/tests/ServiceTestSupport.h"

namespace {

using namespace ocq;

// googletest builds a new fixture for every test, so each one starts with its own card and model.
// The member order matters: regs takes the bus from card, and gpio is handed regs and the card's
// OS services, so each must exist before the next.
class Gpio550xTest : public ::testing::Test {
protected:
    bridge_test::Bridge550xFixture card;
    // Gives the checks the register contents as the model holds them, independent of what gpio
    // reports.
    sim::GpioBlock550x& block = card.model.Gpio();
    CGpioRegisters550x regs{card.Bus()};
    CGpio550x gpio{&regs, &card.os};
};

TEST_F(Gpio550xTest, SetPinOnAnInputWritesTheOutputRegister) {
    ASSERT_EQ(RES_OK, gpio.Status());
    ASSERT_EQ(0xFFFFFFFFu, block.Direction()); // every pin an input after the reset
    EXPECT_EQ(RES_OK, gpio.SetPin(3, 1));
    // Pin 3 is bit 3, so 1 << 3 = 0x8. The direction was checked as input just before, so the
    // level is stored without first making the pin an output.
    EXPECT_EQ(0x8u, block.Output());
    EXPECT_EQ(RES_OK, gpio.SetPin(3, 0));
    EXPECT_EQ(0u, block.Output());
}

TEST_F(Gpio550xTest, PinsBeyondTheCountAreRefusedWithoutTruncation) {
    // 256 + 3 would be pin 3 if the number were cut to a byte.
    EXPECT_EQ(RES_INVALID_ARG, gpio.SetPin(259, 1));
    // 32 is the first number past pins 0 to 31.
    EXPECT_EQ(RES_INVALID_ARG, gpio.SetPin(32, 1));
    EXPECT_EQ(0u, block.Output());
    UCHAR level = 0;
    EXPECT_EQ(RES_INVALID_ARG, gpio.GetPin(32, &level));
    EXPECT_EQ(RES_INVALID_ARG, gpio.GetPin(0, nullptr));
}

TEST_F(Gpio550xTest, InputFollowsTheDrivenLevelOfAnOutputElseTheBoard) {
    block.Pins().SetBoardLevel(7, false);
    UCHAR level = 1;
    // The pin is still an input, so the board's low level counts. The variable starts at 1 so that
    // a call leaving it untouched would fail the check.
    EXPECT_EQ(RES_OK, gpio.GetPin(7, &level));
    EXPECT_EQ(0, level);
    EXPECT_EQ(RES_OK, gpio.SetPin(7, 1));
    EXPECT_EQ(RES_OK, gpio.WriteDirection(1u << 7, 0, 0));
    // The direction bit is now 0, so the 1 stored by SetPin is read although the board still holds
    // the pin low.
    EXPECT_EQ(RES_OK, gpio.GetPin(7, &level));
    EXPECT_EQ(1, level);
}

TEST_F(Gpio550xTest, MaskOperationsMergeAndOnlyBankZeroExists) {
    EXPECT_EQ(RES_OK, gpio.WriteDirection(0xF0, 0x30, 0));
    // Only bits under the mask change: bits 4 to 7 of 0xFFFFFFFF become 0x30, which leaves pins 6
    // and 7 as outputs.
    EXPECT_EQ(0xFFFFFF3Fu, block.Direction());
    ULONG mask = 0;
    EXPECT_EQ(RES_OK, gpio.ReadDirection(&mask, 0));
    EXPECT_EQ(0xFFFFFF3Fu, mask);
    // Pointers are valid in the bank checks and the bank is valid in the null checks, so each
    // error code has a single cause.
    EXPECT_EQ(RES_NO_IMAGE, gpio.ReadDirection(&mask, 1));
    EXPECT_EQ(RES_NO_IMAGE, gpio.WriteDirection(1, 0, 1));
    EXPECT_EQ(RES_NO_IMAGE, gpio.WriteOutput(1, 0, 1));
    EXPECT_EQ(RES_NULL_ARG, gpio.ReadDirection(nullptr, 0));
    EXPECT_EQ(RES_NULL_ARG, gpio.ReadInput(1, nullptr, 0));
    EXPECT_EQ(RES_OK, gpio.WriteOutput(0x0F, 0x05, 0));
    EXPECT_EQ(0x05u, block.Output());
    EXPECT_EQ(RES_OK, gpio.WriteFunctionSelect(0x300, 0x100));
    EXPECT_EQ(0x100u, block.FunctionSelect());
}

TEST_F(Gpio550xTest, APulseLeavesThePinsInputsWithTheirNewLevels) {
    EXPECT_EQ(RES_OK, gpio.WriteDirection(0x3, 0x1, 0)); // pin 1 an output
    EXPECT_EQ(RES_OK, gpio.WriteOutput(0xF, 0x4, 0));
    EXPECT_EQ(RES_OK, gpio.PulseDirection(0x82, 0x80, 0x80, 0));
    EXPECT_EQ(0xFFFFFFFFu, block.Direction()); // pin 1 too: a pulse ends with inputs
    // The 0x4 written earlier stays and bit 7 joins it: 0x4 | 0x80 = 0x84.
    EXPECT_EQ(0x84u, block.Output());
    // Without levels the output register is left alone.
    EXPECT_EQ(RES_OK, gpio.WriteOutput(0xFF, 0x00, 0));
    // The low byte was cleared first, so a level taken over from the 0xFF would show in the output
    // register.
    EXPECT_EQ(RES_OK, gpio.PulseDirection(0x80, 0, 0xFF, 0));
    EXPECT_EQ(0u, block.Output());
    EXPECT_EQ(RES_NO_IMAGE, gpio.PulseDirection(0x80, 0, 0, 1));
}

TEST_F(Gpio550xTest, ConfigureKeepsPinsInTheKeepMaskAndDrivesTheRest) {
    EXPECT_EQ(RES_OK, gpio.WriteDirection(0x1, 0x0, 0)); // pin 0 an output, kept
    const GpioConfigRecord550x record = {0x00000001, 0x000000A0, 0x00000400};
    // The record is three 32-bit values, 12 bytes; 11 is one byte short.
    EXPECT_EQ(RES_NO_IMAGE, gpio.Configure(11, reinterpret_cast<const UCHAR*>(&record)));
    EXPECT_EQ(RES_NULL_ARG, gpio.Configure(12, nullptr));
    EXPECT_EQ(RES_OK, gpio.Configure(12, reinterpret_cast<const UCHAR*>(&record)));
    EXPECT_EQ(0u, block.Direction());        // pin 0 kept as output, others outputs
    EXPECT_EQ(0xA0u, block.Output());
    EXPECT_EQ(0x400u, block.FunctionSelect());
}

TEST_F(Gpio550xTest, PowerCycleResetsTheBlockAndRestoresThePins) {
    EXPECT_EQ(RES_OK, gpio.WriteDirection(0xFF, 0x0F, 0));
    EXPECT_EQ(RES_OK, gpio.WriteOutput(0xF0, 0x50, 0));
    // State 2 must come before the model's reset: afterwards the block no longer holds the values
    // that state 1 has to bring back.
    EXPECT_EQ(RES_OK, gpio.SetPowerState(2));
    // The chip loses its GPIO state while powered down.
    block.Write(sim::GpioBlock550x::kReset, sim::AccessWidth::Dword, 1);
    // With the register empty here, the 0x50 seen later can come only from the restore.
    ASSERT_EQ(0u, block.Output());
    EXPECT_EQ(RES_OK, gpio.SetPowerState(1));
    EXPECT_EQ(0x50u, block.Output());
    EXPECT_EQ(0xFFFFFF0Fu, block.Direction());
    EXPECT_EQ(RES_NOT_SUPPORTED, gpio.SetPowerState(4));
}

TEST_F(Gpio550xTest, ResetThatNeverFinishesEndsAfterItsBoundedWait) {
    EXPECT_EQ(RES_OK, gpio.SetPowerState(2));
    block.SetNeverSettles(true);
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(RES_OK, gpio.SetPowerState(1)); // the wait has no failure code
    // 51 times 10,000 ns makes 510 microseconds, the least time the wait has to last.
    EXPECT_GE(platform::ClockNowNs() - before, 51u * 10'000u);
}

TEST(Gpio550xConstruction, MissingObjectsLeaveStatus17) {
    bridge_test::TestOsServices os;
    os.failSpinLock = true;
    CGpioRegisters550x regs(nullptr);
    CGpio550x noLock(&regs, &os);
    EXPECT_EQ(RES_NOT_INITIALIZED, noLock.Status());
    // The register file was built without a bus, so the refusals are expected to rest on the
    // status alone.
    EXPECT_EQ(RES_NOT_INITIALIZED, noLock.SetPin(0, 1));
    EXPECT_EQ(RES_NOT_INITIALIZED, noLock.WriteFunctionSelect(1, 1));
    CGpio550x noRegisters(nullptr, &os);
    EXPECT_EQ(RES_NOT_INITIALIZED, noRegisters.Status());
}

} // namespace
