// The variant-1 audio decoder on the external chip model, behind the chip's
// mailbox: instances, the core's initialisation and processor program,
// levels, standards, the TV audio mode, routing, status and power.
#include "driver/components/decoders/variant1/AudioDecoder1.h"

#include <gtest/gtest.h>

#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "driver/components/decoders/variant1/AudioCore1Registers.h"

namespace ocq::decoder_test {
namespace {

using sim::DecoderSound;
using sim::ProcessorWrite;

// Each test drives a decoder through its function table and checks the simulated chip's registers
// through the rig. Open builds the usual path; tests that must change the chip or the registry
// before the decoder opens build the rig themselves.
class AudioDecoder1Test : public DecoderChipTest {
protected:
    // The rig goes first, so that its destructor runs while the base fixture is still set up.
    void TearDown() override {
        path.reset();
        DecoderChipTest::TearDown();
    }
    void Open() {
        path = std::make_unique<Decoder1PathRig>();
        ASSERT_EQ(RES_OK, path->OpenPath());
        // Borrowed from the rig: the pointer is good only as long as path holds the same rig.
        audio = path->audio;
    }
    void SetStatus(const DecoderSound& sound) { path->Audio().SetSound(sound); }

    std::unique_ptr<Decoder1PathRig> path;
    AudioDecoderOps* audio = nullptr;
};

// The limit counts created tables, not open ones: none of the fifteen is opened. The refused
// Create must also leave its out pointer null.
TEST_F(AudioDecoder1Test, FifteenInstancesASixteenthIsRefusedWith19) {
    std::vector<UCHAR> block = AudioBlock();
    std::vector<AudioDecoderOps*> tables;
    for (int i = 0; i < 15; ++i) {
        ComponentSettings settings = SettingsOf(DECODER_VARIANT_1, block);
        AudioDecoderOps* table = nullptr;
        ASSERT_EQ(RES_OK, AudioDecoder_Create(&settings, &table));
        tables.push_back(table);
    }
    ComponentSettings settings = SettingsOf(DECODER_VARIANT_1, block);
    AudioDecoderOps* extra = nullptr;
    EXPECT_EQ(RES_NOT_SUPPORTED, AudioDecoder_Create(&settings, &extra));
    EXPECT_EQ(nullptr, extra);
    for (AudioDecoderOps* table : tables) EXPECT_EQ(RES_OK, DecoderComponent_DestroyTable(table));
}

TEST_F(AudioDecoder1Test, OpenPowersTheAudioUpLoadsTheSetAndTheRevisionTwoProgram) {
    Open();
    // The masks pick the bits that must be set and leave the rest open: 0xFD ignores bit 1, 0x3D
    // asks for bits 0 and 2 to 5.
    EXPECT_EQ(0xFD, path->Reg(AUDIO1_REG_CLOCK_0518) & 0xFD);
    EXPECT_EQ(0x0F, path->Reg(AUDIO1_REG_CLOCK_0519) & 0x0F);
    EXPECT_EQ(0x08, path->Reg(AUDIO1_REG_CLOCK_051A) & 0x08);
    EXPECT_EQ(0x3D, path->Reg(AUDIO1_REG_CLOCK_051B) & 0x3D);
    // The 32110 set.
    EXPECT_EQ(0x1ad720u, path->Bits(AUDIO1_REG_CLOCK_7AE, 21, 0, 4));
    EXPECT_EQ(0x48u, path->Bits(AUDIO1_REG_CLOCK_7A8, 23, 16, 4));
    EXPECT_EQ(0x26u, path->Bits(AUDIO1_REG_CLOCK_7B4, 23, 16, 4));
    // Bit 7 is the restart bit. 0x40111 already has it clear, so the mask changes nothing and only
    // spells out that the pulse must have gone back to 0.
    EXPECT_EQ(0x40111u & ~0x80u, path->Word(AUDIO1_REG_STANDARD)) << "the set's word, restart pulse ended";
    EXPECT_EQ(7u, path->Bits(AUDIO1_REG_OUTPUTS_20_22, 18, 16));

    const std::vector<ProcessorWrite> loaded = path->Audio().ProcessorWrites();
    ASSERT_GE(loaded.size(), 12u);
    const uint32_t program[] = {0x7fe012bb, 0x7c00001d, 0x7c000000, 0x7fd00000, 0x7c00001e, 0x7c000000,
                                0x7fe0133f, 0x7c00001d, 0x7c000000, 0x7fd00000, 0x7c00001e, 0x7c000000};
    for (uint16_t i = 0; i < 12; ++i) EXPECT_EQ((ProcessorWrite{2, i, program[i]}), loaded[i]) << i;
    EXPECT_EQ((ProcessorWrite{0, 251, 0x4000}), loaded[12]);
    EXPECT_EQ((ProcessorWrite{0, 254, 0x4006}), loaded[13]);
    EXPECT_EQ((ProcessorWrite{0, 375, 0x34004}), loaded.back()) << "revisions below 4 take one more word";
}

// With revision 0 in the chip object the decoder reads the revision word itself. Only that way
// refuses an unknown word; the chip object takes one for revision 4, which is why the 0 is put in
// after OpenChip.
TEST_F(AudioDecoder1Test, AChipWithoutRevisionHasItReadAndAnUnknownWordFailsOpen) {
    path = std::make_unique<Decoder1PathRig>();
    ASSERT_EQ(RES_OK, path->OpenChip());
    ASSERT_EQ(RES_OK, path->CreateAudio(AudioBlock()));
    // The chip object could not tell its revision.
    DecoderChip_State(path->chip)->Revision = 0;
    path->rig.chip.SetRevision(0x123456);
    EXPECT_EQ(AUDIO_CORE1_UNKNOWN_VALUE, AudioDecoder_Open(path->audio, &path->params));
    path->rig.chip.SetRevision(AUDIO_REVISION_WORD_4);
    // There is no Close in between: the failed Open must have left the decoder closed, or this one
    // would return RES_BUSY.
    EXPECT_EQ(RES_OK, AudioDecoder_Open(path->audio, &path->params));
    EXPECT_EQ(4u, static_cast<AudioDecoder1State*>(path->audio->State)->Defaults.Revision);
}

TEST_F(AudioDecoder1Test, VolumeRangesChannelsAndTheBothChannelsBit) {
    Open();
    EXPECT_EQ(AUDIO_CORE1_OUT_OF_RANGE, audio->SetVolume(audio, 3, 25));
    EXPECT_EQ(RES_OK, audio->SetVolume(audio, 0x80000000, -83));
    // -83 as a byte is 256 - 83 = 173, or 0xAD. The top bit of the channel argument alone selects
    // both channels, so both bytes hold it.
    EXPECT_EQ(0xADADu, path->Bits(AUDIO1_REG_VOLUME, 15, 0));
    EXPECT_EQ(RES_SCAN_FAILED, audio->SetVolume(audio, 4, 0));
    LONG volume = 0;
    EXPECT_EQ(RES_OK, audio->GetVolume(audio, AUDIO_CHANNEL_RIGHT, &volume));
    EXPECT_EQ(-83, volume);
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->GetVolume(audio, 0, &volume));
}

TEST_F(AudioDecoder1Test, StandardsByMaskByIndexAndAsDetected) {
    Open();
    ASSERT_EQ(RES_OK, audio->SetStandardMask(audio, 4, 0));
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_DETECTION, 6, 6, 4));
    EXPECT_EQ(7u, path->Bits(AUDIO1_REG_DETECTION, 4, 0, 4));
    EXPECT_EQ(4u, path->Bits(AUDIO1_REG_STANDARD, 6, 2));
    EXPECT_EQ(0u, path->Bits(AUDIO1_REG_STANDARD, 1, 0));
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->SetStandardMask(audio, 0, 0));

    EXPECT_EQ(RES_OK, audio->SetStandard(audio, 11));
    // The index is translated to the chip's code: 11 becomes 17 here, and 2 becomes 6 in the
    // power-down test.
    EXPECT_EQ(17u, path->Bits(AUDIO1_REG_STANDARD, 6, 2));
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_STANDARD, 1, 0));
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->SetStandard(audio, 13));

    // Pairs of the code the chip reports and the number GetStandard returns. The numbers are not
    // SetStandard's indexes: index 11 writes code 17, but a detected 17 comes back as 15.
    const std::pair<uint8_t, ULONG> detected[] = {{18, 16}, {15, 0}, {17, 15}, {9, 9}};
    for (const auto& [code, standard] : detected) {
        DecoderSound sound;
        sound.standard = code;
        SetStatus(sound);
        ULONG reported = 99;
        EXPECT_EQ(RES_OK, audio->GetStandard(audio, &reported));
        EXPECT_EQ(standard, reported) << int(code);
    }
}

// The same call as in the standards test with the opposite result: there bit 6 ends up set, here
// bits 6 and 5 are cleared. Both are set by hand first, so that the zero can only come from
// SetStandardMask.
TEST_F(AudioDecoder1Test, MaskFourOnARevisionFourChipClearsTheDetectionBits) {
    path = std::make_unique<Decoder1PathRig>();
    path->rig.chip.SetRevision(0x123456); // the chip object takes any other word for revision 4
    ASSERT_EQ(RES_OK, path->OpenPath());
    audio = path->audio;
    path->rig.chip.SetRegisterWord(AUDIO1_REG_DETECTION, 0x60, 4);
    ASSERT_EQ(RES_OK, audio->SetStandardMask(audio, 4, 0));
    EXPECT_EQ(0u, path->Bits(AUDIO1_REG_DETECTION, 6, 5, 4));
}

TEST_F(AudioDecoder1Test, TvAudioModesAreKeptForTheTunerAndUnknownOnesRefused) {
    Open();
    ASSERT_EQ(RES_OK, audio->SetInput(audio, 1));
    // Input 1 is a line input, so the mode is stored but nothing is written to the chip;
    // RES_SCAN_FAILED reports just that.
    EXPECT_EQ(RES_SCAN_FAILED, audio->SetTvAudioMode(audio, TV_AUDIO_LANGUAGE_A));
    ULONG mode = 0;
    EXPECT_EQ(RES_OK, audio->GetTvAudioMode(audio, &mode));
    EXPECT_EQ(TV_AUDIO_LANGUAGE_A, mode);
    ASSERT_EQ(RES_OK, audio->SetInput(audio, 0));
    EXPECT_EQ(2u, path->Bits(AUDIO1_REG_OUTPUTS_20_22, 7, 5)) << "the kept mode comes with the tuner";
    EXPECT_EQ(RES_OK, audio->SetTvAudioMode(audio, TV_AUDIO_LANGUAGE_B));
    EXPECT_EQ(3u, path->Bits(AUDIO1_REG_OUTPUTS_20_22, 7, 5));
    EXPECT_EQ(RES_OK, audio->SetTvAudioMode(audio, TV_AUDIO_LANGUAGE_A));
    EXPECT_EQ(2u, path->Bits(AUDIO1_REG_OUTPUTS_20_22, 7, 5));

    // 4 is the register flag that kTvModes holds for language A, not a mode, so the lookup fails
    // before TvAudioMode is changed.
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->SetTvAudioMode(audio, 4));
    EXPECT_EQ(RES_OK, audio->GetTvAudioMode(audio, &mode));
    EXPECT_EQ(TV_AUDIO_LANGUAGE_A, mode);
    EXPECT_EQ(RES_OK, audio->SetInput(audio, 0)) << "a refused mode is not kept to fail the next input";
}

TEST_F(AudioDecoder1Test, TuningMutesOnlyTheTunerSound) {
    Open();
    ASSERT_EQ(RES_OK, audio->SetInput(audio, 2));
    // Input 2 is a line input, so a mute asked for by tuning must do nothing. The write count
    // shows that no register was touched, which the mute bits alone could not show.
    size_t mark = path->rig.WriteCount();
    EXPECT_EQ(RES_OK, audio->SetMute(audio, 1, DECODER_REQUESTER_TUNING));
    EXPECT_EQ(mark, path->rig.WriteCount());
    EXPECT_EQ(RES_OK, audio->SetMute(audio, 1, DECODER_REQUESTER_STREAMING));
    EXPECT_EQ(7u, path->Bits(AUDIO1_REG_MUTE, 2, 0));
    ULONG muted = 0;
    EXPECT_EQ(RES_OK, audio->GetMute(audio, &muted));
    EXPECT_EQ(1u, muted);
}

TEST_F(AudioDecoder1Test, StatusSelectors) {
    Open();
    struct Case {
        DecoderSound sound;
        RESULT result;
        ULONG modes;
    };
    DecoderSound a, b, c, d;
    a.standard = 3;
    a.secondCarrier = true; // 0x1003
    b.stereoPilot = b.secondCarrier = true; // 0x1020
    c.stereoPilot = c.dual = true; // 0x60
    d.dual = true; // 0x40
    // Traced through AvailableModes: a has a second carrier and mono standard bits, so language B
    // plus mono, 32 + 1 = 33. b has the stereo pilot and a second carrier, so mono, stereo and
    // language B, 1 + 2 + 32 = 35. c has pilot and dual together, which ends in the refusal. d is
    // dual alone without a mono standard bit, so the three languages, 16 + 32 + 64 = 112.
    const Case cases[] = {{a, RES_OK, 33}, {b, RES_OK, 35}, {c, RES_NOT_SUPPORTED, 0}, {d, RES_OK, 112}};
    for (const Case& k : cases) {
        SetStatus(k.sound);
        ULONG modes = 99;
        EXPECT_EQ(k.result, audio->GetStatus(audio, 4, &modes)) << sim::DecoderAudioBlock1::StatusWord(k.sound);
        // The refused case expects 0, not the preset 99, because GetStatus clears the value before
        // it reads the chip.
        EXPECT_EQ(k.modes, modes);
    }
    DecoderSound sound;
    sound.level = -1;
    sound.carrierOffset = -5000;
    sound.carrierLevel = 1234;
    SetStatus(sound);
    ULONG value = 0;
    EXPECT_EQ(RES_OK, audio->GetStatus(audio, 1, &value));
    // -1 arrives as the 18-bit 0x3FFFF; SignExtend flips bit 17 to get 0x1FFFF and subtracts
    // 0x20000. The carrier offset goes the same way with 24 bits: 0xFFEC78 becomes -5000.
    EXPECT_EQ(-1, (LONG)value);
    EXPECT_EQ(RES_OK, audio->GetStatus(audio, 2, &value));
    EXPECT_EQ(-5000, (LONG)value);
    EXPECT_EQ(RES_OK, audio->GetStatus(audio, 3, &value));
    EXPECT_EQ(1234u, value);
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->GetStatus(audio, 5, &value));
}

TEST_F(AudioDecoder1Test, RoutingInputsRouteModesAndKinds) {
    Open();
    // Mode 3 needs a sub-mode from 1 to 3. With 2, the three route bits become 1, 1 and 0, and
    // they are written before the mode itself.
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->SetRouteMode(audio, 3, 0));
    ASSERT_EQ(RES_OK, audio->SetRouteMode(audio, 3, 2));
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_ROUTE, 2, 2));
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_ROUTE_LEVEL, 9, 9));
    EXPECT_EQ(0u, path->Bits(AUDIO1_REG_ROUTE_LEVEL, 10, 10));
    EXPECT_EQ(3u, path->Bits(AUDIO1_REG_ROUTE, 1, 0));

    ASSERT_EQ(RES_OK, audio->SetInput(audio, 1));
    EXPECT_EQ(3u, path->Bits(AUDIO1_REG_OUTPUT_SELECT, 17, 16, 4));
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_OUTPUT_SELECT, 9, 8, 4)) << "input 1's ADC mode";
    // 9 has no route. SetInput clears the two line-input bits before it looks for one, so they
    // read 0 afterwards, while the kept input stays 1 because it is stored only after a route
    // succeeds.
    EXPECT_EQ(RES_NO_IMAGE, audio->SetInput(audio, 9));
    EXPECT_EQ(0u, path->Bits(AUDIO1_REG_OUTPUT_SELECT, 17, 16, 4));
    ULONG input = 0;
    EXPECT_EQ(RES_OK, audio->GetInput(audio, &input));
    EXPECT_EQ(1u, input);

    // Input 8 takes the second half of the pair code and channel 2, to output 22.
    path->rig.chip.SetRegisterWord(AUDIO1_REG_PAIR_CODE, 0, 4);
    ASSERT_EQ(RES_OK, audio->SetInput(audio, 8));
    // The value put into the half is 8 - 6 = 2. The input's select byte of 1 picks the second half
    // and also the channel source value 4 checked next.
    EXPECT_EQ(1u, path->Bits(AUDIO1_REG_PAIR_CODE, 18, 16, 4)) << "(0, 1) with the second half 2 is (0, 2)";
    EXPECT_EQ(4u, path->Bits(AUDIO1_REG_CHANNEL_SOURCES, 7, 4));
    EXPECT_EQ(3u, path->Bits(AUDIO1_REG_OUTPUTS_20_22, 12, 8)) << "channel 2's source field";

    ASSERT_EQ(RES_OK, audio->EnableEvents(audio, 3, 1));
    // Switched on, kind 3 puts the pair from the settings into the two fields of input 19;
    // switched off, it writes the off value 11.
    EXPECT_EQ(4u, path->Bits(AUDIO1_REG_INPUT_PAIRS_18_19, 17, 12));
    EXPECT_EQ(5u, path->Bits(AUDIO1_REG_INPUT_PAIRS_18_19, 23, 18));
    ASSERT_EQ(RES_OK, audio->EnableEvents(audio, 3, 0));
    EXPECT_EQ(11u, path->Bits(AUDIO1_REG_INPUT_PAIRS_18_19, 17, 12));
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->EnableEvents(audio, 7, 1));
}

TEST_F(AudioDecoder1Test, PairCodesReplaceAHalfOrKeepTheCode) {
    // Code 0 stands for the pair (0, 1). Its second half replaced by 2 gives (0, 2), code 1;
    // replaced by 0 it gives (0, 0), code 7. These functions only compute, so no chip is opened.
    EXPECT_EQ(1u, AudioCore1_ReplaceHalf(0, 1, 2));
    EXPECT_EQ(7u, AudioCore1_ReplaceHalf(0, 1, 0));
    EXPECT_EQ(2u, AudioCore1_ReplaceHalf(2, 1, 1)) << "(1, 1) has no code";
    EXPECT_EQ(AUDIO_PAIR_NONE, AudioCore1_PairCode(1, 1));
}

TEST_F(AudioDecoder1Test, TheLockEventRestartsTheAudioProcessing) {
    Open();
    // The first switch on of a route kind is what subscribes the decoder to the lock event. The
    // mark is taken after it, so that only writes caused by the event are counted.
    ASSERT_EQ(RES_OK, audio->EnableEvents(audio, 1, 1));
    const size_t mark = path->rig.WriteCount();
    ASSERT_EQ(RES_OK, InterruptUnit_Dispatch(path->unit, 2));
    EXPECT_EQ(3u, path->WritesTo(AUDIO1_REG_STANDARD, mark).size()) << "0, 1, 0 into bit 7";
}

// Every return to state 0 reloads the default set, which overwrites the
// standard and the line-input flags; the stored settings follow it from
// each low-power state, and the registers the chip lost in state 3 come
// back too.
TEST_F(AudioDecoder1Test, SettingsComeBackAfterEveryPowerDown) {
    Open();
    ASSERT_EQ(RES_OK, audio->SetVolume(audio, AUDIO_CHANNEL_LEFT, 10));
    ASSERT_EQ(RES_OK, audio->SetBass(audio, -3));
    ASSERT_EQ(RES_OK, audio->SetStandard(audio, 2));
    ASSERT_EQ(RES_OK, audio->SetInput(audio, 0));
    for (ULONG state : {DECODER_POWER_STANDBY1, DECODER_POWER_STANDBY2, DECODER_POWER_OFF}) {
        SCOPED_TRACE(state);
        ASSERT_EQ(RES_OK, audio->SetPowerState(audio, state, 0));
        // Zeroing volume and tone plays the loss of registers in this state, so that the checks
        // below can pass only if the settings are written again.
        if (state == DECODER_POWER_OFF) {
            path->rig.chip.SetRegisterWord(AUDIO1_REG_VOLUME, 0, 3);
            path->rig.chip.SetRegisterWord(AUDIO1_REG_TONE, 0, 3);
        }
        ASSERT_EQ(RES_OK, audio->SetPowerState(audio, DECODER_POWER_ON, 0));
        EXPECT_EQ(1u, path->Bits(AUDIO1_REG_STANDARD, 1, 0)) << "forced";
        EXPECT_EQ(6u, path->Bits(AUDIO1_REG_STANDARD, 6, 2));
        EXPECT_EQ(1u, path->Bits(AUDIO1_REG_STANDARD, 8, 8)) << "the tuner sound";
        EXPECT_EQ(0u, path->Bits(AUDIO1_REG_OUTPUT_SELECT, 17, 16, 4)) << "no line input";
        EXPECT_EQ(10u, path->Bits(AUDIO1_REG_VOLUME, 7, 0));
        // -3 in five bits is 32 - 3 = 29, or 0x1D.
        EXPECT_EQ(0x1Du, path->Bits(AUDIO1_REG_TONE, 4, 0));
    }
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->SetPowerState(audio, 4, 0));
}

TEST_F(AudioDecoder1Test, RegistryLevelsAboveThirtyOneAreLeftOut) {
    path = std::make_unique<Decoder1PathRig>();
    path->registry.values["AudioDecoder\\Path0|DefaultDecoderLevel"] = 40;
    path->registry.values["AudioDecoder\\Path0|DefaultMonoLevel"] = 5;
    path->registry.values["AudioDecoder\\Path0|DefaultADCLevel"] = 9;
    ASSERT_EQ(RES_OK, path->OpenPath());
    // 40 cut to five bits would read as 8, so the 0 shows that the level was skipped, not
    // truncated.
    EXPECT_EQ(0u, path->Bits(AUDIO1_REG_LEVELS, 4, 0));
    EXPECT_EQ(5u, path->Bits(AUDIO1_REG_LEVELS, 9, 5));
    EXPECT_EQ(9u, path->Bits(AUDIO1_REG_ADC_LEVEL, 4, 0));
    EXPECT_EQ(RES_INVALID_ARG, AudioCore1_SetLevel(0, AUDIO_LEVEL_DECODER, 40));
}

TEST_F(AudioDecoder1Test, ClosedDecoderAndControlRanges) {
    Open();
    ControlRange range{};
    ASSERT_EQ(RES_OK, audio->GetControlRange(audio, AUDIO_CONTROL_TV_AUDIO_MODES, &range));
    EXPECT_EQ(CONTROL_RANGE_BIT_SET, range.Kind);
    EXPECT_EQ(TV_AUDIO_ALL_MODES, range.Values.Set.Bits);
    EXPECT_EQ(RES_INVALID_ARG, audio->GetControlRange(audio, 9, &range));
    EXPECT_EQ(RES_BUSY, audio->Open(audio, &path->params));
    ULONG first = 0, second = 0;
    // The open check comes before the refusal: the same call gives RES_NOT_SUPPORTED while open
    // and RES_NOT_OPEN after Close.
    EXPECT_EQ(RES_NOT_SUPPORTED, audio->ReadEvent(audio, &first, &second));
    ASSERT_EQ(RES_OK, audio->Close(audio));
    EXPECT_EQ(RES_NOT_OPEN, audio->Close(audio));
    EXPECT_EQ(RES_NOT_OPEN, audio->ReadEvent(audio, &first, &second));
    EXPECT_EQ(RES_NOT_OPEN, audio->SetVolume(audio, 1, 0));
}

} // namespace
} // namespace ocq::decoder_test
