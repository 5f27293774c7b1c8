// The variant-2 analog front end on the 5631 model's decoder block (the
// multiplexer decoded into the selected connection, ADC power-down bits,
// calibration readings per phase, the level detector) and, where exact
// register values matter, on an in-memory register bus.
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEndRegisters.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"
#include "platform/device/Clock.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::decoder_test {
namespace {

// Block2Address turns a block offset into the address the bus records, so these can be compared
// directly with logged reads and writes.
constexpr ULONG kControl = Block2Address(0x00);
constexpr ULONG kAdcCommon = Block2Address(0x14);
constexpr ULONG kAdcPower01 = Block2Address(0x20);
constexpr ULONG kAdcPower2 = Block2Address(0x24);
constexpr ULONG kCalibration = Block2Address(0x34);
constexpr ULONG kInputSelect = Block2Address(0x40);
constexpr ULONG kConfiguration = Block2Address(0x5C);
constexpr ULONG kGain = Block2Address(0x60);

// Runs the front end on a recording register bus. Without UseModel the registers are plain memory
// that a test can preset or make fail; with it they are backed by the simulated bridge, and the
// bus still logs the accesses.
class AnalogFrontEndTest : public DecoderChipTest {
protected:
    // The registers from now on live in the 5631 model.
    sim::Bridge5631& UseModel() {
        // Each call builds a fresh model and drops the previous one, so the bus target has to be
        // pointed at the new registers straight away.
        model = std::make_unique<sim::Bridge5631>();
        bus.target = &model->Bar0();
        return *model;
    }
    RESULT Initialise(ULONG wired, ULONG initial) {
        // A local is enough here: initialisation reads the two values during the call and does not
        // keep the pointer.
        AnalogFrontEndConfig config = {wired, initial};
        return AnalogFrontEnd_Initialise(&frontEnd, &bus.table, &config);
    }
    // The addresses written since the given count.
    std::vector<ULONG> AddressesSince(size_t from) const {
        std::vector<ULONG> addresses;
        for (const auto& [address, value] : bus.WritesSince(from)) addresses.push_back(address);
        return addresses;
    }
    bool AnyAdcPowered() const {
        // Needs UseModel first, as the model pointer is null until then.
        return model->FrontEnd().AdcPowered(0) || model->FrontEnd().AdcPowered(1) ||
               model->FrontEnd().AdcPowered(2);
    }

    MemoryRegisterBus bus;
    std::unique_ptr<sim::Bridge5631> model;
    AnalogFrontEnd frontEnd{};
};

TEST_F(AnalogFrontEndTest, TheWiredConnectionsMakeTheChannelsAndTheRotation) {
    UseModel();
    // 0x1063 is 0x1000, 0x40, 0x20, 0x2 and 0x1. The bit 0x1000 belongs to no channel and is not a
    // rotation candidate, so it must show up in none of the results below.
    ASSERT_EQ(Initialise(0x1063, 0x1), RES_OK);
    const FrontEndChannel a = frontEnd.ChannelA, b = frontEnd.ChannelB;
    EXPECT_EQ((std::vector<ULONG>{a.First, a.Second, a.Third, a.FirstWired, a.Count}),
              (std::vector<ULONG>{1, 0x20, 0, 1, 2}));
    EXPECT_EQ((std::vector<ULONG>{b.First, b.Second, b.Third, b.FirstWired, b.Count}),
              (std::vector<ULONG>{2, 0x40, 0, 2, 2}));
    EXPECT_EQ((std::vector<ULONG>(frontEnd.Rotation, frontEnd.Rotation + 4)), (std::vector<ULONG>{1, 2, 0, 0}));
    EXPECT_EQ(AnalogFrontEnd_ChannelOf(&frontEnd, 0x40), &frontEnd.ChannelB);
    EXPECT_EQ(AnalogFrontEnd_ChannelOf(&frontEnd, 0x4), nullptr);

    ULONG next = 0;
    // 0x20 is not itself in the rotation {1, 2, 0, 0}; it is looked up through channel A's first
    // wired connection, 1, and the entry after that is 2.
    ASSERT_EQ(AnalogFrontEnd_NextInRotation(&frontEnd, 0x20, &next), RES_OK);
    EXPECT_EQ(next, 2u) << "0x20 stands for channel A";
    // From index 1 the two empty slots are skipped before the search reaches index 0.
    ASSERT_EQ(AnalogFrontEnd_NextInRotation(&frontEnd, 2, &next), RES_OK);
    EXPECT_EQ(next, 1u) << "wraps round";
    EXPECT_EQ(AnalogFrontEnd_NextInRotation(&frontEnd, 0x4, &next), RES_INVALID_ARG) << "not wired";

    // The model's multiplexer follows the initial connection; the
    // identification register was read last.
    EXPECT_EQ(model->FrontEnd().SelectedConnection(), 0x1u);
    EXPECT_EQ(frontEnd.Current, 0x1u);
    EXPECT_EQ(frontEnd.TableRevision, 0u);
    EXPECT_EQ(bus.reads.back(), Block2Address(0xFFC));
}

TEST_F(AnalogFrontEndTest, AnEmptyRotationDeliversNothing) {
    UseModel();
    // The rotation is {1, 0, 0, 0}, so the search passes three empty slots and takes its fourth
    // step back to where it began.
    ASSERT_EQ(Initialise(0x1, 0), RES_OK);
    ULONG next = 77;
    ASSERT_EQ(AnalogFrontEnd_NextInRotation(&frontEnd, 1, &next), RES_OK);
    EXPECT_EQ(next, 1u) << "the only entry follows itself";
    // Now the four slots are 0. Key 0 matches the first of them, so the call succeeds without
    // finding a candidate, and the preset 77 shows that the output was not written.
    ASSERT_EQ(Initialise(0, 0), RES_OK);
    next = 77;
    EXPECT_EQ(AnalogFrontEnd_NextInRotation(&frontEnd, 0, &next), RES_OK);
    EXPECT_EQ(next, 77u);
}

TEST_F(AnalogFrontEndTest, SelectRunsTheFirstSharingEntryAndReselectingOnlyPowersItsAdcs) {
    sim::Bridge5631& card = UseModel();
    // An initial connection of 0 equals the freshly cleared Current, so initialisation ends
    // without running a sequence.
    ASSERT_EQ(Initialise(0x63, 0), RES_OK);
    EXPECT_FALSE(AnyAdcPowered()) << "initialisation powers every ADC down";
    EXPECT_EQ(bus.At(kAdcCommon) >> 28 & 7, 0u);

    // Two bits: the sequence of connection 2 (Q2), the whole value recorded.
    size_t mark = bus.writes.size();
    // 0x22 is 0x20 plus 0x2, and the entry for 0x2 comes first in the table. Recording 0x22 rather
    // than 0x2 is what makes the next selection of 0x2 count as a change.
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x22), RES_OK);
    EXPECT_EQ(frontEnd.Current, 0x22u);
    EXPECT_EQ(frontEnd.CurrentGroup0, 0x22u);
    EXPECT_EQ(bus.At(kInputSelect), 2u);
    EXPECT_EQ(bus.At(Block2Address(0x08)), 0x430C252u);
    EXPECT_EQ(bus.At(kControl) & 3, 3u) << "sequence run and done";
    const auto sequence = bus.WritesSince(mark);
    // The first write of a selection must clear the run flag, before any step touches the
    // multiplexer.
    EXPECT_EQ(sequence.front(), std::make_pair(kControl, 0u));
    EXPECT_EQ(card.FrontEnd().SelectedConnection(), 0x2u);

    // Connection 2 itself: its sequence again (it is not the current value).
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x2), RES_OK);
    // ADC 0 is the only one running for this connection, so switching it off leaves all three down
    // and triggers the forgetting of the connection.
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC0, 0), RES_OK);
    EXPECT_EQ(card.FrontEnd().ActiveConnection(), 0u);
    EXPECT_EQ(frontEnd.Current, 0u) << "the last ADC went off";

    // With ADC 1 kept on, ADC 0 off leaves the connection current; selecting
    // it again runs no sequence and only powers its ADC.
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x2), RES_OK);
    // A second running ADC keeps the power-down below from being the last one, which is the
    // condition for Current to survive.
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC1, 1), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC0, 0), RES_OK);
    EXPECT_EQ(frontEnd.Current, 0x2u);
    EXPECT_EQ(card.FrontEnd().ActiveConnection(), 0u);
    mark = bus.writes.size();
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x2), RES_OK);
    // A sequence would have started with a write to the control register, so these two addresses
    // alone prove that the shortcut was taken, and in the order common enable, then power-down
    // bit.
    EXPECT_EQ(AddressesSince(mark), (std::vector<ULONG>{kAdcCommon, kAdcPower01}))
        << "no sequence: the common enable and ADC 0";
    EXPECT_EQ(card.FrontEnd().ActiveConnection(), 0x2u);
}

TEST_F(AnalogFrontEndTest, TheLastAdcOffForgetsTheConnectionsAndTheCommonEnable) {
    sim::Bridge5631& card = UseModel();
    // 0x200 is not among the wired bits of 0x1063. Selection does not look at the wiring, which
    // shapes only the channels and the rotation.
    ASSERT_EQ(Initialise(0x1063, 0x200), RES_OK);
    EXPECT_EQ(card.FrontEnd().ActiveConnection(), 0x200u) << "Q7 powers ADCs 0 and 1";
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC2, 1), RES_OK);
    EXPECT_TRUE(card.FrontEnd().AdcPowered(2));

    // The mask covers ADCs 0 and 1, yet the check for "all down" also reads ADC 2, finds it
    // powered and returns before the connections are forgotten.
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC0 | FRONT_END_ADC1, 0), RES_OK);
    EXPECT_EQ(frontEnd.Current, 0x200u) << "ADC 2 still runs";
    EXPECT_NE(bus.At(kAdcCommon) >> 28 & 7, 0u);
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, 0, 0), RES_OK) << "mask 0 does nothing";
    EXPECT_EQ(frontEnd.Current, 0x200u);

    // The same call with the last running ADC: all three power-down bits now read 1, so the three
    // recorded connections and the common enable go together.
    ASSERT_EQ(AnalogFrontEnd_PowerAdcs(&frontEnd, FRONT_END_ADC2, 0), RES_OK);
    EXPECT_EQ((std::vector<ULONG>{frontEnd.Current, frontEnd.CurrentGroup0, frontEnd.CurrentGroup1}),
              (std::vector<ULONG>{0, 0, 0}));
    EXPECT_EQ(bus.At(kAdcCommon) >> 28 & 7, 0u);
    EXPECT_FALSE(AnyAdcPowered());
}

TEST_F(AnalogFrontEndTest, TheOtherRevisionTakesTheAuxiliarySequencesOfItsTable) {
    sim::Bridge5631& card = UseModel();
    // One above the value that stands for revision 0; every other identification leads to revision
    // 1.
    card.PcieCore().SetIdentification(0x20070927);
    ASSERT_EQ(Initialise(0x3, 0), RES_OK);
    EXPECT_EQ(frontEnd.TableRevision, 1u);
    UCHAR mask = 0;
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0x4000, &mask), RES_OK);
    EXPECT_EQ(mask, 0x4);
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0x8000, &mask), RES_OK);
    EXPECT_EQ(mask, 0x1);
    EXPECT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0x22, &mask), RES_INVALID_ARG) << "exact matches only";
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0, &mask), RES_OK);
    EXPECT_EQ(mask, 0);

    // Q17: the ADC 2 word and part of the common word, nothing of 0x20.
    const ULONG before = bus.At(kAdcPower01);
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x4000), RES_OK);
    EXPECT_EQ(bus.At(kAdcPower2), 0x4340000u);
    EXPECT_EQ(bus.At(kAdcPower01), before);
    EXPECT_EQ(frontEnd.CurrentGroup1, 0x4000u);
    // Still 0 from initialisation: a selection updates only the record of the group its entry
    // belongs to.
    EXPECT_EQ(frontEnd.CurrentGroup0, 0u);

    // Revision 0 (the model's own identification) has 0x6 there.
    card.PcieCore().SetIdentification(0x20070926);
    // The revision is read from the bridge only during initialisation, so changing the
    // identification takes effect with this call.
    ASSERT_EQ(Initialise(0x3, 0), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0x4000, &mask), RES_OK);
    EXPECT_EQ(mask, 0x6);
    // Forces a revision that has no table. The two routines report it differently: the mask lookup
    // gives VIDEO2_BAD_VALUE, selection RES_INVALID_ARG. Connection 0x1 differs from Current, so
    // selection does reach the table lookup.
    frontEnd.TableRevision = 2;
    EXPECT_EQ(AnalogFrontEnd_AdcMaskOf(&frontEnd, 0x4000, &mask), (RESULT)VIDEO2_BAD_VALUE);
    EXPECT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x1), RES_INVALID_ARG);
}

// The model's readings fail the attempts the switch asks for; the readings
// of the other attempts lie within the accepted deviation.
TEST_F(AnalogFrontEndTest, CalibrationTakesTheFirstOfFiveAttemptsThatPasses) {
    struct Case {
        unsigned failures;
        bool firstCalibrated;
    } cases[] = {{4, true}, {5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        sim::Bridge5631& card = UseModel();
        ASSERT_EQ(Initialise(0x1063, 0x1), RES_OK);
        // Despite its name this holds the settings register of channel 0, one of those the
        // calibration overwrites, so it can show the restore.
        const ULONG control = bus.At(Block2Address(0x04));
        card.FrontEnd().FailCalibrationAttempts(c.failures);
        const uint64_t start = platform::ClockNowNs();
        ASSERT_EQ(AnalogFrontEnd_Calibrate(&frontEnd), RES_OK);
        EXPECT_EQ(frontEnd.ConfigurationCalibrated[0] != 0, c.firstCalibrated);
        for (ULONG configuration = 1; configuration < FRONT_END_CONFIGURATIONS; ++configuration)
            EXPECT_EQ(frontEnd.ConfigurationCalibrated[configuration], 1) << configuration;
        // One calibrated configuration is enough for this flag, so it is 1 in both cases.
        EXPECT_EQ(frontEnd.Calibrated, 1);
        // Two 30 ms phases per attempt: the failing ones, then one per
        // configuration that passed (configuration 0 passes or gives up).
        const uint64_t attempts = c.failures + 7 + (c.firstCalibrated ? 1 : 0);
        EXPECT_GE(platform::ClockNowNs() - start, attempts * 60'000'000ull);

        // Channel 2 in configuration 5 stands as a sample for the stored gains; the expected value
        // repeats the calibration's integer formula, truncation included.
        const ULONG a = sim::FrontEndBlock5631::ReadingA(2, 5), b = sim::FrontEndBlock5631::ReadingB(2, 5);
        EXPECT_EQ(frontEnd.Gains[2][5], (1024 - a - b) * 445 / 400);
        // This register is not in the saved set, so the restore would not have cleared it.
        EXPECT_EQ(bus.WritesTo(kCalibration).back(), 0u) << "calibration control cleared";
        EXPECT_EQ(bus.At(Block2Address(0x04)), control) << "registers restored";
        EXPECT_EQ(card.FrontEnd().SelectedConnection(), 0x1u);
    }
}

// Exact corrections need chosen gains: on the memory bus.
TEST_F(AnalogFrontEndTest, ComponentAndRgbConnectionsCorrectTheirGainsFromTheCalibration) {
    // Presets the bridge identification in plain memory so that initialisation picks revision 0.
    bus.registers[0x140054] = 0x20070926;
    ASSERT_EQ(Initialise(0x7FF, 0), RES_OK);
    // Fills in the calibration by hand. The selections below alternate between 0x200 and 0x400,
    // because choosing the current connection again would skip both the sequence and the
    // correction.
    for (ULONG configuration = 0; configuration < FRONT_END_CONFIGURATIONS; ++configuration) {
        frontEnd.ConfigurationCalibrated[configuration] = 1;
        for (ULONG channel = 0; channel < FRONT_END_MEASUREMENT_CHANNELS; ++channel)
            frontEnd.Gains[channel][configuration] = 1000;
    }
    // Q7 leaves 0x5C = 0x4434: channels 0, 1 and 3 in configuration 4,
    // channel 2 in configuration 3.
    frontEnd.Gains[0][4] = 1024; // (896 * 1024 / 1024 - 512) / 8 = 48
    frontEnd.Gains[1][4] = 896;  // (1024 - 512) / 8 = 64
    frontEnd.Gains[2][3] = 1100; // (876 * 1024 / 1100 - 512) / 8 = 37
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x200), RES_OK);
    EXPECT_EQ(bus.At(kConfiguration), 0x4434u);
    // The three 7-bit fields are high, middle and low, here from channels 2, 1 and 0. The mask
    // removes the bits between the fields, which come from the sequence's own word.
    EXPECT_EQ(bus.At(kGain) & 0x7F7F7F, (37u << 16) | (64u << 8) | 48u);

    // 0x400 swaps the low and middle fields.
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x400), RES_OK);
    EXPECT_EQ(bus.At(kGain) & 0x7F7F7F, (37u << 16) | (48u << 8) | 64u);

    // A small gain's correction is capped at 127.
    frontEnd.Gains[0][4] = 100;
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x200), RES_OK);
    EXPECT_EQ(bus.At(kGain) & 0x7F, 127u);

    // A gain of 0 counts as uncalibrated: only the sequence's own word.
    frontEnd.Gains[1][4] = 0;
    size_t mark = bus.writes.size();
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x400), RES_OK);
    std::vector<ULONG> gainWrites;
    for (const auto& [address, value] : bus.WritesSince(mark))
        if (address == kGain) gainWrites.push_back(value);
    // A single write to 0x60 shows that the correction gave up before its first field, not halfway
    // through.
    EXPECT_EQ(gainWrites, (std::vector<ULONG>{0x40404040}));

    // So does an uncalibrated configuration of a channel that counts; a
    // channel with target 0 (channel 3 here) does not.
    frontEnd.Gains[1][4] = 896;
    // Channels 0 and 1 both use configuration 4, so the check already stops at channel 0.
    frontEnd.ConfigurationCalibrated[4] = 0;
    mark = bus.writes.size();
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x200), RES_OK);
    EXPECT_EQ(bus.WritesTo(kGain).back(), 0x40404040u);
    frontEnd.ConfigurationCalibrated[4] = 1;
    // Channel 3 also uses configuration 4, but 0x400 gives it target 0, so its zero gain is
    // skipped and the three fields are written.
    frontEnd.Gains[3][4] = 0;
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x400), RES_OK);
    EXPECT_NE(bus.WritesTo(kGain).back(), 0x40404040u);
}

TEST_F(AnalogFrontEndTest, TheLevelDetectorMeasuresTheChannelInputItIsSetTo) {
    sim::Bridge5631& card = UseModel();
    sim::AnalogVideoSignal first, second;
    first.level = 300;
    second.level = 512;
    card.DecoderInputs().Attach(0x1, first);
    card.DecoderInputs().Attach(0x20, second);
    ASSERT_EQ(Initialise(0x1063, 0x1), RES_OK);
    ULONG level = 0;
    ASSERT_EQ(AnalogFrontEnd_ReadLevel(&frontEnd, &level), RES_OK);
    EXPECT_EQ(level, 300u);
    // Moves the detector from channel A's first input, 0x1, to its second, 0x20, while the
    // selected connection stays 0x1.
    ASSERT_EQ(Block2_WriteField(&bus.table, &kFrontEndDetectorInput, 1), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_ReadLevel(&frontEnd, &level), RES_OK);
    EXPECT_EQ(level, 512u);
    ASSERT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x2), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_ReadLevel(&frontEnd, &level), RES_OK);
    EXPECT_EQ(level, (ULONG)sim::DecoderInputs5631::kNoiseLevel) << "nothing at 0x2";
}

TEST_F(AnalogFrontEndTest, SaveRestoreOutputMaskAndResetPulse) {
    ASSERT_EQ(Initialise(0x3, 0x1), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Save(&frontEnd), RES_OK);
    const ULONG saved = bus.At(Block2Address(0x74));
    // Wipes the last and the first register of the saved list, so a restore that misses either end
    // would be noticed.
    bus.registers[Block2Address(0x74)] = 0;
    bus.registers[Block2Address(0x00)] = 0;
    ASSERT_EQ(AnalogFrontEnd_Restore(&frontEnd), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x74)), saved);
    EXPECT_EQ(bus.At(Block2Address(0x00)) & 3, 3u);

    // A failed read stops the save there.
    bus.failReads.insert(Block2Address(0x28));
    bus.reads.clear();
    EXPECT_EQ(AnalogFrontEnd_Save(&frontEnd), (RESULT)RES_BUS_FAILURE);
    EXPECT_EQ(bus.reads.size(), 8u) << "eight registers before 0x28";
    bus.failReads.clear();

    // Bits 12 to 19 hold 0x12 at first; the low 12 bits, 0x345, must come through both calls
    // unchanged.
    bus.registers[Block2Address(0x44)] = 0x12345;
    ASSERT_EQ(AnalogFrontEnd_SetOutputMask(&frontEnd, 1), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x44)), 0xFF345u);
    ASSERT_EQ(AnalogFrontEnd_SetOutputMask(&frontEnd, 0), RES_OK);
    EXPECT_EQ(bus.At(Block2Address(0x44)), 0x345u);

    const size_t mark = bus.writes.size();
    ASSERT_EQ(AnalogFrontEnd_ResetPulse(&frontEnd), RES_OK);
    const auto pulse = bus.WritesSince(mark);
    ASSERT_EQ(pulse.size(), 2u);
    EXPECT_EQ(pulse[0].second & 0x10, 0x10u);
    EXPECT_EQ(pulse[1].second & 0x10, 0u);
}

TEST_F(AnalogFrontEndTest, AFailedSequenceKeepsTheCurrentConnectionAndMissingPartsAreRefused) {
    ASSERT_EQ(Initialise(0x3, 0x1), RES_OK);
    // 0x40 is written by the sequence for connection 2, so the selection fails partway through,
    // before it would record the new connection.
    bus.failWrites.insert(Block2Address(0x40));
    EXPECT_EQ(AnalogFrontEnd_Select(&frontEnd, 0x2), (RESULT)RES_BUS_FAILURE);
    EXPECT_EQ(frontEnd.Current, 0x1u);
    bus.failWrites.clear();

    ULONG value = 0;
    EXPECT_EQ(AnalogFrontEnd_Select(nullptr, 1), (RESULT)VIDEO2_NO_FRONT_END);
    EXPECT_EQ(AnalogFrontEnd_ReadLevel(nullptr, &value), (RESULT)VIDEO2_NO_FRONT_END);
    EXPECT_EQ(AnalogFrontEnd_Calibrate(nullptr), (RESULT)VIDEO2_NO_FRONT_END);
    AnalogFrontEndConfig config = {1, 1};
    // Arguments are checked before anything is stored, so the front end initialised above is not
    // altered.
    EXPECT_EQ(AnalogFrontEnd_Initialise(&frontEnd, nullptr, &config), (RESULT)VIDEO2_NO_FRONT_END);
    // A front end that exists but has no bus passes the null check, and the error comes from the
    // register layer instead.
    AnalogFrontEnd unbound{};
    EXPECT_EQ(AnalogFrontEnd_ReadLevel(&unbound, &value), RES_NO_BUS_HANDLE);
    EXPECT_EQ(AnalogFrontEnd_ResetPulse(&unbound), RES_NO_BUS_HANDLE);
}

} // namespace
} // namespace ocq::decoder_test
