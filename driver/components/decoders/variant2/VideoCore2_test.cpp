// The variant-2 video core: its register rules on an in-memory register bus
// (sharpness, forcing, lock state and code, noise reduction, output
// parameters, timing sets) and its detection on the 5631 model, which locks
// to the signal at the front end's connection and raises its status
// sources.
#include "driver/components/decoders/variant2/VideoCore2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::decoder_test {
namespace {

// Spelling out the chip offsets here, in place of the driver's register names, means a wrong
// address in the register header shows up as a failing test.
constexpr ULONG kDetection = Block2Address(0x2244);
// Several fields share this register: the sharpness code in bits 0..3, the forced input bit in bit
// 4 and the Y/C input in bit 7.
constexpr ULONG kInput = Block2Address(0x2260);
// Holds the class bit in bit 3 and the colour standard in bits 4..6.
constexpr ULONG kColourStandard = Block2Address(0x2288);
constexpr ULONG kStandardMode = Block2Address(0x2290);
constexpr ULONG kForced = Block2Address(0x22A4);
constexpr ULONG kDetectionMode = Block2Address(0x22C0);
constexpr ULONG kCompositeLock = Block2Address(0x233C);
// Bit 0 selects the component path and bits 4..5 hold its sub-mode.
constexpr ULONG kComponentPath = Block2Address(0x239C);
constexpr ULONG kComponentStatus = Block2Address(0x23B0);

// GoogleTest builds a new fixture for each test, so register contents, the write log and injected
// failures do not carry over.
class VideoCore2Test : public DecoderChipTest {
protected:
    MemoryRegisterBus bus;
    VideoCore2 core{&bus.table, 1, VIDEO_CORE2_DEFAULT_SHARPNESS};
};

TEST_F(VideoCore2Test, TheSharpnessCodeSoftensTwoCompositeStandards) {
    // The first row traces as 8 - 4 = 4 and then 15 - 4 = 11. In the third, 9 - 4 = 5 gives 10.
    // Value 12 without softening takes the other branch, 16 - 12 = 4.
    struct Case {
        ULONG yc, rule, standard, value, code;
    } cases[] = {
        {0, 0, 5, 8, 11}, // lowered to 4
        {0, 0, 5, 3, 15}, // lowered to 0
        {0, 1, 3, 9, 10}, // lowered to 5
        {0, 0, 3, 8, 0},  // the other pair: no change
        {0, 0, 0, 15, 1},
        {0, 0, 0, 12, 4},
        {1, 0, 5, 8, 0},  // Y/C input: no change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yc << " " << c.rule << " " << c.standard << " " << c.value);
        // Bit 6 is a bystander: it is set beforehand so that a write of the whole register, not
        // just the code's bits, would be noticed.
        bus.registers[kInput] = c.yc << 7 | 0x40;
        bus.registers[kDetectionMode] = c.rule << 2;
        bus.registers[kColourStandard] = c.standard << 4;
        ASSERT_EQ(VideoCore2_SetSharpness(&core, c.value), RES_OK);
        EXPECT_EQ(bus.At(kInput) & 0xF, c.code);
        EXPECT_EQ(bus.At(kInput) & ~0xFu, c.yc << 7 | 0x40) << "only the code's bits";
        EXPECT_EQ(core.CachedSharpness, c.value) << "the requested value is kept";
    }
    // 16 is the first value out of range. The cache still holds the 8 of the last table row, which
    // shows that a refused value is not stored.
    EXPECT_EQ(VideoCore2_SetSharpness(&core, 16), (RESULT)VIDEO2_BAD_VALUE);
    EXPECT_EQ(core.CachedSharpness, 8u);
}

TEST_F(VideoCore2Test, ForcingAStandardWritesTheRateFirstAndRefusesAForeignColourCode) {
    // 60 fields with colour code 5: the rate is written, then 0x88156009.
    EXPECT_EQ(VideoCore2_ForceStandard(&core, 60, 5), (RESULT)VIDEO2_BAD_VALUE);
    // Exactly one write, with bit 6 set for 60 fields, shows that the rate went out before the
    // colour code was refused.
    EXPECT_EQ(bus.WritesTo(kDetection), (std::vector<ULONG>{1u << 6}));
    EXPECT_TRUE(bus.WritesTo(kColourStandard).empty());

    // The rows cover the three colour classes: class 0 expects class bit 0 and low mode 2, class 1
    // expects 1 and 2, and class 2, code 6 at 50 fields, expects 1 and 1.
    struct Case {
        ULONG rate, colour, standard, classBit, modeLow;
    } cases[] = {{50, 2, 0, 0, 2}, {50, 5, 3, 1, 2}, {50, 6, 5, 1, 1}, {60, 7, 0, 1, 2}, {60, 9, 3, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.colour);
        // All four low bits start set, so the expected low mode value appears only if bit 3 and
        // the unused low bits are really cleared.
        bus.registers[kStandardMode] = 0x5F;
        bus.registers[kInput] = 0x10 | 0x40;
        // Selects sharpness rule 0, under which only standard 5 is softened: the cached 8 becomes
        // 4 and is written as 11. The rows with standard 3 keep code 0.
        bus.registers[kDetectionMode] = 0;
        ASSERT_EQ(VideoCore2_ForceStandard(&core, c.rate, c.colour), RES_OK);
        EXPECT_EQ(bus.At(kDetection) >> 6 & 1, c.rate == 60 ? 1u : 0u);
        EXPECT_EQ(bus.At(kColourStandard) >> 4 & 7, c.standard);
        EXPECT_EQ(bus.At(kColourStandard) >> 3 & 1, c.classBit);
        EXPECT_EQ(bus.At(kStandardMode) & 0xF, c.modeLow) << "bit 3 cleared last";
        EXPECT_EQ(bus.At(kInput) & 0x10, 0u);
        EXPECT_EQ(bus.At(kForced) >> 7 & 1, 1u);
        // The cached sharpness again, by the new standard's rule.
        EXPECT_EQ(bus.At(kInput) & 0xF, c.standard == 5 ? 11u : 0u);
    }

    // Fails the first write of the sequence. The next case replaces the whole set, so this
    // register works again and the failure comes at the last write before the sharpness step. Both
    // give the same code.
    bus.failWrites.insert(kDetection);
    EXPECT_EQ(VideoCore2_ForceStandard(&core, 50, 2), (RESULT)VIDEO2_WRITE_FAILED);
    bus.failWrites = {kForced};
    EXPECT_EQ(VideoCore2_ForceStandard(&core, 50, 2), (RESULT)VIDEO2_WRITE_FAILED);
}

TEST_F(VideoCore2Test, LockStateAndCodeByPath) {
    // Rows 0x7 and 0x41 show that bit 0 outranks the other bits on either path. An empty composite
    // register gives 2, a state that the component path does not produce.
    struct Case {
        ULONG componentPath, lockBits, state;
    } cases[] = {
        {0, 0x1, 3}, {0, 0x7, 3}, {0, 0x6, 0}, {0, 0x2, 1}, {0, 0x4, 2}, {0, 0x0, 2},
        {1, 0x1, 3}, {1, 0x41, 3}, {1, 0x40, 1}, {1, 0x2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.componentPath << " " << c.lockBits);
        bus.registers[kComponentPath] = c.componentPath;
        // Only the status register of the selected path is filled, so the routine has to follow
        // the path to find the bits.
        bus.registers[c.componentPath ? kComponentStatus : kCompositeLock] = c.lockBits;
        // 99 is no lock state, so an output left unwritten cannot pass as a result.
        ULONG state = 99;
        ASSERT_EQ(VideoCore2_LockState(&core, &state), RES_OK);
        EXPECT_EQ(state, c.state);
    }

    const ULONG codes[8] = {0, 3, 1, 4, 0, 0, 2, 5};
    bus.registers[kComponentPath] = 0;
    for (ULONG raw = 0; raw < 8; ++raw) {
        bus.registers[Block2Address(0x2330)] = raw;
        ULONG code = 99;
        ASSERT_EQ(VideoCore2_LockCode(&core, &code), RES_OK);
        EXPECT_EQ(code, codes[raw]) << raw;
    }
    // Bit 0 selects the component path and bits 4..5 hold 2, which is reported as mode 3 because
    // sub-modes above 1 share that number.
    bus.registers[kComponentPath] = 0x21; // component path, sub-mode 2
    // Bit 1 is the flag behind the component lock code. It is separate from bits 0 and 6, which
    // decide the lock state.
    bus.registers[kComponentStatus] = 0x2;
    ULONG code = 0, mode = 0;
    ASSERT_EQ(VideoCore2_LockCode(&core, &code), RES_OK);
    EXPECT_EQ(code, 3u);
    ASSERT_EQ(VideoCore2_PathMode(&core, &mode), RES_OK);
    EXPECT_EQ(mode, 3u);

    // Value initialisation leaves the bus handle null. The output pointer passed below is valid,
    // so the answer comes from the bus check and not from the null argument check.
    VideoCore2 unbound{};
    EXPECT_EQ(VideoCore2_LockState(&unbound, &code), RES_NO_BUS_HANDLE);
    EXPECT_EQ(VideoCore2_LockState(nullptr, &code), RES_NO_BUS_HANDLE);
    // This routine tests the core pointer itself before any register access, hence its own code in
    // place of the missing-bus one.
    EXPECT_EQ(VideoCore2_SetOutputStageBit(nullptr, 1), (RESULT)VIDEO2_NO_CORE);
}

TEST_F(VideoCore2Test, NoiseReductionLevels) {
    ASSERT_EQ(VideoCore2_SetNoiseReduction(&core, 4), RES_OK);
    // Compares the whole log, so order and completeness count as well as values. Level 4 uses the
    // fourth row, 0x19028600 and 2098, and the enabling word must come last.
    EXPECT_EQ(bus.WritesSince(0), (std::vector<std::pair<ULONG, ULONG>>{
                                       {Block2Address(0x1008), 0x19028600},
                                       {Block2Address(0x1038), 2098},
                                       {Block2Address(0x1018), 0x50C00},
                                       {Block2Address(0x1020), 8168},
                                       {Block2Address(0x334C), 1},
                                       {Block2Address(0x1004), 0x2A0001C4},
                                   }));
    // Marks the end of the log so that the next comparison sees only what level 0 adds: a single
    // write, with no parameters repeated.
    const size_t mark = bus.writes.size();
    ASSERT_EQ(VideoCore2_SetNoiseReduction(&core, 0), RES_OK);
    EXPECT_EQ(bus.WritesSince(mark),
              (std::vector<std::pair<ULONG, ULONG>>{{Block2Address(0x1004), 0x2A000104}}));

    // Without a bus nothing is written, and that is not an error; nor are
    // failed writes.
    VideoCore2 unbound{};
    EXPECT_EQ(VideoCore2_SetNoiseReduction(&unbound, 7), RES_OK);
    EXPECT_EQ(VideoCore2_ApplyTimingSet(&unbound, 0), RES_OK);
    // The first write of the sequence fails, yet the next register still receives 3142 from the
    // level 7 row, so the sequence does not stop early.
    bus.failWrites.insert(Block2Address(0x1008));
    EXPECT_EQ(VideoCore2_SetNoiseReduction(&core, 7), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x1038)), 3142u);
}

TEST_F(VideoCore2Test, OutputParametersFollowTheFieldRateAndTimingSetsTheirNumber) {
    // Bit 5 is the detected 60-field flag that picks the column of the rate tables; clearing it
    // further down selects the 50-field values.
    bus.registers[Block2Address(0x2338)] = 1u << 5;
    ASSERT_EQ(VideoCore2_SetFieldRateOutput(&core), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x3128)), 71u);
    EXPECT_EQ(bus.At(Block2Address(0x3154)) & 4, 4u);
    // The final value, not the 0xCC of the filter fill, since the rate's own filter values are
    // written after it.
    EXPECT_EQ(bus.At(Block2Address(0x3110)), 0xFFu);
    EXPECT_EQ(bus.At(Block2Address(0x104C)), 0x0884EF08u);
    bus.registers[Block2Address(0x2338)] = 0;
    ASSERT_EQ(VideoCore2_SetFieldRateOutput(&core), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x3140)), 3u);
    EXPECT_EQ(bus.At(Block2Address(0x3154)) & 4, 0u);
    EXPECT_EQ(bus.At(Block2Address(0x3114)), 0xCFu);
    EXPECT_EQ(bus.At(Block2Address(0x105C)), 0x36191u);
    // Without a known rate no column can be chosen, so the read error is returned and the log must
    // not grow.
    bus.failReads.insert(Block2Address(0x2338));
    const size_t mark = bus.writes.size();
    EXPECT_EQ(VideoCore2_SetFieldRateOutput(&core), (RESULT)RES_READ_FAILED) << "the register layer's code";
    EXPECT_EQ(bus.writes.size(), mark);

    const size_t before = bus.writes.size();
    ASSERT_EQ(VideoCore2_ApplyTimingSet(&core, 3), RES_OK);
    EXPECT_EQ(bus.WritesSince(before), (std::vector<std::pair<ULONG, ULONG>>{{Block2Address(0x33C0), 88},
                                                                              {Block2Address(0x33C4), 0},
                                                                              {Block2Address(0x33C8), 212},
                                                                              {Block2Address(0x33CC), 4}}));
    ASSERT_EQ(VideoCore2_ApplyTimingSet(&core, 1), RES_OK);
    // Set 3 made exactly four writes, so index before + 4 is the first write of set 1. That set
    // starts with 0x3390, while set 0 starts with 0x3394.
    EXPECT_EQ(bus.writes[before + 4].first, Block2Address(0x3390)) << "set 1 starts with 0x3390";
    const size_t after = bus.writes.size();
    // 5 is the first number past the table; it succeeds but writes nothing.
    EXPECT_EQ(VideoCore2_ApplyTimingSet(&core, 5), RES_OK);
    EXPECT_EQ(bus.writes.size(), after);

    // Bit 4 stands for the rest of the word and must survive both the setting and the clearing of
    // bit 0.
    bus.registers[Block2Address(0x33F4)] = 0x10;
    ASSERT_EQ(VideoCore2_SetOutputStageBit(&core, 2), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x33F4)), 0x11u);
    ASSERT_EQ(VideoCore2_SetOutputStageBit(&core, 1), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x33F4)), 0x10u);
}

// The core and front end on the 5631 model: what the core detects follows
// the signal at the selected connection and the chosen path.
class VideoCore2ModelTest : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        // Points the bus at the model's register space, so the driver calls in these tests act on
        // the simulated chip.
        bus.target = &model.Bar0();
        // Collects the status sources that the model raises. Tests clear the list just before a
        // step so that a match belongs to that step.
        model.VideoCore().SetRaise([this](unsigned source) { raised.push_back(source); });
    }
    // The steps depend on each other: the front end is initialised for the connection, then asked
    // which converters that connection needs, and only those are powered.
    void Select(ULONG connection) {
        AnalogFrontEndConfig config = {0x7FF, connection};
        ASSERT_EQ(AnalogFrontEnd_Initialise(&frontEnd, &bus.table, &config), RES_OK);
        UCHAR adcs = 0;
        ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, connection, &adcs), RES_OK);
        ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, adcs, 1), RES_OK);
    }

    sim::Bridge5631 model;
    MemoryRegisterBus bus;
    AnalogFrontEnd frontEnd{};
    VideoCore2 core{&bus.table, 1, VIDEO_CORE2_DEFAULT_SHARPNESS};
    std::vector<unsigned> raised;
};

TEST_F(VideoCore2ModelTest, TheCoreLocksToTheSignalAtTheSelectedConnection) {
    ASSERT_EQ(VideoCore2_Initialise(&core), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x2398)), 0xA0u);
    EXPECT_EQ(bus.At(Block2Address(0x2290)), 0x46u) << "0x56, then bits 6..7 = 1 and 4..5 = 0";
    ASSERT_EQ(VideoCore2_SelectComposite(&core), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x2398)) & 4, 4u);
    EXPECT_EQ(bus.At(kComponentPath) & 1, 0u);
    ULONG state = 0;
    // State 0 on the composite path needs bits 1 and 2 set with bit 0 clear, so the model's idle
    // status is not an all-zero field, which would read as partial lock.
    ASSERT_EQ(VideoCore2_LockState(&core, &state), RES_OK);
    EXPECT_EQ(state, 0u) << "no signal";

    // A 50-field signal with colour system 1 at connection 0x1.
    sim::AnalogVideoSignal pal;
    pal.sixtyFields = false;
    pal.colourSystem = 1;
    // Attached before the connection is selected, so the source checked below is raised by the
    // selection; the list is cleared in between.
    model.DecoderInputs().Attach(0x1, pal);
    raised.clear();
    Select(0x1);
    EXPECT_NE(std::find(raised.begin(), raised.end(), 107u), raised.end()) << "composite status changed";
    ASSERT_EQ(VideoCore2_LockState(&core, &state), RES_OK);
    EXPECT_EQ(state, 3u);
    VideoCore2Standard standard = {};
    ASSERT_EQ(VideoCore2_CompositeStandard(&core, &standard), RES_OK);
    EXPECT_EQ(standard.Sixty, 0u);
    // Colour system 1 at 50 fields is class 3 in the driver's table; at 60 fields it would be 2.
    EXPECT_EQ(standard.Colour, 3u);
    // The sync flag starts at 1 because 0 is expected, so a read that stored nothing would be
    // caught.
    ULONG format = 0, code = 0, sync = 1;
    ASSERT_EQ(VideoCore2_ComponentFormat(&core, &format), RES_OK);
    EXPECT_EQ(format, 2u) << "composite, 50 fields";
    ASSERT_EQ(VideoCore2_LockCode(&core, &code), RES_OK);
    EXPECT_EQ(code, 5u);
    ASSERT_EQ(VideoCore2_SyncTypeFlag(&core, &sync), RES_OK);
    EXPECT_EQ(sync, 0u);

    // The same signal without colour: class 1; with the sync type: source 97.
    pal.colourDetected = false;
    pal.syncType = true;
    raised.clear();
    // Attaching again to the connection already in use changes the detected signal at once, with
    // no new selection.
    model.DecoderInputs().Attach(0x1, pal);
    EXPECT_NE(std::find(raised.begin(), raised.end(), 97u), raised.end());
    ASSERT_EQ(VideoCore2_CompositeStandard(&core, &standard), RES_OK);
    EXPECT_EQ(standard.Colour, 1u);
    ASSERT_EQ(VideoCore2_SyncTypeFlag(&core, &sync), RES_OK);
    EXPECT_EQ(sync, 1u);

    // A component signal at 0x200 locks only on the component path.
    sim::AnalogVideoSignal ypbpr;
    ypbpr.component = true;
    ypbpr.componentFormat = 4;
    model.DecoderInputs().Attach(0x200, ypbpr);
    // The front end now faces the component signal while the core is still on the composite path,
    // so this shows that the path choice matters separately from the connection.
    Select(0x200);
    ASSERT_EQ(VideoCore2_LockState(&core, &state), RES_OK);
    EXPECT_EQ(state, 0u) << "no composite signal there";
    raised.clear();
    ASSERT_EQ(VideoCore2_SelectComponent(&core), RES_OK);
    EXPECT_NE(std::find(raised.begin(), raised.end(), 101u), raised.end()) << "component status changed";
    // The mask covers the select bit, bit 1 and the sub-mode bits; only the select bit may remain
    // set.
    EXPECT_EQ(bus.At(kComponentPath) & 0x33, 1u);
    EXPECT_EQ(bus.At(Block2Address(0x2398)) & 4, 0u);
    ULONG mode = 0;
    ASSERT_EQ(VideoCore2_PathMode(&core, &mode), RES_OK);
    EXPECT_EQ(mode, 1u);
    ASSERT_EQ(VideoCore2_LockState(&core, &state), RES_OK);
    EXPECT_EQ(state, 3u);
    ASSERT_EQ(VideoCore2_ComponentFormat(&core, &format), RES_OK);
    // Raw format 4 is reported as 5, one of the two swapped entries in the driver's format table.
    EXPECT_EQ(format, 5u);
    ASSERT_EQ(VideoCore2_LockCode(&core, &code), RES_OK);
    // A locked component signal gives 3, where the locked composite signal above gave 5. The code
    // has to be read together with the path.
    EXPECT_EQ(code, 3u);
}

} // namespace
} // namespace ocq::decoder_test
