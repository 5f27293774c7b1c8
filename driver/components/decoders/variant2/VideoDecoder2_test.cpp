// The variant-2 video decoder on the 5631 model: creation from the settings
// block, Open with its registry values and default route, the picture
// controls and their records in the registry, blanking, standards and
// output timing.
#include "driver/components/decoders/variant2/VideoDecoder2.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/tests/Video2PathRig.h"
#include "platform/device/Clock.h"

namespace ocq::decoder_test {
namespace {

// Offsets inside the decoder block. The bus log and its failure list use bridge addresses, so
// these pass through Block2Address, which adds 0x200000, before they are compared there.
constexpr ULONG kBrightness = 0x2270, kContrast = 0x2274, kHue = 0x2284, kColourStandard = 0x2288,
                kOutputSelect = 0x2410, kBlankBrightness = 0x2424, kBlankContrast = 0x2428,
                kBlankSaturation = 0x242C, kNoiseParameter = 0x1008;

// A composite signal: at 50 fields colour system 0 is standard 1 and colour
// system 1 standard 3; at 60 fields colour system 1 is standard 2.
sim::AnalogVideoSignal Composite(uint8_t colourSystem, bool sixty = false) {
    // Only the field rate and the colour system are set here; the other fields, colourDetected
    // among them, keep the defaults of the signal type.
    sim::AnalogVideoSignal signal;
    signal.sixtyFields = sixty;
    signal.colourSystem = colourSystem;
    return signal;
}

// Gives each test a fresh rig and keeps the rig's decoder table in video. A test that replaces the
// rig has to call Open, or set video itself, before using video again, because the old pointer
// came from the destroyed rig.
class VideoDecoder2Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        rig = std::make_unique<Video2PathRig>();
    }
    void TearDown() override {
        // The rig goes before the base tear-down, because the fixture checks that no pool block is
        // left.
        rig.reset();
        DecoderChipTest::TearDown();
    }
    RESULT Open(const std::vector<UCHAR>& block = {}) {
        // The pointer is taken even when Open fails, so a test can still look at the decoder
        // afterwards.
        RESULT result = rig->Open(block);
        video = rig->video;
        return result;
    }
    VideoDecoder2Context* Context() { return rig->Context(); }
    ULONG Reg(ULONG address) { return rig->Reg(address); }
    size_t WritesTo(ULONG address) { return rig->bus.WritesTo(Block2Address(address)).size(); }

    std::unique_ptr<Video2PathRig> rig;
    VideoDecoderOps* video = nullptr;
};

TEST_F(VideoDecoder2Test, WithoutABlockCvbs1IsTheInputAndOpenSubscribesAndRoutesUnlessPowerSaving) {
    // Creation and Open are separate steps here, so that the state between them can be checked.
    ASSERT_EQ(rig->Create(), RES_OK);
    video = rig->video;
    VideoDecoder2Context* c = Context();
    // The default initial connection is 1, which only the CVBS_1 row carries, and that row's id is
    // 1.
    EXPECT_EQ(c->CurrentVideoInput, 1u);
    EXPECT_EQ(c->Routes.PresentClasses, (ULONG)ROUTE_CLASS_VIDEO) << "class 4, no class 1";
    EXPECT_EQ(c->Routes.Present[ROUTE_VIDEO], 1u);
    // Creation leaves the decoder in power state 3; only Open brings it to 0.
    EXPECT_EQ(c->PowerState, 3u);
    // The route table already exists before Open.
    EXPECT_EQ(VideoDecoder2_InputRouteTable(video), c->RouteTable);
    EXPECT_NE(c->RouteTable, nullptr);

    ASSERT_EQ(video->Open(video, &rig->params), RES_OK);
    EXPECT_EQ(c->PowerState, 0u);
    for (PVOID handle : c->Subscriptions) EXPECT_NE(handle, nullptr);
    EXPECT_NE(c->SearchTimer, nullptr);
    EXPECT_NE(c->ResetTimer, nullptr);
    EXPECT_EQ(c->ScanTimer, nullptr) << "auto-scan off";
    // A second Open is refused while the decoder is open; after Close the refusal has a different
    // code.
    EXPECT_EQ(video->Open(video, &rig->params), RES_BUSY);
    // The default route changed the input: the composite search runs.
    EXPECT_EQ(c->SupervisionState, 1u);
    EXPECT_EQ(rig->model.FrontEnd().SelectedConnection(), 0x1u);
    // The shift binds before the mask, so this reads bits 4 to 6, the colour code. It is 0 as long
    // as "NTSC_Japan" is not set.
    EXPECT_EQ(Reg(kColourStandard) >> 4 & 7, 0u);

    // Power saving leaves the routes alone; "NTSC_Japan" sets colour code 4.
    rig = std::make_unique<Video2PathRig>();
    // Registry keys are written as path, bar, value name. They have to be in place before Open,
    // which reads them.
    rig->registry.values["Parameters|PowerSaveMode"] = 1;
    rig->registry.values["Parameters|NTSC_Japan"] = 1;
    ASSERT_EQ(Open(), RES_OK);
    // No route was selected, so no input change started the composite search that gave state 1
    // above.
    EXPECT_EQ(Context()->SupervisionState, 0u);
    EXPECT_EQ(Context()->PowerSaveMode, 1u);
    EXPECT_EQ(Reg(kColourStandard) >> 4 & 7, 4u);
    EXPECT_TRUE(rig->registry.Has("VideoDecoder\\Path0", "NoiseLevel")) << "written back";
}

TEST_F(VideoDecoder2Test, PictureControlsWriteBothRegisterSetsAndTheHueOnlyUnderStandards3And4) {
    // At 50 fields colour system 0 gives standard 1, under which the hue does not apply. The
    // second half attaches system 1 to get standard 3.
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(video->SetContrast(video, 2), RES_OK);
    EXPECT_EQ(Reg(kContrast), 2u);
    // The blanking contrast runs 4 below the picture contrast and stops at 0: 2 gives 0 instead of
    // wrapping, and 127 gives 123.
    EXPECT_EQ(Reg(kBlankContrast), 0u);
    ASSERT_EQ(video->SetContrast(video, 127), RES_OK);
    EXPECT_EQ(Reg(kBlankContrast), 123u);
    // 128 is the first value past the maximum. The read that follows shows that the refused call
    // left 127 in place.
    EXPECT_EQ(video->SetContrast(video, 128), RES_INVALID_ARG);
    ULONG value = 0;
    ASSERT_EQ(video->GetContrast(video, &value), RES_OK);
    EXPECT_EQ(value, 127u);
    ASSERT_EQ(video->SetBrightness(video, 200), RES_OK);
    EXPECT_EQ(Reg(kBrightness), 200u);
    // Unlike the contrast, the brightness goes into both register sets unchanged.
    EXPECT_EQ(Reg(kBlankBrightness), 200u);

    ULONG standard = 0;
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    ASSERT_EQ(standard, 1u);
    // The count is taken before the call, so that a write of an unchanged value would show up too.
    const size_t hueWrites = WritesTo(kHue);
    // 300 is out of range, yet the call succeeds: the standard is looked at before the value.
    EXPECT_EQ(video->SetHue(video, 300), RES_OK) << "standard 1: nothing to do";
    EXPECT_EQ(WritesTo(kHue), hueWrites);
    ASSERT_EQ(video->GetHue(video, &value), RES_OK);
    // Neither the 300 nor anything else was stored; the hue is still at its neutral 128.
    EXPECT_EQ(value, 128u);

    rig->model.DecoderInputs().Attach(0x1, Composite(1));
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    ASSERT_EQ(standard, 3u);
    // The same 300 is refused now that standard 3 makes the hue apply.
    EXPECT_EQ(video->SetHue(video, 300), RES_INVALID_ARG);
    ASSERT_EQ(video->SetHue(video, 100), RES_OK);
    // 100 - 128 is -28, which wraps to 228 in eight bits; the neutral 128 would give 0.
    EXPECT_EQ(Reg(kHue), 228u) << "(100 - 128) mod 256";

    ASSERT_EQ(video->SetSharpness(video, 9), RES_OK);
    EXPECT_EQ(Reg(0x2414) >> 3 & 1, 1u);
    // Levels run from 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(video->SetNoiseLevel(video, 8), RES_INVALID_ARG);
    ASSERT_EQ(video->SetNoiseLevel(video, 2), RES_OK);
    EXPECT_EQ(Reg(kNoiseParameter), 0x19028200u);
}

TEST_F(VideoDecoder2Test, BlanksCountUpAndOneUnblankRestoresThePicture) {
    // With power saving on, Open leaves the default route alone, so no composite search runs
    // beside the control calls below.
    rig->registry.values["Parameters|PowerSaveMode"] = 1;
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(video->SetBrightness(video, 90), RES_OK);
    ASSERT_EQ(video->SetContrast(video, 70), RES_OK);
    ASSERT_EQ(video->SetSaturation(video, 50), RES_OK);
    ASSERT_EQ(video->SetBlank(video, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    // Taken after the first blank, so that any register write by the repeated call changes the
    // count.
    const size_t writes = rig->bus.writes.size();
    ASSERT_EQ(video->SetBlank(video, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    EXPECT_EQ(rig->bus.writes.size(), writes) << "the second blank writes nothing";
    EXPECT_EQ(Reg(kBlankBrightness), 0u);
    EXPECT_EQ(Reg(kBlankContrast), 0u);
    // Blanking lowers the saturation to 10, not to 0 as it does the brightness and contrast.
    EXPECT_EQ(Reg(kBlankSaturation), 10u);
    // The low three bits select the output: 0 for the picture, 1 when blanked and 3 when muted.
    EXPECT_EQ(Reg(kOutputSelect) & 7, 1u);
    // One unblank undoes both blanks, so callers must not treat the calls as a reference count.
    ASSERT_EQ(video->SetBlank(video, 0, DECODER_REQUESTER_STREAMING), RES_OK);
    EXPECT_EQ(Reg(kBlankBrightness), 90u);
    // 70 less the fixed 4 of the blanking contrast; the value set before the blank was kept
    // through it.
    EXPECT_EQ(Reg(kBlankContrast), 66u);
    EXPECT_EQ(Reg(kBlankSaturation), 50u);
    EXPECT_EQ(Reg(kOutputSelect) & 7, 0u);

    // Tuning blanks only the tuner input.
    EXPECT_EQ(Context()->CurrentVideoInput, 1u);
    EXPECT_EQ(video->SetBlank(video, 1, DECODER_REQUESTER_TUNING), RES_NOT_OPEN);
    // An unknown requester gets the same code as a tuning request on an input other than the
    // tuner.
    EXPECT_EQ(video->SetBlank(video, 1, 7), RES_NOT_OPEN);
    ASSERT_EQ(video->SetMute(video, 1), RES_OK);
    EXPECT_EQ(Reg(kOutputSelect) & 7, 3u);
    ASSERT_EQ(video->SetMute(video, 0), RES_OK);
    EXPECT_EQ(Reg(kOutputSelect) & 7, 0u);

    // Closed once, a decoder does not open again.
    ASSERT_EQ(video->Close(video), RES_OK);
    // The closed decoder's table still answers, and each call has its own code: RES_NOT_OPEN for
    // Close, RES_NO_BUS_HANDLE for blanking and RES_INVALID_ARG for Open.
    EXPECT_EQ(video->Close(video), RES_NOT_OPEN);
    EXPECT_EQ(video->SetBlank(video, 1, DECODER_REQUESTER_STREAMING), RES_NO_BUS_HANDLE);
    EXPECT_EQ(video->Open(video, &rig->params), RES_INVALID_ARG);
}

TEST_F(VideoDecoder2Test, PictureRecordsLiveInTheRegistryPerInput) {
    // Without "UseDecoderRegistry" the fallback record: contrast 68.
    ASSERT_EQ(Open(), RES_OK);
    ControlRange range{};
    ASSERT_EQ(video->GetControlRange(video, 2, &range), RES_OK);
    // Control 2 has the contrast's limits: 127 is also the largest value SetContrast takes.
    EXPECT_EQ(range.Values.Range.Maximum, 127);
    EXPECT_EQ(range.Default, 68);
    ASSERT_EQ(video->GetControlRange(video, 6, &range), RES_OK);
    EXPECT_EQ(range.Values.Range.Maximum, 1);
    // Control 6 is still answered, so 7 is the first index past the end.
    EXPECT_EQ(video->GetControlRange(video, 7, &range), RES_INVALID_ARG);
    // Without the switch, Open does not create the per-input key either.
    EXPECT_FALSE(rig->registry.Has("VideoDecoder\\CVBS_1\\Path0", "DefaultContrast"));

    // With it: each input's values, out-of-range ones take the defaults;
    // "NoiseLevel" above 7 takes 2.
    rig = std::make_unique<Video2PathRig>();
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    // The reference points into the new rig's registry, so it can only be taken after the old rig
    // has been replaced.
    auto& values = rig->registry.values;
    values["Parameters|UseDecoderRegistry"] = 1;
    // 200 lies above the maximum of 127 and falls back to 68, while the valid brightness of 99
    // below is kept: each value is judged on its own.
    values["VideoDecoder\\CVBS_1\\Path0|Contrast"] = 200;
    values["VideoDecoder\\CVBS_1\\Path0|Brightness"] = 99;
    values["VideoDecoder\\Path0|NoiseLevel"] = 9;
    ASSERT_EQ(Open(), RES_OK);
    ULONG value = 0;
    ASSERT_EQ(video->GetContrast(video, &value), RES_OK);
    EXPECT_EQ(value, 68u);
    ASSERT_EQ(video->GetBrightness(video, &value), RES_OK);
    EXPECT_EQ(value, 99u);
    ASSERT_EQ(video->GetNoiseLevel(video, &value), RES_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(Reg(kNoiseParameter), 0x19028200u) << "applied with the input";
    EXPECT_EQ(Reg(kBrightness), 99u);
    // CVBS_2 was not the current input, so Open fills in the defaults of other inputs as well.
    EXPECT_EQ(rig->registry.Get("VideoDecoder\\CVBS_2\\Path0", "DefaultContrast"), 68u) << "written back";

    ASSERT_EQ(video->SetSaturation(video, 33), RES_OK);
    ASSERT_EQ(video->Close(video), RES_OK);
    EXPECT_EQ(rig->registry.Get("VideoDecoder\\CVBS_1\\Path0", "Saturation"), 33u);
    // Close stores the value in use, so the 200 that was rejected at Open is replaced by 68 in the
    // registry.
    EXPECT_EQ(rig->registry.Get("VideoDecoder\\CVBS_1\\Path0", "Contrast"), 68u);
    EXPECT_EQ(rig->registry.Get("VideoDecoder\\Path0", "NoiseLevel"), 2u);
}

TEST_F(VideoDecoder2Test, AShortBlockTakesTheDefaultsOfTheWordsItLacks) {
    std::vector<UCHAR> block = Video2Block(Video2Words({{1, 0x20}, {10, 7}, {17, 1}}));
    // 40 bytes hold words 0 to 9, which cuts off the values given for words 10 and 17 but keeps
    // word 1.
    block.resize(40);
    ASSERT_EQ(rig->Create(block), RES_OK);
    VideoDecoder2Context* c = rig->Context();
    // The 7 was cut off, so the default 0 stands.
    EXPECT_EQ(c->Settings[10], 0u);
    EXPECT_EQ(c->Settings[12], 0x1000u);
    EXPECT_EQ(c->AutoScan, 0);
    // The initial connection 0x20 from the block meets the default of word 6, 32, which belongs to
    // S-Video 1.
    EXPECT_EQ(c->CurrentVideoInput, 3u) << "S-Video 1 on 0x20";

    rig = std::make_unique<Video2PathRig>();
    ASSERT_EQ(rig->Create(Video2Block(Video2Words({{17, 1}}))), RES_OK);
    EXPECT_EQ(rig->Context()->AutoScan, 1) << "a full block";
}

TEST_F(VideoDecoder2Test, StandardsForcingAndOutputTiming) {
    rig->model.DecoderInputs().Attach(0x1, Composite(1, true));
    ASSERT_EQ(Open(), RES_OK);
    ULONG standard = 0, sixty = 0, code = 0;
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    EXPECT_EQ(standard, 2u);
    // Asking for the standard also latches it in the context.
    EXPECT_EQ(Context()->LatchedStandard, 2u);
    ASSERT_EQ(video->GetFieldRate(video, &sixty), RES_OK);
    EXPECT_EQ(sixty, 1u);
    ASSERT_EQ(video->GetLockStatus(video, &code), RES_OK);
    EXPECT_EQ(code, 5u);

    ASSERT_EQ(video->SetOutputFormat(video, 0, 0, nullptr), RES_OK);
    EXPECT_EQ(Context()->OutputTiming, 0u) << "60 fields: set 0";
    EXPECT_EQ(video->SetOutputFormat(video, 1, 0, nullptr), RES_INVALID_ARG);
    EXPECT_EQ(video->EnableOutput(video, 4, 1), RES_OK);
    EXPECT_EQ(video->EnableOutput(video, 2, 1), RES_INVALID_ARG);

    ASSERT_EQ(video->SetVideoStandard(video, 3), RES_OK) << "50 fields, colour code 5";
    // Bit 6 is the field rate and bit 7 automatic detection, so 0 means forced to 50 fields.
    EXPECT_EQ(Reg(0x2244) >> 6 & 3, 0u);
    EXPECT_EQ(Reg(kColourStandard) >> 4 & 7, 3u);
    // Forced codes run from 0 to 9. The first one past the end gives RES_NULL_ARG, where SetMode
    // gives RES_INVALID_ARG.
    EXPECT_EQ(video->SetVideoStandard(video, 10), RES_NULL_ARG);
    ASSERT_EQ(video->SetMode(video, 2), RES_OK);
    // SetMode sets bit 7 again, which ends the forcing.
    EXPECT_EQ(Reg(0x2244) >> 7 & 1, 1u);
    EXPECT_EQ(Reg(0x22C0) & 3, 1u);
    EXPECT_EQ(Reg(kColourStandard) >> 4 & 7, 5u);
    EXPECT_EQ(video->SetMode(video, 4), RES_INVALID_ARG);
    // The call reports success but changes nothing, as the unchanged input below shows.
    EXPECT_EQ(video->SetInput(video, 5), RES_OK) << "inputs change through the route table";
    EXPECT_EQ(Context()->CurrentVideoInput, 1u);
}

TEST_F(VideoDecoder2Test, AFailedWriteKeepsTheValueAndAnOpenDecoderIsDestroyedWholly) {
    rig->registry.values["Parameters|PowerSaveMode"] = 1;
    ASSERT_EQ(Open(), RES_OK);
    // The failure is tied to one register, so the other writes still go through.
    rig->bus.failWrites.insert(Block2Address(kContrast));
    EXPECT_NE(video->SetContrast(video, 30), RES_OK);
    ULONG value = 0;
    ASSERT_EQ(video->GetContrast(video, &value), RES_OK);
    // 68 is the default contrast: the new value is taken over only once its write has succeeded.
    EXPECT_EQ(value, 68u);
    rig->bus.failWrites.clear();

    // An audio stream's stop switches off the ADCs of the auxiliary side's
    // connection that the video and audio classes do not claim.
    VideoDecoder2Context* c = Context();
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x4000), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x4000), RES_OK); // its ADCs powered
    UCHAR adcs = 0;
    ASSERT_EQ(AnalogFrontEnd_AdcMaskOf(c->FrontEnd, 0x4000, &adcs), RES_OK);
    // With an empty mask both loops below would check nothing and still pass.
    ASSERT_NE(adcs, 0);
    for (unsigned adc = 0; adc < 3; ++adc) {
        // Bit n of the mask stands for ADC n, so a mask of 5 checks ADCs 0 and 2.
        if (adcs >> adc & 1) {
            EXPECT_TRUE(rig->model.FrontEnd().AdcPowered(adc)) << adc;
        }
    }
    ASSERT_EQ(video->SetPowerState(video, 2, 2), RES_OK);
    for (unsigned adc = 0; adc < 3; ++adc) {
        if (adcs >> adc & 1) {
            EXPECT_FALSE(rig->model.FrontEnd().AdcPowered(adc)) << adc;
        }
    }
    EXPECT_EQ(c->EventsArmed, 1) << "the supervision stays for the video side";
    EXPECT_NE(c->Subscriptions[0], nullptr);

    // Destroyed while open: the supervision goes with it (no pool block
    // left, checked by the fixture).
    EXPECT_EQ(DecoderComponent_DestroyTable(rig->video), RES_OK);
    // The table is gone, so both of the rig's pointers to it are cleared before the rig itself is
    // torn down.
    rig->video = nullptr;
    rig->params.VideoDecoder = nullptr;
}

// The noise-reduction level is one registry value: it stays what it was set
// to across input changes, and Close stores it whichever input is current.
TEST_F(VideoDecoder2Test, TheNoiseLevelSurvivesAnInputChangeAndIsStoredAsSet) {
    constexpr ULONG kNoiseEnable = 0x1004, kNoiseOn = 0x2A0001C4;
    rig->model.DecoderInputs().Attach(0x1, Composite(0));
    rig->model.DecoderInputs().Attach(0x2, Composite(0));
    rig->registry.values["Parameters|UseDecoderRegistry"] = 1;
    // 5 differs from the default 2, so a level that fell back on an input change would be noticed.
    rig->registry.values["VideoDecoder\\Path0|NoiseLevel"] = 5;
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(Context()->CurrentVideoInput, 1u);
    // The internal call is used because SetInput leaves the current input as it is.
    ASSERT_EQ(Video2_ChangeVideoInput(Context(), 2), RES_OK);
    ASSERT_EQ(Context()->CurrentVideoInput, 2u);
    ULONG value = 0;
    ASSERT_EQ(video->GetNoiseLevel(video, &value), RES_OK);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(Reg(kNoiseEnable), kNoiseOn);
    // The level is not written as such: levels 2, 5 and 6 give 0x200, 0x600 and 0x800 in these
    // bits.
    EXPECT_EQ(Reg(kNoiseParameter), 0x19028600u);

    ASSERT_EQ(video->SetNoiseLevel(video, 6), RES_OK);
    ASSERT_EQ(Video2_ChangeVideoInput(Context(), 1), RES_OK);
    ASSERT_EQ(video->GetNoiseLevel(video, &value), RES_OK);
    EXPECT_EQ(value, 6u);
    EXPECT_EQ(Reg(kNoiseParameter), 0x19028800u);
    ASSERT_EQ(video->SetNoiseLevel(video, 3), RES_OK);
    // The level was set on input 1 and the decoder is closed on input 2, so the stored 3 cannot
    // depend on the input.
    ASSERT_EQ(Video2_ChangeVideoInput(Context(), 2), RES_OK);
    ASSERT_EQ(video->Close(video), RES_OK);
    EXPECT_EQ(rig->registry.Get("VideoDecoder\\Path0", "NoiseLevel"), 3u);
}

// Every standard the detection reports: the composite path's field rate and
// colour system, the component path's format.
TEST_F(VideoDecoder2Test, EveryDetectedSignalGivesItsStandard) {
    // Word 8 wires YPBPR_1 to 0x200 for the component half, and word 0 is the default 0x1063 with
    // that bit added.
    ASSERT_EQ(Open(Video2Block(Video2Words({{0, 0x1263}, {8, 0x200}}))), RES_OK);
    struct CompositeCase {
        bool sixty;
        uint8_t colourSystem;
        bool colourDetected;
        ULONG standard;
    };
    // Systems 0 and 2 behave alike, as do 1 and 3. System 4 has a standard only at 60 fields and
    // system 5 only at 50. Without colour the result is 6 or 7, by field rate alone.
    const CompositeCase composite[] = {
        {false, 0, true, 1}, {false, 1, true, 3}, {false, 2, true, 1}, {false, 3, true, 3},
        {false, 5, true, 5}, {false, 4, true, 0}, {false, 0, false, 6}, {true, 0, true, 4},
        {true, 1, true, 2},  {true, 2, true, 4},  {true, 3, true, 2},  {true, 4, true, 4},
        {true, 5, true, 0},  {true, 0, false, 7},
    };
    ASSERT_EQ(VideoCore2_SelectComposite(Context()->Core), RES_OK);
    for (const CompositeCase& k : composite) {
        sim::AnalogVideoSignal signal = Composite(k.colourSystem, k.sixty);
        signal.colourDetected = k.colourDetected;
        rig->model.DecoderInputs().Attach(0x1, signal);
        // 99 is not a standard, so a call that succeeds without filling in the result fails the
        // comparison.
        ULONG standard = 99;
        ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
        EXPECT_EQ(standard, k.standard) << "sixty " << k.sixty << " system " << (int)k.colourSystem
                                        << " detected " << k.colourDetected;
    }
    rig->model.DecoderInputs().Detach(0x1);
    ULONG standard = 99;
    ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
    EXPECT_EQ(standard, 0u) << "no signal";

    struct ComponentCase {
        uint8_t format;
        RESULT result;
        ULONG standard;
    };
    // Formats 4 and 6 make the call fail, while format 2 succeeds with standard 0, so callers have
    // to tell an error from "no standard".
    const ComponentCase component[] = {
        {3, RES_OK, 8}, {5, RES_OK, 9}, {4, RES_INVALID_ARG, 0}, {6, RES_INVALID_ARG, 0}, {2, RES_OK, 0},
    };
    VideoDecoder2Context* c = Context();
    // The decoder's connection, the front end and the core are each switched to the component
    // input, since the test bypasses the route table.
    ASSERT_EQ(Video2_SelectConnection(c, 0x200), RES_OK);
    ASSERT_EQ(AnalogFrontEnd_Select(c->FrontEnd, 0x200), RES_OK);
    ASSERT_EQ(VideoCore2_SelectComponent(c->Core), RES_OK);
    for (const ComponentCase& k : component) {
        sim::AnalogVideoSignal signal;
        signal.component = true;
        signal.componentFormat = k.format;
        rig->model.DecoderInputs().Attach(0x200, signal);
        standard = 0;
        EXPECT_EQ(video->GetVideoStandard(video, &standard), k.result) << (int)k.format;
        // On failure only the result code is checked; the 0 in those rows is not compared.
        if (k.result == RES_OK) {
            EXPECT_EQ(standard, k.standard) << (int)k.format;
        }
    }
}

// A forced standard is what the core decodes: the signal's own standard
// keeps the picture, another field rate holds no field, another colour
// system finds no colour; automatic detection finds the signal again.
TEST_F(VideoDecoder2Test, AForcedStandardDecodesOnlyTheSignalItNames) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(VideoCore2_SelectComposite(Context()->Core), RES_OK);
    rig->model.DecoderInputs().Attach(0x1, Composite(0, false)); // 50 fields, colour system 0
    // The signal reports as standard 1. Forcing 0 names it and keeps 1; 1 and 4 have the right
    // field rate but another colour system, so 6 (no colour) is reported with lock 5; 5 and 9
    // force 60 fields, giving 0 with lock 1. The last row shows that automatic detection recovers
    // from that.
    struct Case {
        ULONG forced;   // forced standard index; 99: automatic detection
        ULONG standard; // what the decoder then reports
        ULONG lock;     // its lock code
    } cases[] = {
        {99, 1, 5}, {0, 1, 5}, {1, 6, 5}, {4, 6, 5}, {5, 0, 1}, {9, 0, 1}, {99, 1, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.forced);
        if (k.forced == 99) {
            ASSERT_EQ(video->SetMode(video, 0), RES_OK);
        } else {
            ASSERT_EQ(video->SetVideoStandard(video, k.forced), RES_OK);
        }
        ULONG standard = 99, lock = 99;
        ASSERT_EQ(video->GetVideoStandard(video, &standard), RES_OK);
        EXPECT_EQ(standard, k.standard);
        ASSERT_EQ(video->GetLockStatus(video, &lock), RES_OK);
        EXPECT_EQ(lock, k.lock);
    }
}

// Each forced standard's field rate, colour standard, colour class and mode.
TEST_F(VideoDecoder2Test, EachForcedStandardSetsItsRateColourAndClass) {
    ASSERT_EQ(Open(), RES_OK);
    // The forced code is an index of its own, not the standard number that GetVideoStandard
    // reports.
    struct Case {
        ULONG code, sixty, colourStandard, classBit, modeLow;
    };
    // Codes 0 to 4 are the 50-field standards and 5 to 9 the 60-field ones. The class bit follows
    // no simple rule, and code 4 alone has 1 in the low mode bits, so each row is spelled out.
    const Case cases[] = {
        {0, 0, 0, 0, 2}, {1, 0, 1, 1, 2}, {2, 0, 2, 0, 2}, {3, 0, 3, 1, 2}, {4, 0, 5, 1, 1},
        {5, 1, 0, 1, 2}, {6, 1, 1, 0, 2}, {7, 1, 2, 1, 2}, {8, 1, 3, 0, 2}, {9, 1, 4, 1, 2},
    };
    for (const Case& k : cases) {
        // Going back to automatic first means that each code starts from the same mode and not
        // from the one forced before it.
        ASSERT_EQ(video->SetMode(video, 0), RES_OK);
        ASSERT_EQ(video->SetVideoStandard(video, k.code), RES_OK) << k.code;
        // Both bits are read together: code 5 has to give 1, which is 60 fields in bit 6 with
        // automatic detection in bit 7 off.
        EXPECT_EQ(Reg(0x2244) >> 6 & 3, k.sixty) << k.code << ": forced, its field rate";
        EXPECT_EQ(Reg(0x22C0) & 3, 0u) << k.code;
        EXPECT_EQ(Reg(kColourStandard) >> 4 & 7, k.colourStandard) << k.code;
        EXPECT_EQ(Reg(kColourStandard) >> 3 & 1, k.classBit) << k.code;
        EXPECT_EQ(Reg(0x2290) & 0xF, k.modeLow) << k.code << ": bit 3 cleared last";
        EXPECT_EQ(Reg(0x22A4) >> 7 & 1, 1u) << k.code;
        EXPECT_EQ(Reg(0x2260) >> 4 & 1, 0u) << k.code;
    }
}

} // namespace
} // namespace ocq::decoder_test
