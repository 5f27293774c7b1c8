// The 550x GPIO power-up against the modelled block, with a second caller
// reading and writing the pins between the block reset and the restore of
// the saved pins: it reads the pins as they are being restored (never the
// reset values), and what it writes survives the restore.
#include <gtest/gtest.h>

#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/tests/ServiceTestSupport.h"
#include "driver/bridge/tests/WriteHookBus.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace ocq;
using platform::PlatformSleepMs;
using platform::TestThread;

constexpr ULONG kDirectionOffset = CGpioRegisters550x::BASE + 0x00C;
constexpr ULONG kResetOffset = CGpioRegisters550x::BASE + 0xFF0;
constexpr ULONG kPulsedPin = 0x80;

// The register bus with a hook on the block reset: once armed, the reset
// write wakes the racing caller and stalls (a timed wait of the clock), so
// the caller runs before the power-up goes on. It also notes a direction
// write that makes the pulsed pin an output after that reset.
class ResetHookBus : public bridge_test::WriteHookBus {
public:
    explicit ResetHookBus(CBusInterface* bus) : WriteHookBus(bus) {
        KeInitializeEvent(&inReset, NotificationEvent, FALSE);
    }

    std::atomic<bool> armed{false};
    std::atomic<bool> resetSeen{false};
    std::atomic<bool> pulsedAfterReset{false};
    KEVENT inReset;

protected:
    void AfterWrite(ULONG offset, ULONG value) override {
        if (offset == kDirectionOffset && !(value & kPulsedPin) && resetSeen) pulsedAfterReset = true;
        if (offset == kResetOffset && (value & 1) && armed.exchange(false)) {
            resetSeen = true;
            KeSetEvent(&inReset, IO_NO_INCREMENT, FALSE);
            KeStallExecutionProcessor(100);
        }
    }
};

class Gpio550xPowerUpTest : public ::testing::Test {
protected:
    bridge_test::Bridge550xFixture card;
    sim::GpioBlock550x& block = card.model.Gpio();
    ResetHookBus bus{card.Bus()};
    CGpioRegisters550x regs{&bus};
    CGpio550x gpio{&regs, &card.os};

    // Pin 0 an output driven high, pin 1 an output driven low, against board
    // levels the other way round; pin 6 handed to another block. Then the
    // power goes down and comes up with `racing` run in the reset's gap.
    template <class Racing>
    void PowerCycleWith(Racing racing) {
        PlatformSleepMs(1); // the construction's reset settles
        block.Pins().SetBoardLevel(0, false);
        block.Pins().SetBoardLevel(1, true);
        ASSERT_EQ(RES_OK, gpio.WriteDirection(0x3, 0x0, 0));
        ASSERT_EQ(RES_OK, gpio.WriteOutput(0x3, 0x1, 0));
        ASSERT_EQ(RES_OK, gpio.WriteFunctionSelect(0x40, 0x40));
        ASSERT_EQ(RES_OK, gpio.SetPowerState(2));
        TestThread caller("racing caller", [&] {
            KeWaitForSingleObject(&bus.inReset, Executive, KernelMode, FALSE, nullptr);
            racing();
        });
        bus.armed = true;
        ASSERT_EQ(RES_OK, gpio.SetPowerState(1));
        caller.Join();
        ASSERT_TRUE(bus.resetSeen) << "the power-up never reset the block";
    }
};

TEST_F(Gpio550xPowerUpTest, ACallerDuringTheRestoreSeesThePinsAndKeepsItsWrites) {
    ULONG direction = 0, levels = 0;
    UCHAR pin0 = 0xFF;
    RESULT results[7];
    std::fill(std::begin(results), std::end(results), RES_NOT_INITIALIZED);
    PowerCycleWith([&] {
        results[0] = gpio.ReadDirection(&direction, 0);
        results[1] = gpio.GetPin(0, &pin0);
        results[2] = gpio.ReadInput(0x3, &levels, 0);
        results[3] = gpio.WriteDirection(0x4, 0x0, 0); // pin 2 an output
        results[4] = gpio.SetPin(2, 1);
        results[5] = gpio.WriteFunctionSelect(0x100, 0x100);
        results[6] = gpio.PulseDirection(kPulsedPin, kPulsedPin, kPulsedPin, 0);
    });
    for (RESULT result : results) EXPECT_EQ(RES_OK, result);
    EXPECT_EQ(0xFFFFFFFCu, direction) << "the read met the reset values";
    EXPECT_EQ(1, pin0);
    EXPECT_EQ(0x1u, levels);
    // The restore ends with the saved pins and the racing writes.
    EXPECT_EQ(0xFFFFFFF8u, block.Direction());
    EXPECT_EQ(0x85u, block.Output());
    EXPECT_EQ(0x140u, block.FunctionSelect());
    EXPECT_TRUE(bus.pulsedAfterReset) << "the pulse was not made on the restored block";
    // Afterwards reads and writes reach the block again.
    EXPECT_EQ(RES_OK, gpio.ReadDirection(&direction, 0));
    EXPECT_EQ(0xFFFFFFF8u, direction);
    EXPECT_EQ(RES_OK, gpio.SetPin(3, 1));
    EXPECT_EQ(0x8Du, block.Output());
}

TEST_F(Gpio550xPowerUpTest, ABoardRecordAppliedDuringTheRestoreStartsFromTheSavedPins) {
    // Keeps every pin but 0 to 3, which become outputs at levels 0x2, and
    // hands pin 9 to another block.
    const GpioConfigRecord550x record = {0xFFFFFFF0, 0x00000002, 0x00000200};
    RESULT result = RES_NOT_INITIALIZED;
    PowerCycleWith([&] { result = gpio.Configure(sizeof record, reinterpret_cast<const UCHAR*>(&record)); });
    EXPECT_EQ(RES_OK, result);
    EXPECT_EQ(0xFFFFFFF0u, block.Direction());
    EXPECT_EQ(0x2u, block.Output());
    EXPECT_EQ(0x240u, block.FunctionSelect()) << "the saved function select was lost";
}

} // namespace
