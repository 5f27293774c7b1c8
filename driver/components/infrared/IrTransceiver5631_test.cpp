/*
 * These tests run the real transceiver, bridge interrupt controller and transfer unit against a
 * simulated 5631. Pulses go in through the model and come back as receive records, while sends are
 * judged by the compare values and output writes the model logged. The fixture builds a new bridge
 * and transceiver for each test and takes them down in the reverse order, because the transceiver
 * borrows the bridge's parts. A send that puts out marks waits for block completions, so it runs
 * on a second thread while the test thread delivers the interrupts. Elapsed times are read from
 * the platform clock in nanoseconds.
 */
#include "driver/components/infrared/IrTransceiver5631.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/5631/Gpio5631.h"
#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"
#include "driver/bridge/5631/SramWindow.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/tests/ServiceTestSupport.h"
#include "driver/components/infrared/InfraredControlRegisters.h"
#include "driver/components/infrared/InfraredRegisters.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsTimer.h"
#include "platform/device/Clock.h"

namespace {

using namespace ocq;

// OS services that also make timers and events (the receive poll and the
// data and completion events).
class IrOsServices : public bridge_test::TestOsServices {
public:
    COsTimer* CreateTimer() override { return new COsTimer(); }
    COsEvent* CreateEvent() override { return new COsEvent(); }
};

// A 5631 with the bridge objects the transceiver borrows.
struct IrBridge {
    // The order of these members matters: each is built from ones declared above it, and C++
    // destroys them in the reverse order. A new member has to stand below whatever it points to.
    sim::Bridge5631 model;
    bridge_test::MappedBar0 bar0{model.Function()};
    IrOsServices os;
    bridge_test::RemovalFlagBridge removal;
    CMmioBus* bus = bar0.Bus();
    CSystemControlRegisters systemRegs{bus, CSystemControlRegisters::BASE_5631};
    CInterruptRegisters5631 interruptRegs{bus};
    CClockPowerRegisters5631 clockRegs{bus};
    CGlobalControlRegisters globalRegs{bus};
    CDmaControlRegisters dmaRegs{bus};
    CTransferUnitRegisters transferRegs{bus};
    CGpioRegisters5631 gpioRegs{bus};
    CInterruptController5631 controller{&interruptRegs, &systemRegs, &os, &removal};
    CGpio5631 gpio{&gpioRegs, &os};
    CClockManager5631 clocks{&os, &globalRegs, &clockRegs, &dmaRegs, 1};
    CSramWindow sram{bus, &os};
    CTransferUnit transfer{&os, &transferRegs, &clockRegs, &sram, &controller};

    // The caller owns the result and must delete it before this struct goes, since it keeps
    // working on these members. The one controller fills both controller parameters.
    CIrTransceiver5631* NewTransceiver(ULONG variant = 1) {
        return new CIrTransceiver5631(&os, &gpio, &controller, bus, clockRegs.InfraredClock(), &sram, &transfer,
                                      &clocks, &controller, variant);
    }
    // The bridge's interrupt road once, when the model's line is asserted.
    void DeliverInterrupts() {
        // With no interrupt pending this does nothing, so a test may call it in a loop as often as
        // it likes.
        if (!model.Interrupts().OutputAsserted()) return;
        {
            // The inner block ends the raised level before the deferred part starts, so the two
            // halves run one after the other, each at its own level.
            frame_test::IrqlScope irql(PROFILE_LEVEL);
            controller.Service(nullptr, 0);
        }
        frame_test::IrqlScope irql(DISPATCH_LEVEL);
        controller.Deferred(nullptr, 0);
    }
};

// Two emitters (port masks 1 and 2), one receiver, learning receiver 1, no LED.
std::vector<UCHAR> Descriptor() {
    std::vector<UCHAR> d(IR_BOARD_DESCRIPTOR_SIZE, 0);
    d[1] = 0x02 | 0x10 | 0x80;
    d[2] = 1;
    d[3] = 1;
    d[4] = 0x7F; // no LED
    return d;
}

// Holds one bridge and one transceiver on it, built but neither configured nor started. Tests that
// need a running unit call StartConfigured first; the others check how the unit behaves before
// that.
class IrTransceiverTest : public frame_test::PoolCheckedTest {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bridge = std::make_unique<IrBridge>();
        ir = bridge->NewTransceiver();
        // A constructor cannot return a failure, so Status carries it. A fatal failure here keeps
        // the test body from running, while TearDown still runs.
        ASSERT_EQ(ir->Status(), RES_OK);
    }
    void TearDown() override {
        // The transceiver goes first: its channels give their handlers and transfer channels back
        // to the bridge as they are destroyed, so the bridge must still exist. Both are gone
        // before the base class does its own teardown.
        delete ir;
        bridge.reset();
        PoolCheckedTest::TearDown();
    }
    // Brings the unit up in the order configure, start, resume receiving. A failed ASSERT leaves
    // only this helper, not the test that called it.
    void StartConfigured() {
        const auto d = Descriptor();
        ASSERT_EQ(ir->Configure(d.data(), static_cast<ULONG>(d.size())), RES_OK);
        ASSERT_EQ(ir->Start(), RES_OK);
        ASSERT_EQ(ir->ResumeReceive(), RES_OK);
    }
    // Transmits on a thread of its own while this one plays the bridge's
    // interrupt road (the block completions come through it).
    RESULT TransmitWithInterrupts(const IrTransmitRecord& record) {
        // The sender writes result before it sets done, and this thread reads result only after
        // the join, so result itself need not be atomic.
        std::atomic<bool> done{false};
        RESULT result = 99;
        std::thread sender([&] {
            platform::ClockThreadScope scope("ir-sender");
            result = ir->Transmit(&record);
            done = true;
        });
        // Each turn lets a millisecond pass and then delivers what is pending. Without this loop
        // the send would see no completions and would run into its block time-out.
        while (!done) {
            platform::PlatformSleepMs(1);
            bridge->DeliverInterrupts();
        }
        sender.join();
        return result;
    }
    // Everything received until a record with the end flag (a read that
    // times out only returns nothing).
    std::vector<LONG> ReceiveBurst(ULONG* carrier = nullptr) {
        std::vector<LONG> values;
        // The limit of 20 reads ends the loop even when no end flag ever comes; the caller then
        // sees too few or wrong values instead of a hang.
        for (int reads = 0; reads < 20; ++reads) {
            IrReceiveRecord record = {};
            // ByteCount goes in as the room in the record and comes out as the bytes received, so
            // it is set afresh for each read.
            record.ByteCount = sizeof record.Data;
            EXPECT_EQ(ir->ReceiveLocked(&record), RES_OK);
            values.insert(values.end(), record.Data, record.Data + record.ByteCount / 4);
            // Empty reads leave the carrier alone, so the caller gets the one from the last record
            // that held data.
            if (carrier && record.ByteCount) *carrier = record.CarrierHz;
            if (record.EndFlag) break;
        }
        return values;
    }

    std::unique_ptr<IrBridge> bridge;
    // Owned by the fixture though it is a plain pointer; a test may delete it and put another one
    // here, and TearDown then deletes that one.
    CIrTransceiver5631* ir = nullptr;
};

TEST_F(IrTransceiverTest, ConfigureChecksTheDescriptor) {
    auto d = Descriptor();
    // The two refused calls must leave the unit unconfigured, since the third has to succeed. Only
    // a successful call uses up the single configuration, and the fourth is then refused for its
    // state.
    EXPECT_EQ(ir->Configure(d.data(), 19), RES_INVALID_ARG);
    EXPECT_EQ(ir->Configure(nullptr, 20), RES_NULL_ARG);
    EXPECT_EQ(ir->Configure(d.data(), 20), RES_OK);
    EXPECT_EQ(ir->Configure(d.data(), 20), RES_WRONG_STATE);
    IrDeviceCaps caps = {};
    EXPECT_EQ(ir->GetDeviceCaps(&caps), RES_OK);
    EXPECT_EQ(caps.ProtocolVersion, 0x100u);
    EXPECT_EQ(caps.TransmitPorts, 2u);
    EXPECT_EQ(caps.ReceivePorts, 1u);
    ULONG emitters = 0;
    EXPECT_EQ(ir->GetEmitters(&emitters), RES_OK);
    // The port masks 1 and 2 of the two emitters, joined.
    EXPECT_EQ(emitters, 3u);
}

TEST_F(IrTransceiverTest, StartOpensTheChannelsAndReportsReady) {
    // A start value that is neither 0 nor 1 shows that the call really writes its answer.
    UCHAR ready = 9;
    EXPECT_EQ(ir->IsReady(&ready), RES_OK);
    EXPECT_EQ(ready, 0);
    StartConfigured();
    EXPECT_EQ(ir->IsReady(&ready), RES_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(ir->IsStarted(), 1);
    EXPECT_EQ(bridge->model.WakeDetector().Word(0x044), 0x80000000u);
    // This is the register RegisterFilesLieOnTheInfraredBlocks finds as Output1: 0x10D000 + 0x844.
    EXPECT_EQ(bridge->model.WakeDetector().Word(0x844), 0x80000000u);
    // Bit 0 is masked out here; the learning test checks it on its own.
    EXPECT_EQ(bridge->model.ClockPower().Reg(0x208).Value() & 0xE, 8u);
    EXPECT_EQ(ir->Stop(), RES_OK);
    EXPECT_EQ(ir->IsStarted(), 0);
}

TEST_F(IrTransceiverTest, PulseTrainComesBackAsDurations) {
    StartConfigured();
    bridge->model.Infrared().InjectPulses({+1000, -500, +600});
    const std::vector<LONG> values = ReceiveBurst();
    // Three injected pulses and one closing space. Marks are positive and spaces negative, in
    // microseconds; the closing space is longer than the default time-out of 100,000 us.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], 1000);
    EXPECT_EQ(values[1], -500);
    EXPECT_EQ(values[2], 600);
    EXPECT_LT(values[3], -100000); // the time-out closes the burst
}

// A reader waiting for data (here up to 5 s) holds the busy flag; a stop
// wakes it and deletes the receive channel only once it has left.
TEST_F(IrTransceiverTest, StopWakesAWaitingReaderBeforeTheChannelGoes) {
    StartConfigured();
    ASSERT_EQ(ir->SetReceiveMode(1, 0, 5000), RES_OK);
    std::atomic<bool> started{false}, done{false};
    RESULT result = 99;
    IrReceiveRecord record = {};
    record.ByteCount = sizeof record.Data;
    std::thread reader([&] {
        platform::ClockThreadScope scope("ir-reader");
        started = true;
        result = ir->ReceiveLocked(&record);
        done = true;
    });
    // Once the reader counts with the clock, time moves only while it waits.
    while (!started) platform::PlatformSleepMs(1);
    // Gives the reader time to get into its wait; that done is still false afterwards shows it is
    // blocked there.
    platform::PlatformSleepMs(50);
    EXPECT_FALSE(done);
    const uint64_t before = platform::ClockNowNs();
    EXPECT_EQ(ir->Stop(), RES_OK);
    // 100 ms is far below the reader's 5000 ms, so the stop must have woken it rather than waited
    // it out.
    EXPECT_LT(platform::ClockNowNs() - before, 100'000'000u);
    reader.join();
    EXPECT_EQ(result, RES_OK);
    // The record went in with its full room, so the zero was written by the read that was woken.
    EXPECT_EQ(record.ByteCount, 0u);
    EXPECT_EQ(ir->ReceiveLocked(&record), RES_NOT_INITIALIZED) << "no receive channel any more";
}

// A time-out beyond the microsecond range (here 4,294,968 ms, which times
// 1000 would wrap to 704 us) is taken as the longest one: the 1 ms pulses of
// a train fill a whole packet instead of each space ending a burst.
TEST_F(IrTransceiverTest, ATimeOutBeyondTheCounterRangeIsTheLongestOne) {
    StartConfigured();
    ASSERT_EQ(ir->SetReceiveMode(0, 0, 4'294'968), RES_OK);
    std::vector<LONG> train;
    // Makes 26 values, one more than the record is expected to return, so the record fills before
    // the train is used up.
    for (int i = 0; i < 13; ++i) {
        train.push_back(+1000);
        train.push_back(-1000);
    }
    bridge->model.Infrared().InjectPulses(train);
    IrReceiveRecord record = {};
    record.ByteCount = sizeof record.Data;
    ASSERT_EQ(ir->ReceiveLocked(&record), RES_OK);
    ASSERT_EQ(record.ByteCount, 25 * sizeof(LONG));
    EXPECT_EQ(record.EndFlag, 0) << "no space ended the burst";
    // Even places hold the marks and odd places the spaces, so a lost or doubled value would show
    // as a wrong sign from there on.
    for (ULONG i = 0; i < 25; ++i) EXPECT_EQ(record.Data[i], i % 2 ? -1000 : 1000) << i;
}

// A reader with room for two values gets them as soon as they are waiting,
// from the packet still being filled: it does not wait for the burst to end
// (here 5 s of silence) or for the packet to fill.
TEST_F(IrTransceiverTest, WaitingValuesOfAnOpenPacketFillASmallRoomAtOnce) {
    StartConfigured();
    ASSERT_EQ(ir->SetReceiveMode(0, 0, 5000), RES_OK);
    bridge->model.Infrared().InjectPulses({+1000, -500, +600, -700, +800});
    platform::PlatformSleepMs(50); // the edges are in and decoded
    IrReceiveRecord record = {};
    record.ByteCount = 2 * sizeof(LONG);
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(ir->ReceiveLocked(&record), RES_OK);
    // 20 ms against a time-out of 5 s: the read cannot have waited for the closing space.
    EXPECT_LT(platform::ClockNowNs() - before, 20'000'000u);
    ASSERT_EQ(record.ByteCount, 2 * sizeof(LONG));
    EXPECT_EQ(record.EndFlag, 0);
    EXPECT_EQ(record.Data[0], 1000);
    EXPECT_EQ(record.Data[1], -500);
    // The rest comes with the space that ends the burst.
    record = {};
    record.ByteCount = sizeof record.Data;
    ASSERT_EQ(ir->ReceiveLocked(&record), RES_OK);
    // The three values left over from the five injected, and then the closing space, which is
    // longer than the 5000 ms time-out, or 5,000,000 us.
    ASSERT_EQ(record.ByteCount, 4 * sizeof(LONG));
    EXPECT_EQ(record.EndFlag, 1);
    EXPECT_EQ(record.Data[0], 600);
    EXPECT_EQ(record.Data[1], -700);
    EXPECT_EQ(record.Data[2], 800);
    EXPECT_LT(record.Data[3], -5'000'000);
}

TEST_F(IrTransceiverTest, LongMarkIsFollowedByASyntheticSpace) {
    StartConfigured();
    bridge->model.Infrared().InjectPulses({+60000});
    // No space was injected, so the -250000 is made on the receive side. Comparing the whole list
    // also shows that nothing else follows the mark.
    EXPECT_EQ(ReceiveBurst(), (std::vector<LONG>{60000, -250000}));
}

TEST_F(IrTransceiverTest, LearningModeGivesStepsOf50AndACarrierEstimate) {
    StartConfigured();
    ASSERT_EQ(ir->SetReceiveMode(1, 0, 0), RES_OK);
    EXPECT_EQ(bridge->model.ClockPower().Reg(0x208).Value() & 1u, 1u);
    bridge->model.Infrared().InjectPulses({+1000, -2000, +1000, -2000, +1000}, 38000);
    ULONG carrier = 0;
    const std::vector<LONG> values = ReceiveBurst(&carrier);
    // The five injected values and at least one space that closes the burst.
    ASSERT_GE(values.size(), 6u);
    for (LONG v : values) EXPECT_EQ(v % 50, 0) << v;
    EXPECT_EQ(values[0], 1000);
    EXPECT_EQ(values[1], -2000);
    // Half periods of 13.2 us, added up in counter ticks: within 1 %.
    EXPECT_GT(carrier, 37600u);
    EXPECT_LT(carrier, 38400u);
    EXPECT_EQ(ir->SetReceiveMode(0, 2, 0), 5u); // one receive port
}

TEST_F(IrTransceiverTest, TransmitEdgesComeEveryHalfCarrierPeriodAndTheIdleLevelReturns) {
    StartConfigured();
    IrTransmitRecord record = {};
    record.PortMask = 1;
    record.CarrierPeriodUs = 24; // (24 + 2) x 54000 / 2000 = 702 ticks
    record.Data[0] = 260;        // 10 carrier cycles
    record.Data[1] = -500;
    record.Data[2] = 260;
    record.ByteCount = 12;
    EXPECT_EQ(TransmitWithInterrupts(record), RES_OK);

    const auto edges = bridge->model.Infrared().Edges();
    // A mark of 260 us is 260 / 26 = 10 cycles and gives 19 compare values: one for the first
    // cycle, whose on-edge is already there, and two for each of the other nine. The space adds
    // one, the on-edge of the second mark, so 19 + 1 + 19 = 39.
    ASSERT_EQ(edges.size(), 39u);
    for (size_t i = 0; i < 19; ++i) {
        EXPECT_EQ(edges[i].emitter, 0u);
        EXPECT_EQ(edges[i].compare, 702u * (i + 1)) << i;
    }
    // The first mark's last off-edge lies at 19 half periods, but the space counts from the end of
    // the tenth cycle at 20: 14040 + 27000 = 41040 ticks.
    EXPECT_EQ(edges[19].compare, 702u * 20 + 54u * 500);
    EXPECT_EQ(edges[20].compare, edges[19].compare + 702);
    const auto outputs = bridge->model.Infrared().OutputHistory();
    // At its end a send writes the idle level and then 0, so these are the last two output values.
    ASSERT_GE(outputs.size(), 2u);
    EXPECT_EQ(outputs[outputs.size() - 2], 0xA0u);
    EXPECT_EQ(outputs.back(), 0u);
    EXPECT_EQ(bridge->transfer.RunningMask(), 1u); // only the receive channel still runs
}

TEST_F(IrTransceiverTest, LongMarkRunsThroughTheRingInBlocks) {
    StartConfigured();
    IrTransmitRecord record = {};
    record.PortMask = 1;
    record.CarrierPeriodUs = 24;
    record.Data[0] = 26000; // 1000 cycles: 1999 compare values, four blocks
    record.ByteCount = 4;
    EXPECT_EQ(TransmitWithInterrupts(record), RES_OK);
    const auto edges = bridge->model.Infrared().Edges();
    ASSERT_EQ(edges.size(), 1999u);
    // Evenly spaced values across the whole list show that no entry is lost, repeated or out of
    // order where one ring block follows another. ASSERT stops at the first wrong one instead of
    // reporting up to 1999.
    for (size_t i = 0; i < edges.size(); ++i) ASSERT_EQ(edges[i].compare, 702u * (i + 1)) << i;
}

TEST_F(IrTransceiverTest, TransmitRefusals) {
    StartConfigured();
    IrTransmitRecord record = {};
    record.PortMask = 1;
    record.ByteCount = 0;
    EXPECT_EQ(ir->Transmit(&record), RES_BAD_BYTE_COUNT);
    record.ByteCount = (IR_TRANSMIT_VALUES + 1) * 4; // beyond the record
    EXPECT_EQ(ir->Transmit(&record), RES_BAD_BYTE_COUNT);
    record.ByteCount = 8; // spaces only: it only waits
    record.Data[0] = -2000;
    record.Data[1] = -3000;
    // The channel sleeps through the spaces, 2 ms and 3 ms, and returns before it starts a
    // transfer. No completion is needed, so the call can run on this thread.
    EXPECT_EQ(ir->Transmit(&record), RES_OK);
    EXPECT_TRUE(bridge->model.Infrared().Edges().empty());
}

TEST_F(IrTransceiverTest, CarrierPeriodAtTheTopOfTheRangeSendsAPlainMark) {
    StartConfigured();
    IrTransmitRecord record = {};
    record.PortMask = 2;
    record.CarrierPeriodUs = 0xFFFFFFFE; // period + 2 would wrap in 32 bits
    record.Data[0] = 100;
    record.ByteCount = 4;
    EXPECT_EQ(TransmitWithInterrupts(record), RES_OK);
    const auto edges = bridge->model.Infrared().Edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].emitter, 1u);
    // In 64 bits the cycle is 4,294,967,296 us long, so 100 us holds no full cycle and the mark
    // goes out unmodulated: 100 x 54 = 5400 ticks. The single edge is its end, because the start
    // at 0 is not logged as an edge.
    EXPECT_EQ(edges[0].compare, 5400u);
}

TEST_F(IrTransceiverTest, WakePatternIsArmedWhenTheCardSleeps) {
    StartConfigured();
    ASSERT_EQ(ir->SetWakePattern(1, 12, 1), RES_OK);
    EXPECT_EQ(ir->SetPowerState(1, 0xFFFFFFFF), RES_OK);
    auto& wake = bridge->model.WakeDetector();
    EXPECT_EQ(wake.Word(0x020), 0xFCA93955u);
    EXPECT_EQ(wake.Word(0x024), 0x555AA556u);
    EXPECT_EQ(wake.Word(0x028), 0x555A5000u);
    EXPECT_EQ(wake.Word(0x02C), 0u);
    EXPECT_EQ(wake.Word(0x034), 0xFFFFF3FFu);
    EXPECT_EQ(wake.Word(0x040), 1u);
    // The wake comes while the pattern is armed; the return to state 0 then has to notice it and
    // keep it for GetWakeSource.
    wake.SignalWake();
    EXPECT_EQ(ir->SetPowerState(0, 0xFFFFFFFF), RES_OK);
    UCHAR woke = 0;
    EXPECT_EQ(ir->GetWakeSource(&woke), RES_OK);
    EXPECT_EQ(woke, 1);
    // This word is 1 while the pattern is armed, so the return to state 0 has also disarmed it.
    EXPECT_EQ(wake.Word(0x040), 0u);
    EXPECT_EQ(ir->IsStarted(), 1);
}

// One row of the wake pattern table. In a refused row the last two fields are not compared and
// stay 0.
struct WakeCase {
    ULONG protocol;
    ULONG payload;
    UCHAR address;
    RESULT result;
    ULONG pattern1;
    ULONG mask2;
};

class IrWakePatternTest : public IrTransceiverTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(IrWakePatternTest, RowsAndRefusals) {
    const WakeCase& c = GetParam();
    // The unit is neither configured nor started here, so a pattern can be set and its words
    // worked out before either.
    EXPECT_EQ(ir->SetWakePattern(c.protocol, c.payload, c.address), c.result);
    if (c.result == RES_OK) {
        EXPECT_EQ(ir->WakeWords().Pattern[1], c.pattern1);
        EXPECT_EQ(ir->WakeWords().Mask[2], c.mask2);
    }
}

// The rows probe the edges of the address range: protocol 1 takes 8 but refuses 0 and 9, protocol
// 2 takes 16 but refuses 17.
INSTANTIATE_TEST_SUITE_P(Rows, IrWakePatternTest,
                         ::testing::Values(WakeCase{1, 12, 8, RES_OK, 0x555AA6A6, 0xFFFFF000},
                                           WakeCase{1, 13, 1, RES_OK, 0x555AA556, 0xFFFFF000},
                                           WakeCase{2, 12, 16, RES_OK, 0x52AAAA15, 0xFE000000},
                                           WakeCase{2, 5, 1, RES_OK, 0xAAAA4450, 0xF8000000},
                                           WakeCase{1, 12, 9, RES_INVALID_ARG, 0, 0},
                                           WakeCase{1, 12, 0, RES_INVALID_ARG, 0, 0},
                                           WakeCase{2, 12, 17, RES_INVALID_ARG, 0, 0}));

TEST_F(IrTransceiverTest, ReferenceClockFollowsTheBridgePowerMode) {
    StartConfigured();
    EXPECT_EQ(ir->SetPowerState(1, 2), RES_OK);
    // The working clock is also the value the member starts with, so this step through the sleep
    // clock is what gives the later comparison its meaning.
    EXPECT_EQ(ir->ReferenceClock(), IR_CLOCK_SLEEP_HZ);
    EXPECT_EQ(ir->SetPowerState(0, 2), RES_OK);
    EXPECT_EQ(ir->ReferenceClock(), IR_CLOCK_WORKING_HZ);
    EXPECT_EQ(ir->SetPowerState(4, 2), RES_NOT_SUPPORTED);
}

TEST_F(IrTransceiverTest, VariantZeroReportsNoPorts) {
    CIrTransceiver5631* other = nullptr;
    delete ir; // frees its memory blocks for the second one
    // Stored in the fixture's pointer so that TearDown deletes it. The same descriptor gives two
    // transmit ports and one receive port on variant 1, so the zeros below come from the variant.
    ir = bridge->NewTransceiver(0);
    const auto d = Descriptor();
    ASSERT_EQ(ir->Configure(d.data(), 20), RES_OK);
    IrDeviceCapsV2 caps = {};
    EXPECT_EQ(ir->GetDeviceCapsV2(&caps), RES_OK);
    EXPECT_EQ(caps.TransmitPorts, 0u);
    EXPECT_EQ(caps.ReceivePorts, 0u);
    EXPECT_EQ(caps.Flags, 0x54u);
    delete other;
}

// The transceiver's own register files over the bridge's register window.
TEST_F(IrTransceiverTest, RegisterFilesLieOnTheInfraredBlocks) {
    CInfraredControlRegisters control(bridge->bus);
    CInfraredRegisters wake(bridge->bus);
    ASSERT_EQ(control.FileStatus(), RES_OK);
    ASSERT_EQ(wake.FileStatus(), RES_OK);
    EXPECT_EQ(control.StatusClear.Address(), 0x102FE8u);
    // Block base 0x102000 plus offset 0xFE8. The null checks below are fatal because the pointers
    // are followed right after them.
    ASSERT_NE(wake.RxConfig.At(16), nullptr);
    EXPECT_EQ(wake.RxConfig.At(16)->Address(), 0x10D060u);
    ASSERT_NE(wake.Output1(), nullptr);
    EXPECT_EQ(wake.Output1()->Address(), 0x10D844u);
}

TEST_F(IrTransceiverTest, MissingBridgeObjectsLeaveItNotBuilt) {
    // Only the GPIO object is missing. The constructor still completes, and the destructor runs on
    // the half-built object at the end of the test, while the bridge is alive.
    CIrTransceiver5631 broken(&bridge->os, nullptr, &bridge->controller, bridge->bus,
                              bridge->clockRegs.InfraredClock(), &bridge->sram, &bridge->transfer, &bridge->clocks,
                              &bridge->controller, 1);
    EXPECT_EQ(broken.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(broken.Start(), RES_NOT_INITIALIZED);
    EXPECT_EQ(broken.Service(nullptr, 0), RES_NOT_INITIALIZED);
}

} // namespace
