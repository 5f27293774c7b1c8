// The variant-2 interrupt unit over an in-memory register bus: the event
// table's bits and sources, acknowledges, software events, power and the
// subscriber table's limits.
#include "driver/components/decoders/variant2/InterruptUnit2.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"

namespace ocq::decoder_test {
namespace {

// The addresses as the bus sees them; they are the keys into the register map and the write log.
constexpr ULONG kStatus = Block2Address(0x80FE0);
constexpr ULONG kEnable = Block2Address(0x80FE4);
constexpr ULONG kClear = Block2Address(0x80FE8);

// One subscriber, passed as its own context. It records the ids it is called with and, when
// unsubscribeFrom is set, ends a subscription from inside the callback.
struct Calls {
    std::vector<ULONG> ids;
    InterruptUnitOps* unsubscribeFrom = nullptr; // a callback that leaves
    PVOID* handle = nullptr;
    static void Callback(ULONG id, PVOID context, ULONG value, PVOID) {
        auto* self = static_cast<Calls*>(context);
        EXPECT_EQ(value, 0u);
        self->ids.push_back(id);
        if (self->unsubscribeFrom) {
            EXPECT_EQ(InterruptUnit_Unsubscribe(self->unsubscribeFrom, *self->handle), RES_OK);
        }
    }
};

// The unit is created but not opened, so each test decides when to open it and can check the
// closed state first.
class InterruptUnit2Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        params.DecoderChip = &chip.chip;
        params.InterruptSource = &sources.table;
        ASSERT_EQ(InterruptUnit2_Create(&unit, nullptr, 0), RES_OK);
    }
    void TearDown() override {
        // Destroy nulls the context, so a test that has already destroyed the unit is skipped
        // here.
        if (unit.Context) {
            // The result is ignored: a test may have closed the unit or never opened it, which
            // gives RES_NOT_INITIALIZED.
            InterruptUnit_Close(&unit);
            EXPECT_EQ(unit.Destroy(&unit), RES_OK);
        }
        DecoderChipTest::TearDown();
    }
    // Starts from a null handle, so a refused subscription can be compared with nullptr.
    PVOID Subscribe(ULONG id, Calls* calls, RESULT expected = RES_OK) {
        PVOID handle = nullptr;
        EXPECT_EQ(InterruptUnit_Subscribe(&unit, &handle, id, Calls::Callback, calls), expected) << id;
        return handle;
    }

    // Declared before the chip, which is built from the bus's table; members are initialized in
    // this order.
    MemoryRegisterBus bus;
    BusChip chip{&bus.table};
    RecordingSources sources;
    DecoderOpenParams params{};
    InterruptUnitOps unit{};
};

TEST_F(InterruptUnit2Test, OpenResetsTheBlockAndNeedsItsPartners) {
    ULONG power = 0;
    EXPECT_EQ(unit.GetPowerState(&unit, &power), RES_OK);
    EXPECT_EQ(power, 3u);
    DecoderOpenParams bare{};
    // Only the chip is given, so the missing interrupt sources alone cause the refusal.
    bare.DecoderChip = &chip.chip;
    EXPECT_EQ(unit.Open(&unit, &bare), RES_NOT_INITIALIZED) << "no interrupt sources";
    EXPECT_EQ(unit.Open(&unit, nullptr), RES_NULL_ARG);

    // Stale state from before the open: bits 0, 6, 16 and 31 pending and every event enabled.
    bus.registers[kStatus] = 0x80010041;
    bus.registers[kEnable] = 0xFFFFFFFF;
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    // The order matters as much as the values: enables off first, then the status word written
    // back unchanged to the clear register.
    EXPECT_EQ(bus.writes, (std::vector<std::pair<ULONG, ULONG>>{{kEnable, 0}, {kClear, 0x80010041}}));
    EXPECT_EQ(params.InterruptUnit, &unit);
    EXPECT_EQ(unit.GetPowerState(&unit, &power), RES_OK);
    EXPECT_EQ(power, 0u);
    EXPECT_EQ(unit.Open(&unit, &params), RES_NO_BUS_HANDLE) << "already open";
}

TEST_F(InterruptUnit2Test, UnknownIdsAreRefusedAndLeaveEverySlotFree) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    const size_t writes = bus.writes.size();
    // Most of these sit at the edges of the known ranges: 66 and 68 around 67, 259 in the gap, 279
    // after the last register and source ids, 511 and 533 around 512 to 532, 767 and 769 around
    // 768.
    for (ULONG id : {0u, 1u, 66u, 68u, 73u, 77u, 255u, 259u, 279u, 511u, 533u, 767u, 769u})
        EXPECT_EQ(Subscribe(id, nullptr, RES_INVALID_ARG), nullptr);
    // The refusal comes from the event lookup, before a register or a source is reached.
    EXPECT_EQ(bus.writes.size(), writes);
    EXPECT_TRUE(sources.calls.empty());
    // All 32 slots are still free.
    Calls calls;
    // A record left behind by a refused id would make one of these fail. 67 is a software event,
    // so filling the table needs no hardware.
    for (int i = 0; i < 32; ++i) ASSERT_NE(Subscribe(67, &calls), nullptr) << i;
    EXPECT_EQ(Subscribe(67, &calls, RES_NO_MEMORY), nullptr) << "the 33rd";
}

TEST_F(InterruptUnit2Test, TheFirstSubscriberArmsBitAndSourceTheLastDisarmsThem) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    const size_t writes = bus.writes.size();
    Calls a, b;
    PVOID first = Subscribe(256, &a);
    // Acknowledge, then enable, both for bit 0.
    EXPECT_EQ(bus.WritesSince(writes), (std::vector<std::pair<ULONG, ULONG>>{{kClear, 0x1}, {kEnable, 0x1}}));
    EXPECT_EQ(sources.calls, std::vector<std::string>{"enable 1 71"});
    EXPECT_EQ(sources.lastUnit, &unit);

    const size_t armed = bus.writes.size();
    PVOID second = Subscribe(256, &b);
    EXPECT_EQ(bus.writes.size(), armed) << "a second subscriber writes nothing";
    EXPECT_EQ(sources.calls.size(), 1u);
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, first), RES_OK);
    EXPECT_EQ(bus.writes.size(), armed) << "one subscriber is left";
    // The record is already freed. The unit compares addresses only, and nothing was allocated in
    // between that could have taken the same one.
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, first), RES_INVALID_ARG) << "no longer in the table";
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, second), RES_OK);
    EXPECT_EQ(bus.At(kEnable), 0u);
    EXPECT_EQ(sources.calls.back(), "disable 71");
}

TEST_F(InterruptUnit2Test, EachKindOfEventArmsWhatItHas) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    // The ids lie at the ends of the ranges and on both sides of the jumps, such as 273 at bit 21
    // and 274 at bit 24.
    struct Case {
        ULONG id;
        ULONG enableBits; // 0: no register bit
        const char* source; // null: none
    } cases[] = {
        {257, 1u << 5, "enable 2 72"},  {258, 1u << 6, "enable 2 73"},  {260, 1u << 8, "enable 2 75"},
        {268, 1u << 16, "enable 2 83"}, {270, 1u << 18, "enable 2 85"}, {273, 1u << 21, "enable 2 88"},
        {274, 1u << 24, "enable 2 89"}, {276, 1u << 26, "enable 2 91"}, {277, 1u << 31, "enable 0 92"},
        {278, 0, "enable 2 93"},        {512, 0, "enable 2 96"},        {518, 0, "enable 1 102"},
        {523, 0, "enable 2 107"},       {531, 0, "enable 1 115"},       {532, 0, "enable 2 116"},
        {768, 0, "enable 1 117"},       {67, 0, nullptr},               {76, 0, nullptr},
    };
    Calls calls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        sources.calls.clear();
        // Cleared for each case, so the comparison below sees only this event's bit.
        bus.registers[kEnable] = 0;
        const size_t writes = bus.writes.size();
        PVOID handle = Subscribe(c.id, &calls);
        EXPECT_EQ(bus.At(kEnable), c.enableBits);
        // A register event costs two writes, acknowledge and enable; the others cost none.
        EXPECT_EQ(bus.writes.size() - writes, c.enableBits ? 2u : 0u);
        EXPECT_EQ(sources.calls, c.source ? std::vector<std::string>{c.source} : std::vector<std::string>{});
        EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, handle), RES_OK);
    }
}

TEST_F(InterruptUnit2Test, ARefusedSourceLeavesNoRecordAndNoBit) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    // Source 83 belongs to event 268, whose bit 16 is armed before the source is asked.
    sources.refused.insert(83);
    Calls calls;
    EXPECT_EQ(Subscribe(268, &calls, RES_INVALID_ARG), nullptr);
    // The bit was set and then taken back when the source refused.
    EXPECT_EQ(bus.At(kEnable), 0u);
    // The slot is free again: 32 more fit.
    for (int i = 0; i < 32; ++i) ASSERT_NE(Subscribe(74, &calls), nullptr);
}

TEST_F(InterruptUnit2Test, ASourceThatWillNotDisarmKeepsTheRecord) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    Calls calls;
    PVOID handle = Subscribe(268, &calls);
    // Refused only after the subscription, so arming succeeds and just the disarming fails.
    sources.refused.insert(83);
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, handle), RES_INVALID_ARG);
    EXPECT_EQ(bus.At(kEnable), 1u << 16) << "still armed";
    // The dispatch shows that the record is still in its slot and gets its event.
    ASSERT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(83)), RES_OK);
    EXPECT_EQ(calls.ids, std::vector<ULONG>{268});
    // With the source willing again, the same handle ends the subscription, so the earlier failure
    // used nothing up.
    sources.refused.clear();
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, handle), RES_OK);
}

TEST_F(InterruptUnit2Test, ABridgeSourceIsAcknowledgedAndReachesItsSubscribers) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    Calls capture, last, timer, other;
    Subscribe(277, &capture);
    Subscribe(768, &last);
    Subscribe(74, &timer);
    // A bystander on another register event; it must not be called by any dispatch below.
    Subscribe(256, &other);

    size_t writes = bus.writes.size();
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(92)), RES_OK);
    // Event 277 is bit 31, and only that bit is written.
    EXPECT_EQ(bus.WritesSince(writes), (std::vector<std::pair<ULONG, ULONG>>{{kClear, 0x80000000}}));
    EXPECT_EQ(capture.ids, std::vector<ULONG>{277});

    writes = bus.writes.size();
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(117)), RES_OK);
    EXPECT_EQ(last.ids, std::vector<ULONG>{768});
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, 74), RES_OK);
    EXPECT_EQ(timer.ids, std::vector<ULONG>{74});
    EXPECT_EQ(bus.writes.size(), writes) << "sources without a bit and software events write nothing";

    // 70 and 118 lie just outside the range 71 to 117.
    for (ULONG source : {70u, 118u, 74u}) // 74 is event 259, which has no entry
        EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(source)), RES_INVALID_ARG) << source;
    // One above the highest plain id that is accepted.
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, 770), RES_INVALID_ARG);
    // 0 has no event entry, but a plain id is only checked against the upper bound, so this
    // succeeds and calls nobody.
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, 0), RES_OK);
    EXPECT_TRUE(other.ids.empty());
    EXPECT_EQ(capture.ids.size(), 1u);
}

TEST_F(InterruptUnit2Test, PowerHoldsTheBlockOffAndCallsNobodyUntilItReturns) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    Calls calls;
    Subscribe(277, &calls);
    // The memory bus does not drop status bits when the clear register is written, so this one is
    // still pending at the reset below.
    bus.registers[kStatus] = 0x80000000;
    ASSERT_EQ(unit.SetPowerState(&unit, 1, 1), RES_OK);
    EXPECT_EQ(bus.At(kEnable), 0u) << "held off";
    const size_t writes = bus.writes.size();
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(92)), RES_OK);
    EXPECT_EQ(bus.WritesSince(writes), (std::vector<std::pair<ULONG, ULONG>>{{kClear, 0x80000000}}))
        << "acknowledged";
    EXPECT_TRUE(calls.ids.empty()) << "nobody called in power state 1";

    ASSERT_EQ(unit.SetPowerState(&unit, 3, 1), RES_OK);
    // The one extra write is the acknowledge from the dispatch; going from 1 to 3 adds none.
    EXPECT_EQ(bus.writes.size(), writes + 1) << "already held off";
    ASSERT_EQ(unit.SetPowerState(&unit, 0, 1), RES_OK);
    EXPECT_EQ(bus.WritesSince(writes + 1),
              (std::vector<std::pair<ULONG, ULONG>>{{kEnable, 0}, {kClear, 0x80000000}}))
        << "reset; the enables come back with the audio decoder";
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, 74 + 0), RES_OK);
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(92)), RES_OK);
    // The record outlived the power-down: the event arrives again although its enable bit is still
    // 0. The dispatch in state 1 was not kept for later.
    EXPECT_EQ(calls.ids, std::vector<ULONG>{277});
    // 3 is the highest state.
    EXPECT_EQ(unit.SetPowerState(&unit, 4, 1), RES_INVALID_ARG);
}

TEST_F(InterruptUnit2Test, ACallbackMayLeaveWhileItsEventIsDispatched) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    Calls leaving, staying;
    PVOID handle = Subscribe(523, &leaving);
    // Both records hold the same event, and the leaving one has the lower slot, so it is called
    // first. As one subscriber remains, its departure does not disarm source 107.
    Subscribe(523, &staying);
    leaving.unsubscribeFrom = &unit;
    leaving.handle = &handle;
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(107)), RES_OK);
    // Reset so that a wrong second call would show up in the ids and not as an unsubscribe with a
    // dead handle.
    leaving.unsubscribeFrom = nullptr;
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, InterruptUnit_SourceEventId(107)), RES_OK);
    EXPECT_EQ(leaving.ids, std::vector<ULONG>{523});
    // The first dispatch still reached the second subscriber after the first had left.
    EXPECT_EQ(staying.ids, (std::vector<ULONG>{523, 523}));
}

TEST_F(InterruptUnit2Test, CloseFreesTheRecordsAndRefusesWhatFollows) {
    ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    Calls calls;
    PVOID handle = Subscribe(256, &calls);
    Subscribe(67, &calls);
    // Close zeroes the enables before anything else, so this failure stops it with its records
    // intact.
    bus.failWrites.insert(kEnable);
    EXPECT_EQ(InterruptUnit_Close(&unit), RES_WRITE_FAILED) << "the unit stays open";
    bus.failWrites.clear();
    EXPECT_EQ(InterruptUnit_Close(&unit), RES_OK);
    EXPECT_EQ(sources.calls, std::vector<std::string>{"enable 1 71"}) << "sources are not disarmed here";
    EXPECT_EQ(InterruptUnit_Close(&unit), RES_NOT_INITIALIZED);
    // The open check comes before the handle is looked up, so the freed record is not touched.
    EXPECT_EQ(InterruptUnit_Unsubscribe(&unit, handle), RES_NOT_INITIALIZED);
    EXPECT_EQ(InterruptUnit_Dispatch(&unit, 67), RES_NOT_INITIALIZED);
    EXPECT_EQ(Subscribe(67, &calls, RES_NOT_INITIALIZED), nullptr);
}

TEST_F(InterruptUnit2Test, TheFactoryBuildsVariantTwo) {
    // The fixture's own unit is not needed here. Destroying it also makes TearDown skip it.
    InterruptUnit_Close(&unit);
    unit.Destroy(&unit);
    // Only variant 2 gives a unit with these settings; 0 and 4 are refused.
    for (USHORT variant : {2, 0, 4}) {
        ComponentSettings settings = SettingsOf(variant, {});
        InterruptUnitOps* table = nullptr;
        const RESULT result = InterruptUnit_Create(&settings, &table);
        EXPECT_EQ(result, variant == 2 ? RES_OK : RES_NOT_SUPPORTED) << variant;
        if (table) {
            EXPECT_EQ(DecoderComponent_DestroyTable(table), RES_OK);
        }
    }
}

} // namespace
} // namespace ocq::decoder_test
