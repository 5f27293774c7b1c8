// The variant-3 audio decoder on the external chip model: the default set,
// standard selection, mute, inputs, TV audio modes and status from the
// model's sound, and the restart on the lock event.
#include "driver/components/decoders/AudioDecoder3.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "platform/device/Clock.h"
#include "sim/decoder/DecoderAudioBlock1.h"
#include "sim/decoder/DecoderVideoBlock3.h"

#include <gtest/gtest.h>

namespace {
using namespace ocq;
using namespace ocq::decoder_test;

// A register write as the decoder meant it: audio-page words of three bytes,
// byte registers alone.
struct Access {
    // A word from 0x0600 to 0x06FF carries 24 bits in value and is named by the address of its low
    // byte; other registers carry 8 bits.
    uint16_t reg;
    uint32_t value;
    // The defaulted comparison lets whole vectors be checked against a literal list, so order,
    // address and value must all match.
    bool operator==(const Access&) const = default;
};

// Each test starts with the whole path open. The audio pointer is borrowed from the rig, so it
// must not be used after TearDown destroys the path.
class AudioDecoder3Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        // A fatal failure here skips the test body, so no test runs with a null audio pointer;
        // TearDown still runs.
        ASSERT_EQ(path.OpenPath(), RES_OK);
        audio = path.audio;
    }
    void TearDown() override {
        path.Destroy();
        DecoderChipTest::TearDown();
    }
    std::vector<Access> AccessesSince(size_t from) {
        std::vector<Access> out;
        std::vector<sim::RegisterWrite> writes = path.rig.WritesSince(from);
        for (size_t i = 0; i < writes.size(); ++i) {
            const uint16_t reg = writes[i].reg;
            // The chip model logs single bytes, low byte first, so three logged writes make one
            // word: 0x00, 0x00, 0x1E from 0x063C become {0x063C, 0x1E0000}. The addresses of the
            // second and third byte are not checked. With fewer than three writes left, the bytes
            // are listed singly.
            if (reg >= 0x0600 && reg <= 0x06FF && i + 2 < writes.size()) {
                out.push_back({reg, writes[i].value | (writes[i + 1].value << 8) | (uint32_t(writes[i + 2].value) << 16)});
                i += 2;
            } else {
                out.push_back({reg, writes[i].value});
            }
        }
        return out;
    }
    // Stages what the chip hears. Each call builds a fresh sound, so nothing carries over from the
    // previous one.
    void Sound(uint8_t standard, bool pilot, bool dual, bool second) {
        sim::DecoderSound sound;
        sound.standard = standard;
        sound.stereoPilot = pilot;
        sound.dual = dual;
        sound.secondCarrier = second;
        path.rig.chip.Audio()->SetSound(sound);
    }
    ULONG Status(ULONG selector) {
        // The odd start value exposes a call that returns RES_OK without filling in the result.
        ULONG value = 0xDEAD;
        EXPECT_EQ(audio->GetStatus(audio, selector, &value), RES_OK);
        return value;
    }

    DecoderPathRig path{0, DECODER_VARIANT_3};
    AudioDecoderOps* audio = nullptr;
};

TEST_F(AudioDecoder3Test, OpenWritesTheDefaultSetInOrder) {
    path.params.AudioDecoder = nullptr;
    // SetUp has already opened the decoder, and a second Open gives RES_BUSY, so it is closed
    // first. The write count is taken after Close to keep its writes out of the list.
    ASSERT_EQ(audio->Close(audio), RES_OK);
    const size_t from = path.rig.WriteCount();
    ASSERT_EQ(audio->Open(audio, &path.params), RES_OK);
    path.params.AudioDecoder = audio;
    const std::vector<Access> expected = {
        // The video decoder's set-up left both bits of 0x0796 set.
        {0x0796, 0x03},     {0x0796, 0x03},     {0x07B1, 0xA0},     {0x063C, 0x1E0000}, {0x0644, 0x10080},
        {0x064C, 0x39080},  {0x0658, 0x80290},  {0x0674, 0x729555}, {0x0688, 0x70000},  {0x0694, 0xC2040},
        {0x069C, 0x40},     {0x06A8, 0x3C00},   {0x06C4, 0x60},     {0x0680, 0x15E15E}, {0x0794, 2},
        {0x0795, 0xF0},     {0x0678, 0x78000},  {0x063C, 0x1EB800}, {0x06AC, 0xA0A},    {0x0694, 0x40004},
        {0x0688, 0x40404},  {0x0680, 0x5EE015}, {0x06A8, 0x38AC},   {0x0674, 0x519571},
    };
    std::vector<Access> seen = AccessesSince(from);
    ASSERT_GE(seen.size(), expected.size());
    // Open goes on writing after the default set, so only the leading part is compared. The size
    // check comes first because resize would pad a short list with zero entries.
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
    // Then the registry levels: the decoder level 6 ORed into 0x0678.
    EXPECT_EQ(path.rig.chip.RegisterWord(0x0678, 3), 0x78006u);
    EXPECT_EQ(audio->Open(audio, &path.params), RES_BUSY);
}

TEST_F(AudioDecoder3Test, StandardSelection) {
    size_t from = path.rig.WriteCount();
    ASSERT_EQ(audio->SetStandard(audio, 11), RES_OK);
    std::vector<Access> seen = AccessesSince(from);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], (Access{0x063C, 0x9595}));
    // 69 is 17 * 4 + 1: the code for standard 11 sits from bit 2 up, and bit 0 is set for a forced
    // standard. The last write repeats it with bit 7 added, 0xC5.
    EXPECT_EQ(seen[1], (Access{0x0658, 69}));
    EXPECT_EQ(seen.back(), (Access{0x0658, 69 | 0x80})) << "restarted";
    EXPECT_EQ(audio->SetStandard(audio, 13), RES_NOT_SUPPORTED);

    from = path.rig.WriteCount();
    // An empty mask is accepted but writes nothing, so the same starting count still serves for
    // the next call.
    ASSERT_EQ(audio->SetStandardMask(audio, 0, 0), RES_OK);
    EXPECT_EQ(path.rig.WriteCount(), from);
    ASSERT_EQ(audio->SetStandardMask(audio, 0x1F, 0), RES_OK);
    seen = AccessesSince(from);
    ASSERT_GE(seen.size(), 2u);
    // 0x1F shifted left by two is 0x7C; bit 0 stays clear because the standard is detected, not
    // forced.
    EXPECT_EQ(seen[1], (Access{0x0658, 0x7C}));

    Sound(17, false, false, false);
    ULONG code = 0;
    ASSERT_EQ(audio->GetStandard(audio, &code), RES_OK);
    // The detected code is translated, not passed through: 17 is reported as 15, while 9 stays 9.
    EXPECT_EQ(code, 15u);
    Sound(9, false, false, false);
    ASSERT_EQ(audio->GetStandard(audio, &code), RES_OK);
    EXPECT_EQ(code, 9u);
}

TEST_F(AudioDecoder3Test, VolumeMuteAndInputs) {
    // Channel 0 is refused by both calls but with different codes, 102 on setting and
    // RES_NOT_SUPPORTED on reading. Setting channel 2 leaves channel 1 at 0.
    EXPECT_EQ(audio->SetVolume(audio, 0, 30), (RESULT)102);
    ASSERT_EQ(audio->SetVolume(audio, 2, 30), RES_OK);
    LONG volume = 0;
    ASSERT_EQ(audio->GetVolume(audio, 2, &volume), RES_OK);
    EXPECT_EQ(volume, 30);
    ASSERT_EQ(audio->GetVolume(audio, 1, &volume), RES_OK);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(audio->GetVolume(audio, 0, &volume), RES_NOT_SUPPORTED);

    size_t from = path.rig.WriteCount();
    // A mute from requester 16 succeeds without touching the chip, whereas the streaming
    // requester's mute writes two registers and takes at least 80 ms.
    EXPECT_EQ(audio->SetMute(audio, 1, 16), RES_OK);
    EXPECT_EQ(path.rig.WriteCount(), from);
    const uint64_t before = platform::ClockNowNs();
    ASSERT_EQ(audio->SetMute(audio, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    EXPECT_GE(platform::ClockNowNs() - before, 80'000'000u);
    EXPECT_EQ(AccessesSince(from), (std::vector<Access>{{0x069C, 255}, {0x0684, 0x55454}}));

    EXPECT_EQ(audio->SetInput(audio, 6), (RESULT)80);
    from = path.rig.WriteCount();
    ASSERT_EQ(audio->SetInput(audio, 3), RES_OK);
    EXPECT_EQ(AccessesSince(from), (std::vector<Access>{{0x0794, 2}, {0x0795, 0xFC}, {0x0684, 0x55400},
                                                         {0x0688, 0x545454}}));
    from = path.rig.WriteCount();
    // The mute set by the streaming requester is lifted here by another one. Changing the input in
    // between did not write 0x069C, so that register held 255 until now.
    ASSERT_EQ(audio->SetMute(audio, 0, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(AccessesSince(from), (std::vector<Access>{{0x069C, 248}, {0x0684, 0x55400}})) << "a line input";

    ASSERT_EQ(audio->SetInput(audio, 2), RES_OK);
    from = path.rig.WriteCount();
    ASSERT_EQ(audio->SetTvAudioMode(audio, TV_AUDIO_STEREO), RES_OK);
    EXPECT_EQ(path.rig.WriteCount(), from) << "not the tuner sound: only stored";
    EXPECT_EQ(audio->SetTvAudioMode(audio, 4), RES_NOT_SUPPORTED);
    // Input 0 is the tuner sound, where a mode change does reach the chip. The sound is staged and
    // the count taken before the call, so the list holds the mode's own writes only.
    ASSERT_EQ(audio->SetInput(audio, 0), RES_OK);
    Sound(0, true, false, true);
    from = path.rig.WriteCount();
    ASSERT_EQ(audio->SetTvAudioMode(audio, TV_AUDIO_LANGUAGE_B), RES_OK);
    EXPECT_EQ(AccessesSince(from), (std::vector<Access>{{0x0674, 0x509572}, {0x0684, 0x40462}}));
    EXPECT_EQ(audio->SetOutputClock(audio, 5), RES_NOT_SUPPORTED);
    ASSERT_EQ(audio->SetOutputClock(audio, 2), RES_OK);
    EXPECT_EQ(path.rig.chip.RegisterWord(0x0660, 3), 8192000u);
}

TEST_F(AudioDecoder3Test, StatusFromTheSound) {
    Sound(0, true, false, true);
    EXPECT_EQ(Status(4), 35u);
    Sound(0, true, true, false);
    EXPECT_EQ(Status(4), 19u);
    Sound(0, false, false, false);
    EXPECT_EQ(Status(4), 1u);
    Sound(1, false, true, false);
    EXPECT_EQ(Status(4), 113u);

    sim::DecoderSound sound;
    sound.carrier = true;
    sound.level = -5;
    sound.carrierOffset = -1000;
    sound.carrierLevel = 0x1234;
    path.rig.chip.Audio()->SetSound(sound);
    // Selectors 0 to 3 report the carrier as 0x10000, then the level, the offset and the carrier
    // level times four, here 0x48D0. Negative values travel in a ULONG and need the cast back.
    EXPECT_EQ(Status(0), 0x10000u);
    EXPECT_EQ((LONG)Status(1), -5);
    EXPECT_EQ((LONG)Status(2), -1000);
    EXPECT_EQ(Status(3), 0x1234u << 2);
    ULONG value = 0;
    EXPECT_EQ(audio->GetStatus(audio, 5, &value), RES_NOT_SUPPORTED);
    ControlRange range{};
    ASSERT_EQ(audio->GetControlRange(audio, AUDIO_CONTROL_TV_AUDIO_MODES, &range), RES_OK);
    // 0x73 is the union of the four masks seen above: 0x23, 0x13, 0x01 and 0x71.
    EXPECT_EQ(range.Values.Set.Bits, 0x73u);
    EXPECT_EQ(audio->GetControlRange(audio, 1, &range), RES_INVALID_ARG);
}

TEST_F(AudioDecoder3Test, TheLockEventRestartsTheAudioProcessing) {
    ASSERT_EQ(audio->EnableEvents(audio, 1, 1), RES_OK);
    ASSERT_EQ(audio->EnableEvents(audio, 1, 1), RES_OK) << "one subscription";
    sim::DecoderSignal signal;
    signal.present = true;
    signal.lockBits = 1;
    signal.lockValue = 7;
    const size_t from = path.rig.WriteCount();
    path.rig.chip.Inputs3()->SetInputSignal(0, signal); // the tuner input is selected
    // The signal change alone is not enough: the dispatch delivers the event to the decoder.
    // Counting starts after the subscription, so the writes seen come from the lock change.
    ASSERT_EQ(InterruptUnit_Dispatch(path.unit, 0), RES_OK);
    std::vector<uint8_t> select = path.WritesTo(0x0658, from);
    // The low bytes of the last two writes: bit 7 clear, then set.
    ASSERT_GE(select.size(), 2u);
    EXPECT_EQ(select[select.size() - 2] & 0x80, 0);
    EXPECT_EQ(select[select.size() - 1] & 0x80, 0x80);
}

TEST_F(AudioDecoder3Test, PowerStateThreeAndBackReappliesTheSettings) {
    ASSERT_EQ(audio->SetStandard(audio, 2), RES_OK);
    ASSERT_EQ(audio->SetInput(audio, 4), RES_OK);
    ASSERT_EQ(audio->SetPowerState(audio, 3, 0), RES_OK);
    // Clearing the register by hand proves that the return to state 0 writes it again from the
    // kept settings. Standard 2 has code 6, so 6 * 4 + 1 + 0x80 gives 0x99.
    path.rig.chip.SetRegisterWord(0x0658, 0, 3);
    ASSERT_EQ(audio->SetPowerState(audio, 0, 0), RES_OK);
    EXPECT_EQ(path.rig.chip.RegisterWord(0x0658, 3), 6u * 4 + 1 + 0x80);
    EXPECT_EQ(path.rig.chip.Register(0x0795), 0xFD);
    EXPECT_EQ(audio->SetPowerState(audio, 4, 0), RES_NOT_SUPPORTED);
    // Once closed, the decoder answers further calls with RES_NOT_OPEN, a second Close included.
    // TearDown then destroys a path whose audio decoder is already closed.
    ASSERT_EQ(audio->Close(audio), RES_OK);
    EXPECT_EQ(audio->Close(audio), RES_NOT_OPEN);
    ULONG state = 0;
    EXPECT_EQ(audio->GetPowerState(audio, &state), RES_NOT_OPEN);
    ULONG first = 0, second = 0;
    EXPECT_EQ(audio->ReadEvent(audio, &first, &second), RES_NOT_OPEN);
}

} // namespace
