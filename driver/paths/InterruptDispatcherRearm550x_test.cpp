// The dispatcher's arming of a 550x interrupt pin against the modelled GPIO
// block, with a second caller reading and writing the direction register at
// the moment the pin is an output (between the arming's two direction
// writes): what it reads and writes is the direction as the pins' owners set
// it, never that moment.
#include <gtest/gtest.h>

#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/WriteHookBus.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/paths/InterruptDispatcher.h"
#include "driver/paths/tests/InterruptFakes.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/bridge/550x/Bridge550x.h"

#include <atomic>

namespace {

using namespace ocq;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;
using platform::TestThread;

constexpr ULONG kPin7Vector = 40; // GPIO pin 7
constexpr ULONG kPin7Mask = 0x80;
constexpr ULONG kDirectionOffset = CGpioRegisters550x::BASE + 0x00C;

// The register bus with a hook on direction writes: the first write that
// makes the interrupt pin an output wakes the racing caller and stalls (a
// timed wait of the clock), so the caller runs, or blocks, before the write
// sequence goes on.
class RacingBus : public bridge_test::WriteHookBus {
public:
    explicit RacingBus(CBusInterface* bus) : WriteHookBus(bus) {
        KeInitializeEvent(&pinIsOutput, NotificationEvent, FALSE);
    }

    std::atomic<bool> armed{false};
    KEVENT pinIsOutput;

protected:
    void AfterWrite(ULONG offset, ULONG value) override {
        if (offset == kDirectionOffset && !(value & kPin7Mask) && armed.exchange(false)) {
            KeSetEvent(&pinIsOutput, IO_NO_INCREMENT, FALSE);
            KeStallExecutionProcessor(100);
        }
    }
};

struct CountingUnit {
    InterruptUnitOps table = {};
    std::atomic<int> dispatched{0};
    CountingUnit() {
        table.Dispatch = [](InterruptUnitOps* t, ULONG) -> RESULT {
            ++reinterpret_cast<CountingUnit*>(t)->dispatched;
            return RES_OK;
        };
    }
};

enum class Arming { AtStart, AfterAnInterrupt };

class InterruptDispatcherRearm550xTest : public ::testing::TestWithParam<Arming> {
protected:
    sim::Bridge550x model;
    bridge_test::MappedBar0 bar0{model.Function()};
    RacingBus bus{bar0.Bus()};
    frame_test::FakeDeviceObject device;
    frame_test::TestOsServices services{device.get()};
    frame_test::FakeController controller;
    CGpioRegisters550x regs{&bus};
    CGpio550x gpio{&regs, &services};
    CountingUnit unit;
};

TEST_P(InterruptDispatcherRearm550xTest, ARacingCallerNeverMeetsThePinAsAnOutput) {
    PlatformSleepMs(1); // the block's reset settles: every pin an input
    ASSERT_EQ(model.Gpio().Direction(), 0xFFFFFFFFu);
    CInterruptDispatcher dispatcher(0x5500, 1, kPin7Vector, 0, &controller, &gpio, &services);
    ASSERT_EQ(dispatcher.Status(), RES_OK);

    ULONG seen = 0;
    RESULT readResult = RES_NOT_INITIALIZED, writeResult = RES_NOT_INITIALIZED;
    auto racing = [&] {
        KeWaitForSingleObject(&bus.pinIsOutput, Executive, KernelMode, FALSE, nullptr);
        readResult = gpio.ReadDirection(&seen, 0);
        writeResult = gpio.WriteDirection(0x1, 0, 0); // pin 0 an output
    };
    if (GetParam() == Arming::AtStart) {
        bus.armed = true;
        TestThread caller("racing caller", racing);
        ASSERT_EQ(dispatcher.Start(&unit.table), RES_OK);
        caller.Join();
    } else {
        ASSERT_EQ(dispatcher.Start(&unit.table), RES_OK);
        bus.armed = true;
        TestThread caller("racing caller", racing);
        {
            frame_test::IrqlScope dpc(DISPATCH_LEVEL);
            ULONG vector = kPin7Vector;
            ASSERT_EQ(dispatcher.Deferred(&vector, sizeof vector), RES_OK);
        }
        caller.Join();
        ASSERT_TRUE(PlatformWaitFor([&] { return unit.dispatched == 1; }, 1000));
    }
    EXPECT_FALSE(bus.armed) << "the pin was never made an output";
    EXPECT_EQ(readResult, RES_OK);
    EXPECT_EQ(seen, 0xFFFFFFFFu) << "the read met the pin as an output";
    // The racing write is kept, and the pin is an input again.
    EXPECT_EQ(writeResult, RES_OK);
    EXPECT_EQ(model.Gpio().Direction(), 0xFFFFFFFEu);
    EXPECT_EQ(model.Gpio().Output() & kPin7Mask, kPin7Mask); // armed high for mode 0
    ASSERT_EQ(dispatcher.Stop(), RES_OK);
}

INSTANTIATE_TEST_SUITE_P(Arming, InterruptDispatcherRearm550xTest,
                         ::testing::Values(Arming::AtStart, Arming::AfterAnInterrupt),
                         [](const auto& info) {
                             return std::string(info.param == Arming::AtStart ? "AtStart" : "AfterAnInterrupt");
                         });

} // namespace
