/*
 * Runs the transfer unit against a simulated bridge, checking both return codes and the state the
 * model ends up in. The fixture builds register files, interrupt controller and unit on the
 * model's bus. Tests open a channel, build a link from the control word they get back, start it
 * and, where events matter, deliver one interrupt by hand. Clients live on the test's stack, so
 * they are unregistered before the test returns.
 */
#include "driver/bridge/5631/TransferUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"
#include "driver/bridge/5631/SramWindow.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/ServiceTestSupport.h"
#include "platform/device/Clock.h"

namespace {

using namespace ocq;

// Records the events the unit hands to a channel's client.
class RecordingClient : public CInterruptHandler {
public:
    RESULT Service(PVOID data, ULONG size) override {
        // A payload of another size is dropped without an error, so a test notices it only as a
        // missing event.
        if (data && size == sizeof(ULONG)) events.push_back(*static_cast<ULONG*>(data));
        return RES_OK;
    }
    RESULT Deferred(PVOID, ULONG) override {
        ++deferreds;
        return RES_OK;
    }
    std::vector<ULONG> events; // ISR and test run one at a time here
    std::atomic<int> deferreds{0};
};

class TransferUnitTest : public frame_test::PoolCheckedTest {
protected:
    // Builds from the bus upwards: the register files must exist before the controller and unit
    // that receive their pointers.
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bridge = std::make_unique<bridge_test::Bridge5631Fixture>();
        CMmioBus* bus = bridge->Bus();
        interruptRegs = new CInterruptRegisters5631(bus);
        systemRegs = new CSystemControlRegisters(bus, CSystemControlRegisters::BASE_5631);
        controller = new CInterruptController5631(interruptRegs, systemRegs, &bridge->os, &removal);
        unitRegs = new CTransferUnitRegisters(bus);
        clockRegs = new CClockPowerRegisters5631(bus);
        sram = new CSramWindow(bus, &bridge->os);
        unit = new CTransferUnit(&bridge->os, unitRegs, clockRegs, sram, controller);
        ASSERT_EQ(unit->Status(), RES_OK);
    }
    void TearDown() override {
        // Teardown runs in reverse order of construction, so no object outlives one it was given.
        // The bridge goes last because its bus backs the register files.
        delete unit;
        delete sram;
        delete clockRegs;
        delete unitRegs;
        delete controller;
        delete systemRegs;
        delete interruptRegs;
        bridge.reset();
        PoolCheckedTest::TearDown();
    }
    sim::Bridge5631& Model() { return bridge->model; }
    static TransferChannelDescriptor MemoryDescriptor(ULONG group) {
        // Fields not set here stay zero: no address increments, no burst, no transfer count. Tests
        // switch on what they need.
        TransferChannelDescriptor d = {};
        d.Group = group;
        d.FlowControl = TRANSFER_FLOW_MEMORY_TO_MEMORY;
        d.TerminalCountInterrupt = 1;
        d.ErrorInterrupt = 1;
        d.Width = TRANSFER_WIDTH_32;
        return d;
    }
    // Runs the bridge's interrupt road once: ISR, then DPC.
    void DeliverInterrupt() {
        {
            // The inner block ends the ISR's IRQL scope before the DPC's scope opens, so the two
            // levels do not nest.
            frame_test::IrqlScope irql(PROFILE_LEVEL);
            controller->Service(nullptr, 0);
        }
        frame_test::IrqlScope irql(DISPATCH_LEVEL);
        controller->Deferred(nullptr, 0);
    }

    std::unique_ptr<bridge_test::Bridge5631Fixture> bridge;
    bridge_test::RemovalFlagBridge removal;
    CInterruptRegisters5631* interruptRegs = nullptr;
    CSystemControlRegisters* systemRegs = nullptr;
    CInterruptController5631* controller = nullptr;
    CTransferUnitRegisters* unitRegs = nullptr;
    CClockPowerRegisters5631* clockRegs = nullptr;
    CSramWindow* sram = nullptr;
    CTransferUnit* unit = nullptr;
};

TEST_F(TransferUnitTest, ConstructionEnablesTheUnit) {
    // Bit 0 is already set here although no channel was opened: the constructor alone enables the
    // unit.
    EXPECT_EQ(Model().TransferUnit().UnitConfiguration() & 1u, 1u);
}

// Allocation is checked through a shared boundary: channel 5 belongs to both groups, so the order
// in which the groups are drained decides who gets it.
TEST_F(TransferUnitTest, GroupsHandOutTheirChannelsLowestFirst) {
    ULONG channel = 99, control = 0;
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_5_TO_7);
    for (ULONG expected : {5u, 6u, 7u}) {
        ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
        EXPECT_EQ(channel, expected);
    }
    EXPECT_EQ(unit->OpenChannel(&d, &channel, &control), RES_NO_MEMORY);
    d.Group = TRANSFER_GROUP_0_TO_5;
    // The loop stops at 4 because the first group already took channel 5.
    for (ULONG expected = 0; expected <= 4; ++expected) {
        ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
        EXPECT_EQ(channel, expected);
    }
    // Closing 6 while 5 and 7 stay open leaves one free channel in the group, so the next open
    // must return exactly that one.
    EXPECT_EQ(unit->CloseChannel(6), RES_OK);
    d.Group = TRANSFER_GROUP_5_TO_7;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    EXPECT_EQ(channel, 6u);
    d.Group = 3;
    EXPECT_EQ(unit->OpenChannel(&d, &channel, &control), RES_INVALID_ARG);
    EXPECT_EQ(unit->OpenChannel(&d, nullptr, &control), RES_INVALID_ARG);
}

TEST_F(TransferUnitTest, ControlWordCarriesTheDescriptorBits) {
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_0_TO_5);
    d.TransferCount = 0x1234;
    d.BurstSize = 1;
    d.SourceIncrement = 1;
    d.Protection = 5;
    ULONG channel = 0, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    // The count keeps only its low 12 bits, so 0x1234 becomes 0x234. Burst size and width each
    // appear twice, once per side of the transfer: 1 at bits 12 and 15, 2 at bits 18 and 21. The
    // whole word is 0xD4489234.
    EXPECT_EQ(control, 0x234u | 1u << 12 | 1u << 15 | 2u << 18 | 2u << 21 | 1u << 26 | 5u << 28 | 1u << 31);
    d.FlowControl = 4; // the peripheral counts: no transfer count
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    // The descriptor still holds 0x1234, so a zero field shows that the flow control value
    // suppressed it.
    EXPECT_EQ(control & TRANSFER_CONTROL_COUNT_MASK, 0u);
}

TEST_F(TransferUnitTest, ChainMovesWordsFromARegisterIntoMemoryAndRaisesVector64) {
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_5_TO_7);
    // Only the destination advances. The source stays on one register, so all five words read the
    // same value.
    d.DestinationIncrement = 1;
    ULONG channel = 0, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    RecordingClient client;
    ASSERT_EQ(unit->RegisterHandler(channel, 1, &client), RES_OK);

    // Two links: three words of the clock block's register 0x10E500 into
    // 0x1000, then two into 0x2000; the second link lies in memory at 0x3C00.
    constexpr ULONG kSourceRegister = 0x10E500;
    Model().Function().MemoryWrite(0, kSourceRegister, sim::AccessWidth::Dword, 0xA5A50001);
    ASSERT_EQ(sram->WriteWord(0x3C00, kSourceRegister), RES_OK);
    ASSERT_EQ(sram->WriteWord(0x3C04, 0x2000), RES_OK);
    ASSERT_EQ(sram->WriteWord(0x3C08, 0), RES_OK);
    // A link is four words: source, destination, next link and control. The zero next pointer ends
    // the chain, and the count field is cleared before 2 is put in.
    ASSERT_EQ(sram->WriteWord(0x3C0C, (control & ~TRANSFER_CONTROL_COUNT_MASK) | 2), RES_OK);
    const TransferLink first = {kSourceRegister, 0x1000, 0x3C00, (control & ~TRANSFER_CONTROL_COUNT_MASK) | 3};
    ASSERT_EQ(unit->StartChannel(channel, &first), RES_OK);
    EXPECT_EQ(unit->RunningMask(), 1u << channel);
    // Vector 64 is word 2, bit 0, as 64 = 2 * 32 + 0.
    EXPECT_EQ(Model().Interrupts().Enables(2) & 1u, 1u); // vector 64 registered

    // The model moves the data on its own time, so the test waits before it looks at memory.
    platform::PlatformSleepMs(1);
    for (ULONG offset : {0x1000u, 0x1004u, 0x1008u, 0x2000u, 0x2004u})
        EXPECT_EQ(Model().Sram().ReadWord(offset), 0xA5A50001u) << offset;
    // The word after the third one is untouched, which shows that the first link stopped at its
    // count.
    EXPECT_EQ(Model().Sram().ReadWord(0x100C), 0u);
    EXPECT_EQ(Model().TransferUnit().EnabledChannels(), 0u);
    EXPECT_EQ(Model().Interrupts().Status(2) & 1u, 1u);

    DeliverInterrupt();
    // Both links carry the terminal-count interrupt bit, but both finish before the single ISR
    // pass, so the client sees one event.
    EXPECT_EQ(client.events, std::vector<ULONG>{TransferEvent(channel)});
    EXPECT_EQ(client.deferreds.load(), 1);
    EXPECT_EQ(Model().TransferUnit().TerminalCountStatus(), 0u);

    EXPECT_EQ(unit->StopChannel(channel), RES_OK);
    // This was the only running channel, so stopping it also drops the vector and clears the
    // unit's enable bit.
    EXPECT_EQ(Model().Interrupts().Enables(2) & 1u, 0u);
    EXPECT_EQ(Model().TransferUnit().UnitConfiguration() & 1u, 0u);
    unit->UnregisterHandler(channel, &client);
}

TEST_F(TransferUnitTest, ErrorOnChannelZeroReachesTheClientAsAnError) {
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_0_TO_5);
    // Starting from 9 makes the check for channel 0 meaningful: the value must have been written
    // by the call.
    ULONG channel = 9, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    ASSERT_EQ(channel, 0u);
    RecordingClient client;
    ASSERT_EQ(unit->RegisterHandler(channel, 1, &client), RES_OK);
    // A link pointer beyond the on-chip memory stops the chain with an error.
    const TransferLink first = {0x1000, 0x1004, 0x8000, (control & ~TRANSFER_CONTROL_COUNT_MASK) | 1};
    ASSERT_EQ(unit->StartChannel(channel, &first), RES_OK);
    platform::PlatformSleepMs(1);
    DeliverInterrupt();
    // The one-word transfer completes first and reports its terminal count. Only then is the link
    // at 0x8000 followed, which adds the error as a second event.
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[0], TransferEvent(0));
    EXPECT_TRUE(TransferEventIsError(client.events[1]));
    EXPECT_EQ(TransferEventChannel(client.events[1]), 0u);
    EXPECT_EQ(client.deferreds.load(), 1); // errors are not counted
    EXPECT_EQ(unit->StopChannel(channel), RES_OK);
    unit->UnregisterHandler(channel, &client);
}

TEST_F(TransferUnitTest, VectorStaysRegisteredUntilTheLastChannelStops) {
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_0_TO_5);
    d.FlowControl = TRANSFER_FLOW_PERIPHERAL_TO_MEMORY; // waits for a request that never comes
    d.RequestSelect = 0x21;
    ULONG a = 0, b = 0, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &a, &control), RES_OK);
    ASSERT_EQ(unit->OpenChannel(&d, &b, &control), RES_OK);
    // The descriptor has no transfer count, so the field is zero and 4 can be ORed in without
    // masking.
    const TransferLink link = {0x1000, 0x1004, 0, control | 4};
    ASSERT_EQ(unit->StartChannel(a, &link), RES_OK);
    ASSERT_EQ(unit->StartChannel(b, &link), RES_OK);
    // Both channels select request 0x21, and each selection takes a byte of its own in this
    // register: 0x21 and 0x21 give 0x2121.
    EXPECT_EQ(Model().ClockPower().Reg(0x20C).Value(), 0x2121u);
    // A second start on a running channel is refused and must not disturb the count of running
    // channels, which the stops below depend on.
    EXPECT_EQ(unit->StartChannel(a, &link), RES_CHANNEL_ENABLED);
    EXPECT_EQ(unit->StopChannel(a), RES_OK);
    // Channel b still runs, so the vector and the unit stay on. Only the second stop releases
    // them.
    EXPECT_EQ(Model().Interrupts().Enables(2) & 1u, 1u);
    EXPECT_EQ(Model().TransferUnit().UnitConfiguration() & 1u, 1u);
    EXPECT_EQ(unit->StopChannel(b), RES_OK);
    EXPECT_EQ(Model().Interrupts().Enables(2) & 1u, 0u);
    EXPECT_EQ(Model().TransferUnit().UnitConfiguration() & 1u, 0u);
    EXPECT_EQ(Model().ClockPower().Reg(0x20C).Value(), 0u);
}

TEST_F(TransferUnitTest, PowerDownStopsChannelsAndRefusesStarts) {
    TransferChannelDescriptor d = MemoryDescriptor(TRANSFER_GROUP_0_TO_5);
    d.FlowControl = TRANSFER_FLOW_PERIPHERAL_TO_MEMORY;
    d.RequestSelect = 0x21;
    ULONG channel = 0, control = 0;
    ASSERT_EQ(unit->OpenChannel(&d, &channel, &control), RES_OK);
    const TransferLink link = {0x1000, 0x1004, 0, control | 4};
    ASSERT_EQ(unit->StartChannel(channel, &link), RES_OK);
    // The channel is still waiting for its request here, so the power change itself has to stop
    // it.
    EXPECT_EQ(unit->SetPowerState(3), RES_OK);
    EXPECT_EQ(Model().TransferUnit().EnabledChannels(), 0u);
    EXPECT_EQ(unit->RunningMask(), 0u);
    EXPECT_EQ(Model().Interrupts().Enables(2) & 1u, 0u);
    // While powered down a start is refused, though the channel is still open and the link is the
    // one accepted before.
    EXPECT_EQ(unit->StartChannel(channel, &link), RES_INVALID_ARG);
    EXPECT_EQ(unit->SetPowerState(4), RES_NOT_SUPPORTED);
    // Returning to state 0 enables the unit again without a new object.
    EXPECT_EQ(unit->SetPowerState(0), RES_OK);
    EXPECT_EQ(Model().TransferUnit().UnitConfiguration() & 1u, 1u);
}

TEST_F(TransferUnitTest, HandlerRegistrationRules) {
    RecordingClient a, b;
    // Channels run from 0 to 7, so 8 is the first invalid number. No channel is opened in this
    // test: registering a handler does not depend on it.
    EXPECT_EQ(unit->RegisterHandler(8, 1, &a), RES_INVALID_ARG);
    EXPECT_EQ(unit->RegisterHandler(1, 1, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(unit->RegisterHandler(1, 1, &a), RES_OK);
    EXPECT_EQ(unit->RegisterHandler(1, 1, &b), RES_INVALID_ARG);
    unit->UnregisterHandler(1, &b); // not the registered one: no change
    // Still refused, which proves that the mismatched unregister left handler a in place.
    EXPECT_EQ(unit->RegisterHandler(1, 1, &b), RES_INVALID_ARG);
    unit->UnregisterHandler(1, &a);
    EXPECT_EQ(unit->RegisterHandler(1, 1, &b), RES_OK);
    unit->UnregisterHandler(1, &b);
}

} // namespace
