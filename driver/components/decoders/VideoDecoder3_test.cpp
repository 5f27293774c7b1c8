// The variant-3 video decoder on the external chip model, opened as a card's
// start opens it: standard detection and lock from the signal of the
// selected input, inputs and the audio mute around them, the picture
// controls with and without the registry, noise reduction and the picture
// kept across a power-down.
#include "driver/components/decoders/VideoDecoder3.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "sim/decoder/DecoderVideoBlock3.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;

// The number serves both sides: the model's input that carries the signal and the code SetInput
// takes to select it.
constexpr unsigned kCvbs1 = 1;

// Holds a decoder path built for variant 3 and thin helpers around its operation table. A test
// plants registry values first, opens the path, then sets signals on the chip model and compares
// what the table returns with the registers the driver wrote.
class VideoDecoder3Test : public DecoderChipTest {
protected:
    void TearDown() override {
        path.Destroy();
        DecoderChipTest::TearDown();
    }
    // Returns void because ASSERT_EQ can only leave a function without a result.
    void Open() { ASSERT_EQ(path.OpenPath(), RES_OK); }
    // Has to run before Open to affect the start values. Subkey and name are joined with a bar, as
    // in "Parameters|DefaultNRLevel".
    void Registry(const std::string& subkey, const std::string& name, ULONG value) {
        path.registry.values[subkey + "|" + name] = value;
    }
    uint32_t Word(uint16_t reg, unsigned bytes = 4) { return path.rig.chip.RegisterWord(reg, bytes); }
    uint8_t Reg(uint16_t reg) { return path.rig.chip.Register(reg); }
    // The start index comes from WriteCount taken just before the step under test; 0 searches the
    // whole write history, Open included.
    bool Wrote(uint16_t reg, size_t from) { return !path.WritesTo(reg, from).empty(); }
    // The slot is a pointer to a member that itself holds a function pointer, so a test names an
    // operation as &VideoDecoderOps::SetHue and the table is passed along as its first argument.
    RESULT Call(RESULT (*VideoDecoderOps::*slot)(VideoDecoderOps*, ULONG), ULONG value) {
        return (path.video->*slot)(path.video, value);
    }
    ULONG Get(RESULT (*VideoDecoderOps::*slot)(VideoDecoderOps*, ULONG*)) {
        // A filler no test expects, so a getter that answers RES_OK without storing a value still
        // fails the comparison.
        ULONG value = 0xDEAD;
        EXPECT_EQ((path.video->*slot)(path.video, &value), RES_OK);
        return value;
    }
    // Colour is always on, which sets bits 0 and 1 of 0x00CE. Standard 1 adds 1 << 2, giving 0x07;
    // standard 0 with sixty fields adds 0x20 instead, giving 0x23.
    void Signal(unsigned input, bool present, uint8_t lockBits, uint8_t standard, bool sixty, uint8_t lockValue = 7) {
        sim::DecoderSignal signal;
        signal.present = present;
        signal.colour = true;
        signal.lockBits = lockBits;
        signal.standard = standard;
        signal.sixtyFields = sixty;
        signal.lockValue = lockValue;
        path.rig.chip.Inputs3()->SetInputSignal(input, signal);
    }

    DecoderPathRig path{0, DECODER_VARIANT_3};
};

TEST_F(VideoDecoder3Test, DetectionOnTheSelectedInputAppliesTheFieldRateSet) {
    Open();
    Signal(kCvbs1, true, 0x01, 1, false);
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 1), RES_OK);
    EXPECT_EQ(path.rig.chip.Inputs3()->SelectedInput(), 1);
    // The chip reports 0x00CF = 0x01 and 0x00CE = 0x07 for this signal.
    EXPECT_EQ(Get(&VideoDecoderOps::GetVideoStandard), 3u);
    // These four registers belong to the fifty-field set; the sixty-field step below finds other
    // values in 0x0450, 0x02CC and 0x02DC.
    EXPECT_EQ(Reg(0x0450), 3);
    EXPECT_EQ(Reg(0x044A), 0x51);
    EXPECT_EQ(Word(0x02CC), 0x08E4EF08u);
    EXPECT_EQ(Word(0x02DC), 0x36191u);
    EXPECT_EQ(Get(&VideoDecoderOps::GetFieldRate), 0u);

    Signal(kCvbs1, true, 0x01, 0, true); // 0x00CE = 0x23
    // Only this read lies between the new signal and the register checks, so asking for the
    // standard is also what moves the chip to the other field-rate set, without a new SetInput.
    EXPECT_EQ(Get(&VideoDecoderOps::GetVideoStandard), 4u);
    EXPECT_EQ(Reg(0x0450), 6);
    EXPECT_EQ(Word(0x02CC), 0x0884EF08u);
    EXPECT_EQ(Word(0x02DC), 0x35B8Bu);
    EXPECT_EQ(Get(&VideoDecoderOps::GetFieldRate), 1u);

    // The standard is the same as in the first step, but 0x00CF now has bits 1 and 2 set and bit 0
    // clear, and that alone turns index 3 into 0.
    Signal(kCvbs1, true, 0x06, 1, false);
    EXPECT_EQ(Get(&VideoDecoderOps::GetVideoStandard), 0u);
    // Another input's signal is not seen.
    Signal(kCvbs1, true, 0x01, 1, false);
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 2), RES_OK);
    EXPECT_EQ(Get(&VideoDecoderOps::GetVideoStandard), 0u);
}

TEST_F(VideoDecoder3Test, LockValuesMapToTheLockStages) {
    Open();
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 1), RES_OK);
    // Pairs of raw lock value and reported stage. The order is not monotonic: raw 2 is stage 1
    // while raw 1 is stage 3, and 0, 4 and 5 all fold to stage 0.
    const std::pair<uint8_t, ULONG> cases[] = {{0, 0}, {1, 3}, {2, 1}, {3, 4}, {4, 0}, {5, 0}, {6, 2}, {7, 5}};
    for (auto [value, status] : cases) {
        Signal(kCvbs1, true, 0x01, 1, false, value);
        // The cast makes a failure print a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(Get(&VideoDecoderOps::GetLockStatus), status) << int(value);
    }
}

TEST_F(VideoDecoder3Test, InputsMuteTheAudioAndRefuseTheUnwiredCodes) {
    Open();
    ULONG input = 0;
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 2), RES_OK);
    // The sound must be on beforehand, otherwise the return to unmuted after the switch could not
    // be seen.
    ASSERT_EQ(path.audio->SetMute(path.audio, 0, DECODER_REQUESTER_STREAMING), RES_OK);
    size_t from = path.rig.WriteCount();
    EXPECT_EQ(Call(&VideoDecoderOps::SetInput, 5), RES_NO_BUS_HANDLE);
    ULONG muted = 1;
    ASSERT_EQ(path.audio->GetMute(path.audio, &muted), RES_OK);
    EXPECT_EQ(muted, 0u) << "the sound comes back after the attempt";
    // 255 is the mute and 248 the unmute, so even a refused input goes through both; the selected
    // input stays 2.
    EXPECT_EQ(path.WritesTo(0x069C, from), std::vector<uint8_t>({255, 248})) << "muted first";
    ASSERT_EQ(path.video->GetInput(path.video, &input), RES_OK);
    EXPECT_EQ(input, 2u);

    // A switch while the sound plays (a capture running) mutes it only for
    // the switch; a sound muted before stays muted.
    from = path.rig.WriteCount();
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 1), RES_OK);
    ASSERT_EQ(path.audio->GetMute(path.audio, &muted), RES_OK);
    EXPECT_EQ(muted, 0u);
    EXPECT_EQ(path.WritesTo(0x069C, from), std::vector<uint8_t>({255, 248}));
    ASSERT_EQ(path.audio->SetMute(path.audio, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    from = path.rig.WriteCount();
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 2), RES_OK);
    ASSERT_EQ(path.audio->GetMute(path.audio, &muted), RES_OK);
    EXPECT_EQ(muted, 1u);
    // The mute is written again although the sound is already off, and no 248 follows because the
    // state before the switch was muted.
    EXPECT_EQ(path.WritesTo(0x069C, from), std::vector<uint8_t>({255}));

    from = path.rig.WriteCount();
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 9), RES_OK);
    // Code 9 is accepted and reported back, yet the input select register is never written for it.
    EXPECT_FALSE(Wrote(0x0040, from)) << "no multiplexer change";
    ASSERT_EQ(path.video->GetInput(path.video, &input), RES_OK);
    EXPECT_EQ(input, 9u);
    EXPECT_EQ(Call(&VideoDecoderOps::SetInput, 11), RES_NOT_SUPPORTED);

    // Multiplexer mode 4: 19, then 0x0047[5..6] = 1 and the S-video bits.
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 4), RES_OK);
    // The mask keeps bits 0 to 5, the input field; bit 7 of the same register is a mode bit.
    EXPECT_EQ(Reg(0x0040) & 0x3F, 19);
    EXPECT_EQ((Reg(0x0047) >> 5) & 3, 1);
    EXPECT_EQ(Reg(0x0098) >> 7, 1);
}

TEST_F(VideoDecoder3Test, PictureControls) {
    Open();
    // Without the registry the tuner input starts from 126, 66 and 59.
    EXPECT_EQ(Reg(0x009C), 126);
    EXPECT_EQ(Reg(0x009D), 66);
    EXPECT_EQ(Reg(0x00A0), 59);
    ASSERT_EQ(Call(&VideoDecoderOps::SetHue, 0), RES_OK);
    // The register holds the control value less 128 as a signed byte: 0 becomes -128, which is
    // 0x80, and 128 becomes 0, no shift.
    EXPECT_EQ(Reg(0x00A1), 0x80);
    ASSERT_EQ(Call(&VideoDecoderOps::SetHue, 128), RES_OK);
    EXPECT_EQ(Reg(0x00A1), 0);
    // Each value is the first one past its range (255, 127 and 15), and the refused brightness
    // leaves 126 in place.
    EXPECT_EQ(Call(&VideoDecoderOps::SetBrightness, 256), RES_INVALID_ARG);
    EXPECT_EQ(Call(&VideoDecoderOps::SetSaturation, 128), RES_INVALID_ARG);
    EXPECT_EQ(Call(&VideoDecoderOps::SetSharpness, 16), RES_INVALID_ARG);
    EXPECT_EQ(Get(&VideoDecoderOps::GetBrightness), 126u);

    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 3), RES_OK); // peaking off: 0x0098 bit 7 set
    ASSERT_EQ(Call(&VideoDecoderOps::SetSharpness, 8), RES_OK);
    EXPECT_EQ(Reg(0x0098) & 0x0F, 0);
    ASSERT_EQ(Call(&VideoDecoderOps::SetSharpness, 0), RES_OK);
    // With peaking off the field runs against the control: 8 gives 0 and 0 gives 15. The getter
    // still returns the control value, not the field.
    EXPECT_EQ(Reg(0x0098) & 0x0F, 15);
    EXPECT_EQ(Get(&VideoDecoderOps::GetSharpness), 0u);

    ControlRange range{};
    ASSERT_EQ(path.video->GetControlRange(path.video, VIDEO_CONTROL_BRIGHTNESS, &range), RES_OK);
    EXPECT_EQ(range.Values.Range.Maximum, 255);
    // The range reports 128 although the tuner input starts from 126 without the registry; 128 is
    // also what replaces a bad stored brightness.
    EXPECT_EQ(range.Default, 128);
    EXPECT_EQ(path.video->GetControlRange(path.video, 7, &range), RES_INVALID_ARG);
}

TEST_F(VideoDecoder3Test, BlankingActsForTheTunerOnlyWhenTuning) {
    Open();
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 2), RES_OK);
    const size_t from = path.rig.WriteCount();
    // Input 2 is not the tuner, so the tuning requester gets 15, which for this slot means nothing
    // was done, and the write count proves it.
    EXPECT_EQ(path.video->SetBlank(path.video, 1, DECODER_REQUESTER_TUNING), RES_NOT_OPEN);
    EXPECT_EQ(path.rig.WriteCount(), from);
    ASSERT_EQ(path.video->SetBlank(path.video, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    // Blanking zeroes brightness and saturation in the chip only; the kept values 126 and 59
    // return when it is lifted.
    EXPECT_EQ(Reg(0x009C), 0);
    EXPECT_EQ(Reg(0x00A0), 0);
    ASSERT_EQ(path.video->SetBlank(path.video, 0, DECODER_REQUESTER_STREAMING), RES_OK);
    EXPECT_EQ(Reg(0x009C), 126);
    EXPECT_EQ(Reg(0x00A0), 59);
}

TEST_F(VideoDecoder3Test, NoiseReductionLevelZero) {
    Registry("Parameters", "DefaultNRLevel", 0);
    Open();
    EXPECT_EQ(Word(0x0284), 0x2A000104u);
    // Level 0 must leave these registers alone from the start of the path on, whereas the default
    // level does write 0x0288.
    for (uint16_t reg : {0x0288, 0x02B8, 0x0298, 0x02A0}) EXPECT_FALSE(Wrote(reg, 0)) << std::hex << reg;
    EXPECT_EQ(Reg(0x01A2), 0) << "CTI on";
    EXPECT_EQ(path.registry.Get("Parameters", "DefaultCTIEnable"), 1u) << "the missing default written back";
}

TEST_F(VideoDecoder3Test, ThePictureSurvivesAPowerDown) {
    Open();
    ASSERT_EQ(Call(&VideoDecoderOps::SetBrightness, 200), RES_OK);
    ASSERT_EQ(DecoderChip_SetPowerState(path.chip, DECODER_POWER_OFF, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    // Without this the 200 could simply be left over in the model; cleared, it can only come from
    // a rewrite at power-up.
    path.rig.chip.SetRegister(0x009C, 0); // what the chip lost
    ASSERT_EQ(DecoderChip_SetPowerState(path.chip, DECODER_POWER_ON, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(Reg(0x009C), 200);
    EXPECT_EQ(Get(&VideoDecoderOps::GetBrightness), 200u);
}

TEST_F(VideoDecoder3Test, BadRegistryValuesTakeTheDefaults) {
    Registry("Parameters", "UseDecoderRegistry", 1);
    // 300 is above the limit of 255, so the tuner input falls back to 128, while the valid 100 of
    // CVBS_1 is loaded once that input is selected.
    Registry("VideoDecoder\\Tuner\\Path0", "Brightness", 300);
    Registry("VideoDecoder\\CVBS_1\\Path0", "Brightness", 100);
    Registry("Parameters", "DefaultNRLevel", 9);
    Open();
    EXPECT_EQ(Reg(0x009C), 128);
    EXPECT_EQ(Get(&VideoDecoderOps::GetBrightness), 128u);
    EXPECT_EQ(Word(0x0288), 0x19028200u);
    // A missing value is written back with its default, but one out of range is only replaced in
    // use.
    EXPECT_EQ(path.registry.Get("Parameters", "DefaultNRLevel"), 9u) << "the stored value is left";
    ASSERT_EQ(Call(&VideoDecoderOps::SetInput, 1), RES_OK);
    EXPECT_EQ(Reg(0x009C), 100);
    // Close keeps the current input's values.
    ASSERT_EQ(Call(&VideoDecoderOps::SetBrightness, 90), RES_OK);
    ASSERT_EQ(path.video->Close(path.video), RES_OK);
    EXPECT_EQ(path.registry.Get("VideoDecoder\\CVBS_1\\Path0", "Brightness"), 90u);
    // Neither the input switch nor Close stores the 128 used for the tuner; the bad 300 remains.
    EXPECT_EQ(path.registry.Get("VideoDecoder\\Tuner\\Path0", "Brightness"), 300u);
    EXPECT_EQ(path.video->Close(path.video), RES_NOT_OPEN);
}

TEST_F(VideoDecoder3Test, OpenChecks) {
    // Built step by step instead of through OpenPath, because the test makes the Open calls
    // itself.
    ASSERT_EQ(path.OpenChip(), RES_OK);
    ASSERT_EQ(path.CreateVideo(VideoBlock()), RES_OK);
    DecoderOpenParams empty{};
    EXPECT_EQ(path.video->Open(path.video, &empty), RES_NULL_ARG);
    // Succeeds only if the refused call before it left the decoder closed.
    ASSERT_EQ(path.video->Open(path.video, &path.params), RES_OK);
    EXPECT_EQ(path.video->Open(path.video, &path.params), RES_BUSY);
    ULONG level = 0;
    EXPECT_EQ(path.video->GetNoiseLevel(path.video, nullptr), (RESULT)0x88156028);
    ASSERT_EQ(path.video->GetNoiseLevel(path.video, &level), RES_OK);
    EXPECT_EQ(path.video->SetMode(path.video, 4), RES_INVALID_ARG);
    // A refused index answers RES_NULL_ARG, unlike a refused mode, which answers RES_INVALID_ARG;
    // callers see this difference.
    EXPECT_EQ(path.video->SetVideoStandard(path.video, 10), RES_NULL_ARG);
    EXPECT_EQ(path.video->SetNoiseLevel(path.video, 1), RES_NOT_SUPPORTED);
}

} // namespace
