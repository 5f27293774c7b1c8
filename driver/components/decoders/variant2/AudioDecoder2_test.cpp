// The variant-2 audio decoder on the 5631 model's sound decoder (held in
// reset by the bridge's second reset strobe, its detected status word, the
// sample count, the captured words), with a variant-2 interrupt unit whose
// bridge sources are recorded.
#include "driver/components/decoders/variant2/AudioDecoder2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/tests/DecoderChipRig.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/tests/Variant2Rig.h"
#include "platform/device/Clock.h"
#include "platform/testing/TestThread.h"
#include "sim/bridge/5631/Bridge5631.h"

namespace ocq::decoder_test {
namespace {

constexpr ULONG kStatus = Block2Address(0x80004);
// Fields the tests pick out of this word: bits 0..1 tell a forced standard from a detected one,
// bits 2..6 hold the standard code, bit 7 is the restart pulse, bit 8 the kind, and bit 16 is set
// together with source group 2.
constexpr ULONG kStandard = Block2Address(0x8005C);
constexpr ULONG kOutputClock = Block2Address(0x80064);
constexpr ULONG kSourceGroup = Block2Address(0x80080);
constexpr ULONG kOutputSetting = Block2Address(0x80084);
constexpr ULONG kRate = Block2Address(0x8008C);
constexpr ULONG kRoute01 = Block2Address(0x80090);
// Two six-bit level selectors share the low 12 bits, so the pair (6, 7) reads as 6 | 7 << 6 =
// 0x1C6.
constexpr ULONG kEventLevel2 = Block2Address(0x800A4);
constexpr ULONG kMute = Block2Address(0x800A8);
// One signed byte per channel: channel 1 in the low byte, channel 2 in the next one.
constexpr ULONG kVolume = Block2Address(0x800B8);
constexpr ULONG kPilotCopy = Block2Address(0x80194);
constexpr ULONG kPower = Block2Address(0x80198);
constexpr ULONG kInputSelect = Block2Address(0x801A4);
constexpr ULONG kPowerDown = Block2Address(0x801EC);
constexpr ULONG kInterruptEnable = Block2Address(0x80FE4);
// The two reset registers are given as plain bus addresses, not through Block2Address, because
// they belong to the bridge and not to the audio block.
constexpr ULONG kResetState = 0x10E154;
constexpr ULONG kResetStrobe = 0x10E104;

// Settings bytes 0..15: byte 2 path bits (bit 3 for the tuner: path 1),
// byte 3 route selectors, bytes 4..5 event-level selectors (kind 5: 3),
// bytes 6..7 input options, 8..11 the output clock, 12..15 0x80084.
const std::vector<UCHAR> kSettings = {0, 0, 0x08, 0x1A, 0x03, 0x00, 0x01, 0x00,
                                      0x56, 0x34, 0x12, 0x00, 0x78, 0x56, 0x34, 0x12};

// Joins a real decoder and a real interrupt unit to the simulated bridge. Register traffic goes
// through the recording bus into the model, so a test can check the order of writes, the last
// value of a register and the model's own state. Tests call Open, or Create alone, and TearDown
// undoes whatever is left.
class AudioDecoder2Test : public DecoderChipTest {
protected:
    void SetUp() override {
        DecoderChipTest::SetUp();
        // The bus needs its target before the unit is opened, since opening already writes
        // registers; tests that look at the decoder's writes therefore take a mark first.
        bus.target = &model.Bar0();
        params.DecoderChip = &chip.chip;
        params.InterruptSource = &sources.table;
        ASSERT_EQ(InterruptUnit2_Create(&unit, nullptr, 0), RES_OK);
        ASSERT_EQ(unit.Open(&unit, &params), RES_OK);
    }
    void TearDown() override {
        // A test may have closed or destroyed the decoder itself. State tells whether there is
        // still something to destroy, and the Open flag avoids a second Close, which would answer
        // RES_NOT_OPEN and fail the expectation.
        if (audio.State) {
            if (AudioDecoder2_Context(&audio)->Open) {
                EXPECT_EQ(audio.Close(&audio), RES_OK);
            }
            EXPECT_EQ(audio.Destroy(&audio), RES_OK);
        }
        // The unit goes after the decoder, because the decoder holds subscriptions in it until it
        // is closed.
        EXPECT_EQ(InterruptUnit_Close(&unit), RES_OK);
        EXPECT_EQ(unit.Destroy(&unit), RES_OK);
        DecoderChipTest::TearDown();
    }
    RESULT Create(const std::vector<UCHAR>& block = kSettings) {
        // The bytes are copied into the fixture, so they stay in place after this call returns,
        // until the next Create replaces them.
        settingsBlock = block;
        ComponentSettings settings = SettingsOf(2, settingsBlock);
        params.AudioDecoder = &audio;
        return AudioDecoder2_Create(&audio, &settings);
    }
    RESULT Open(const std::vector<UCHAR>& block = kSettings) {
        RESULT result = Create(block);
        return result == RES_OK ? audio.Open(&audio, &params) : result;
    }
    // The status word the model's sound decoder reports.
    void SetStatusWord(ULONG word) { model.Audio().Reg(0x004).Set(word); }
    AudioDecoder2Context* Context() { return AudioDecoder2_Context(&audio); }

    sim::Bridge5631 model;
    MemoryRegisterBus bus;
    BusChip chip{&bus.table};
    RecordingSources sources;
    DecoderOpenParams params{};
    InterruptUnitOps unit{};
    AudioDecoderOps audio{};
    std::vector<UCHAR> settingsBlock;
};

TEST_F(AudioDecoder2Test, OpenReleasesTheBlockFromResetAndInitialisesIt) {
    // The strobe values below follow from this state. Its complement is 0xEDCBA987; with bits 5..7
    // set that gives 0xEDCBA9E7 (held), and with them cleared 0xEDCBA907 (released). The other
    // bits must be equal in both writes, or another part of the bridge would change its reset
    // state.
    model.ClockPower().SetState(1, 0x12345678);
    model.Audio().SetSampleRate(44100);
    const size_t mark = bus.writes.size(); // after the interrupt unit's reset
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(Open(), RES_OK);
    const uint64_t elapsed = platform::ClockNowNs() - start;
    EXPECT_GE(elapsed, 35'000'000ull) << "5, 5 and 25 ms";
    // The upper limit leaves less than 5 ms of slack, so a repeated or additional wait of that
    // length shows up here.
    EXPECT_LT(elapsed, 40'000'000ull);

    // Powered, then the sound decoder's reset bits held and released with
    // the other parts as the bridge reports them, powered again.
    const auto writes = bus.WritesSince(mark);
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[0], std::make_pair(kPower, 7u));
    EXPECT_EQ(writes[1], std::make_pair(kResetStrobe, 0xEDCBA9E7u));
    EXPECT_EQ(writes[2], std::make_pair(kResetStrobe, 0xEDCBA907u));
    EXPECT_EQ(writes[3], std::make_pair(kPower, 7u));
    EXPECT_FALSE(model.Audio().HeldInReset());
    EXPECT_EQ(bus.At(kPowerDown) & 2, 0u);
    // Both strobe writes come from a single read of the state.
    EXPECT_EQ(bus.ReadsOf(kResetState), 1u);

    // Initialised from the settings.
    EXPECT_EQ(bus.At(kOutputClock), 0x123456u);
    EXPECT_EQ(bus.At(kOutputSetting), 0x12345678u);
    // 0x2CB is the value 11 in two neighbouring six-bit fields (11 | 11 << 6), and it stands here
    // twice, 12 bits apart. The event-level register returns to the same pair when its events are
    // switched off.
    EXPECT_EQ(bus.At(Block2Address(0x8009C)), 0x2CB2CBu);
    EXPECT_EQ(bus.At(Block2Address(0x800B4)), 0x38ACu);
    EXPECT_EQ(bus.At(Block2Address(0x801C4)) & 4, 4u);
    // The shift binds tighter than the mask, so this and the similar checks below read (word >>
    // 14) & 3.
    EXPECT_EQ(bus.At(Block2Address(0x801D0)) >> 14 & 3, 2u);
    EXPECT_EQ(bus.At(kMute) & 7, 0u);
    EXPECT_FALSE(model.Audio().Running()) << "held until a route or level write";

    // 441 samples per 10 ms: rate mode 1.
    EXPECT_EQ(Context()->RateMode, 1u);
    EXPECT_EQ(bus.At(kRate) >> 10 & 3, 1u);
    EXPECT_EQ(bus.At(kInputSelect) >> 12 & 3, 0u);
    // A second Open is refused while the first one stands.
    EXPECT_EQ(audio.Open(&audio, &params), RES_BUSY);
}

TEST_F(AudioDecoder2Test, TheSampleCountChoosesTheRateMode) {
    // The three rates give 320, 441 and 480 samples per 10 ms. The companion field is the mode
    // minus one in two bits: mode 0 gives 3, mode 1 gives 0, mode 2 gives 1.
    struct Case {
        uint32_t rate;
        ULONG mode, companion;
    } cases[] = {{32000, 0, 3}, {44100, 1, 0}, {48000, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // The rate has to be in the model before Open, because the mode is measured during Open.
        // That is also why each case closes and destroys the decoder: the next Open has to start
        // afresh.
        model.Audio().SetSampleRate(c.rate);
        ASSERT_EQ(Open(), RES_OK);
        EXPECT_EQ(bus.At(kRate) >> 10 & 3, c.mode);
        EXPECT_EQ(bus.At(kInputSelect) >> 12 & 3, c.companion);
        ASSERT_EQ(audio.Close(&audio), RES_OK);
        ASSERT_EQ(audio.Destroy(&audio), RES_OK);
    }
}

TEST_F(AudioDecoder2Test, VolumesAndLevels) {
    ASSERT_EQ(Open(), RES_OK);
    // 25 and -84 are out of range, while 24 is accepted further down. The channel is checked too:
    // 3 names no channel and is answered with a different code.
    EXPECT_EQ(audio.SetVolume(&audio, 1, 25), RES_INVALID_ARG);
    EXPECT_EQ(audio.SetVolume(&audio, 1, -84), RES_INVALID_ARG);
    EXPECT_EQ(audio.SetVolume(&audio, 3, 0), RES_NOT_SUPPORTED);
    ASSERT_EQ(audio.SetVolume(&audio, AUDIO_DECODER2_BOTH_CHANNELS, -1), RES_OK);
    // -1 is 0xFF as a signed byte, and the last write carries it for both channels.
    EXPECT_EQ(bus.WritesTo(kVolume).back(), 0xFFFFu);
    LONG left = 0, right = 0;
    ASSERT_EQ(audio.GetVolume(&audio, 1, &left), RES_OK);
    ASSERT_EQ(audio.GetVolume(&audio, 2, &right), RES_OK);
    // Reading back has to extend the sign of the byte; without that 0xFF would come out as 255.
    EXPECT_EQ(left, -1);
    EXPECT_EQ(right, -1);
    ASSERT_EQ(audio.SetVolume(&audio, 2, 24), RES_OK);
    // 24 is 0x18 in the high byte. The low byte keeps 0xFF, so setting one channel must preserve
    // the other.
    EXPECT_EQ(bus.At(kVolume), 0x18FFu);
    ASSERT_EQ(audio.GetVolume(&audio, 2, &right), RES_OK);
    EXPECT_EQ(right, 24);
    EXPECT_EQ(audio.GetVolume(&audio, 0, &right), RES_NOT_SUPPORTED);
    EXPECT_TRUE(model.Audio().Running()) << "a level write sets the block running";

    ControlRange range{};
    ASSERT_EQ(audio.GetControlRange(&audio, AUDIO_CONTROL_VOLUME, &range), RES_OK);
    // The two refusals differ: control 2 is known but has no range here, control 1 is rejected as
    // an argument.
    EXPECT_EQ(audio.GetControlRange(&audio, 2, &range), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio.GetControlRange(&audio, 1, &range), RES_INVALID_ARG);
}

TEST_F(AudioDecoder2Test, StandardSelectionAndTheDetectedStandard) {
    ASSERT_EQ(Open(), RES_OK);
    size_t mark = bus.writes.size();
    ASSERT_EQ(audio.SetStandardMask(&audio, 0, 81), RES_OK);
    EXPECT_EQ(bus.writes.size(), mark) << "an empty mask changes nothing";
    CAudioDecoderAdapter adapter(&audio);

    struct Case {
        const char* what;
        std::function<RESULT()> call;
        // Expected fields of the standard word. Standard 10, for example, gives forced 1, code 14
        // and kind 1, so 1 | 14 << 2 | 1 << 8 = 0x139 in these bits. In the rows below standards 0
        // and 10 map to the number plus 4, while 11 and 12 map to the number plus 6 with kind 0.
        // The adapter rows pass 0x30, whose low five bits are 16, and so must match the direct
        // rows for 81 and 82.
        ULONG forced, code, kind;
    } cases[] = {
        {"mask 16, 81", [&] { return audio.SetStandardMask(&audio, 16, 81); }, 1, 14, 1},
        {"mask 16, 82", [&] { return audio.SetStandardMask(&audio, 16, 82); }, 1, 12, 1},
        {"mask 16, other", [&] { return audio.SetStandardMask(&audio, 16, 0); }, 1, 13, 1},
        // A tuner's caller reaches the decoder through the path's adapter,
        // which keeps the five mask bits and hands on the country.
        {"adapter, M/N in Japan", [&] { return adapter.SetStandardMask(0x30, 81); }, 1, 14, 1},
        {"adapter, M/N in Korea", [&] { return adapter.SetStandardMask(0x30, 82); }, 1, 12, 1},
        {"mask 5", [&] { return audio.SetStandardMask(&audio, 0x25, 0); }, 0, 5, 1},
        {"standard 0", [&] { return audio.SetStandard(&audio, 0); }, 1, 4, 1},
        {"standard 10", [&] { return audio.SetStandard(&audio, 10); }, 1, 14, 1},
        {"standard 11", [&] { return audio.SetStandard(&audio, 11); }, 1, 17, 0},
        {"standard 12", [&] { return audio.SetStandard(&audio, 12); }, 1, 18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mark = bus.writes.size();
        ASSERT_EQ(c.call(), RES_OK);
        const ULONG word = bus.At(kStandard);
        EXPECT_EQ(word & 3, c.forced);
        EXPECT_EQ(word >> 2 & 0x1F, c.code);
        EXPECT_EQ(word >> 8 & 1, c.kind);
        // The restart pulse ends the selection.
        const std::vector<ULONG> standardWrites = bus.WritesTo(kStandard);
        ASSERT_GE(standardWrites.size(), 3u);
        EXPECT_EQ(standardWrites[standardWrites.size() - 2] & 0x80, 0x80u);
        EXPECT_EQ(standardWrites.back() & 0x80, 0u);
    }
    // 13 is the first number past the table and must be refused, not turned into a code.
    EXPECT_EQ(audio.SetStandard(&audio, 13), RES_NOT_SUPPORTED);

    // The low five bits of the status word are the code. The sampled codes up to 14 are reported
    // unchanged, 17 and 18 become 15 and 16, and 15, 16 and 19 count as no standard. 0x21 has a
    // flag in bit 5 that must be masked off, which leaves 1.
    struct Raw {
        ULONG raw, reported;
    } raws[] = {{0, 0}, {1, 1}, {14, 14}, {15, 0}, {16, 0}, {17, 15}, {18, 16}, {19, 0}, {0x21, 1}};
    for (const Raw& r : raws) {
        SetStatusWord(r.raw);
        // The start value 99 is no valid answer, so a call that returned RES_OK without storing a
        // result would be noticed.
        ULONG standard = 99;
        ASSERT_EQ(audio.GetStandard(&audio, &standard), RES_OK);
        EXPECT_EQ(standard, r.reported) << r.raw;
    }

    // The model detects a sound 30 ms after a restart of a running block.
    ASSERT_EQ(audio.SetInput(&audio, 0), RES_OK);
    model.Audio().SetSound(sim::TvSound{17, 0});
    ASSERT_EQ(audio.Restart(&audio), RES_OK);
    // 40 ms is longer than the model's 30 ms of detection; a shorter sleep could read the status
    // before the sound is found. The detected code 17 is then reported as 15.
    platform::PlatformSleepMs(40);
    ULONG standard = 0;
    ASSERT_EQ(audio.GetStandard(&audio, &standard), RES_OK);
    EXPECT_EQ(standard, 15u);
}

TEST_F(AudioDecoder2Test, TheTuningMuteOnlyActsOnTheTunerInputAndYieldsToTheStreamingMute) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.SetInput(&audio, 3), RES_OK);
    size_t mark = bus.writes.size();
    // Input 3 is not the tuner, so the request succeeds without a register write, and GetMute goes
    // on reporting 0.
    ASSERT_EQ(audio.SetMute(&audio, 1, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(bus.writes.size(), mark);
    ULONG mute = 9;
    ASSERT_EQ(audio.GetMute(&audio, &mute), RES_OK);
    EXPECT_EQ(mute, 0u);

    ASSERT_EQ(audio.SetInput(&audio, 0), RES_OK);
    ASSERT_EQ(audio.SetMute(&audio, 1, DECODER_REQUESTER_STREAMING), RES_OK);
    EXPECT_EQ(bus.At(kMute) & 1, 1u);
    mark = bus.writes.size();
    // The streaming side holds the mute, so the tuning side's release must not unmute the
    // hardware. GetMute then returns the stored 0 although the register bit is still 1: it reports
    // the request, not the register.
    ASSERT_EQ(audio.SetMute(&audio, 0, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(bus.writes.size(), mark) << "only stored";
    ASSERT_EQ(audio.GetMute(&audio, &mute), RES_OK);
    EXPECT_EQ(mute, 0u);
    EXPECT_EQ(bus.At(kMute) & 1, 1u);

    // Released by the streaming side, the tuning mute writes.
    ASSERT_EQ(audio.SetMute(&audio, 0, DECODER_REQUESTER_STREAMING), RES_OK);
    // The streaming release comes first; while that mute is held, a tuning request does not reach
    // the register.
    ASSERT_EQ(audio.SetMute(&audio, 1, DECODER_REQUESTER_TUNING), RES_OK);
    EXPECT_EQ(bus.At(kMute) & 1, 1u);
    mark = bus.writes.size();
    EXPECT_EQ(audio.SetMute(&audio, 0, 7), RES_OK);
    EXPECT_EQ(bus.writes.size(), mark) << "other requesters do nothing";
}

TEST_F(AudioDecoder2Test, TvAudioModesOnTheTunerInput) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.SetInput(&audio, 3), RES_OK);
    size_t mark = bus.writes.size();
    // Mode 4 is accepted here because the input is checked before the mode; on the tuner input the
    // same call is refused below.
    EXPECT_EQ(audio.SetTvAudioMode(&audio, 4), RES_OK);
    EXPECT_EQ(audio.SetTvAudioMode(&audio, TV_AUDIO_MONO), RES_OK);
    EXPECT_EQ(bus.writes.size(), mark) << "not the tuner input: nothing";

    ASSERT_EQ(audio.SetInput(&audio, 0), RES_OK);
    EXPECT_EQ(audio.SetTvAudioMode(&audio, 4), RES_NOT_SUPPORTED);
    model.Audio().Reg(0x190).Set(0x15); // the pilot value
    // The mode and the detected status together choose group and route. Mono takes group 2 with
    // route 2 for codes 9 and 10, but group 1 with route 1 for code 3, and only code 10 also
    // copies the pilot. Language B depends on status bit 12: with it group 2 and route 3, without
    // it group 1 and route 7. Language A gets route 6 with no status bits set.
    struct Case {
        ULONG mode, status, group, route, pilot;
    } cases[] = {
        {TV_AUDIO_MONO, 10, 2, 2, 1},      {TV_AUDIO_MONO, 9, 2, 2, 0},
        {TV_AUDIO_MONO, 3, 1, 1, 0},       {TV_AUDIO_STEREO, 10, 1, 0, 0},
        {TV_AUDIO_LANGUAGE_A, 0, 1, 6, 0}, {TV_AUDIO_LANGUAGE_B, 1u << 12, 2, 3, 0},
        {TV_AUDIO_LANGUAGE_B, 0, 1, 7, 0}, {TV_AUDIO_LANGUAGE_C, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.status);
        // The status has to be in place first, since SetTvAudioMode reads it when it picks the
        // route.
        SetStatusWord(c.status);
        ASSERT_EQ(audio.SetTvAudioMode(&audio, c.mode), RES_OK);
        // The tuner's path is 1 (settings byte 2 bit 3): group in bits 4..7.
        EXPECT_EQ(bus.At(kSourceGroup) >> 4 & 0xF, c.group);
        EXPECT_EQ(bus.At(kStandard) >> 16 & 1, c.group == 2 ? 1u : 0u);
        EXPECT_EQ(bus.At(kRoute01) >> 5 & 7, c.route);
        EXPECT_EQ(bus.At(kPilotCopy) >> 6 & 1, c.pilot);
        if (c.pilot) {
            // The five pilot bits must equal those put into register 0x190 above; rows without the
            // pilot check only that bit 6 is clear.
            EXPECT_EQ(bus.At(kPilotCopy) & 0x1F, 0x15u);
        }
        ULONG mode = 0;
        ASSERT_EQ(audio.GetTvAudioMode(&audio, &mode), RES_OK);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST_F(AudioDecoder2Test, TheAvailableTvAudioModesFromTheStatusWord) {
    ASSERT_EQ(Open(), RES_OK);
    constexpr ULONG s5 = 1u << 5, s6 = 1u << 6, s11 = 1u << 11, s12 = 1u << 12, s13 = 1u << 13;
    // The result is a bit mask of modes. For code 13, bit 11 adds 2 and bit 12 adds 32: 13 alone
    // gives 1, with both bits 1 + 2 + 32 = 35. Bit 13 cancels what bit 11 adds, so that row falls
    // back to 1. For code 3, bit 5 gives 3 and bit 6 gives 112, but both at once contradict each
    // other and are refused.
    struct Case {
        ULONG word;
        RESULT result;
        ULONG modes;
    } cases[] = {
        {13 | s11, RES_OK, 3},           {13 | s11 | s12, RES_OK, 35},   {13 | s11 | s6, RES_NOT_SUPPORTED, 0},
        {13, RES_OK, 1},                 {13 | s12, RES_OK, 33},         {2 | s6 | s12, RES_NOT_SUPPORTED, 0},
        {11 | s6, RES_OK, 113},          {3 | s6, RES_OK, 112},          {3 | s5, RES_OK, 3},
        {3 | s5 | s12, RES_OK, 35},      {3 | s5 | s6, RES_NOT_SUPPORTED, 0}, {13 | s11 | s13, RES_OK, 1},
    };
    for (const Case& c : cases) {
        SetStatusWord(c.word);
        // A refused word must still overwrite the output with 0, which the start value 77 makes
        // visible.
        ULONG modes = 77;
        EXPECT_EQ(audio.GetStatus(&audio, 4, &modes), c.result) << std::hex << c.word;
        EXPECT_EQ(modes, c.modes) << std::hex << c.word;
    }
    SetStatusWord(1u << 11);
    ULONG value = 0;
    ASSERT_EQ(audio.GetStatus(&audio, 0, &value), RES_OK);
    EXPECT_EQ(value, 1u);
    // The field sits in bits 6..23. Its top bit alone is the most negative value, -2^17 = -131072,
    // so the result has to be sign-extended from 18 bits.
    model.Audio().Reg(0x01C).Set(0x20000u << 6); // bit 17 of the 18-bit value
    ASSERT_EQ(audio.GetStatus(&audio, 1, &value), RES_OK);
    EXPECT_EQ((LONG)value, -131072);
    // An FM carrier 1 kHz below the tuned frequency (2^24 units per 384 kHz)
    // at a C/N of 40 dB: a negative 24-bit offset, sign-extended.
    model.Audio().SetFmInput([] { return std::optional<sim::FmCarrier>(sim::FmCarrier{-1000, 40.0}); });
    ASSERT_EQ(audio.GetStatus(&audio, 2, &value), RES_OK);
    // 1000 * 2^24 / 384000 is about 43690.7, which gives -43691 for a carrier below the tuned
    // frequency.
    EXPECT_EQ((LONG)value, -43691);
    ASSERT_EQ(audio.GetStatus(&audio, 3, &value), RES_OK);
    EXPECT_EQ(value, 41943u);
    model.Audio().SetFmInput({});
    EXPECT_EQ(audio.GetStatus(&audio, 5, &value), RES_INVALID_ARG);
}

TEST_F(AudioDecoder2Test, TheCaptureQueueKeepsTheFourNewestAndReportsTheOverflow) {
    ASSERT_EQ(Open(), RES_OK);
    ULONG first = 0, second = 0;
    EXPECT_EQ(audio.ReadEvent(&audio, &first, &second), RES_INVALID_ARG) << "no capture lock yet";
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 1), RES_OK);
    EXPECT_EQ(sources.calls, (std::vector<std::string>{"enable 0 92"}));
    // Enabling twice is refused, so the source is not armed a second time.
    EXPECT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 1), RES_NOT_SUPPORTED);

    // Each capture is dispatched before the next one, because the callback fetches one pair of
    // words per interrupt. Five pairs go into four places, so pair 1 is lost.
    for (ULONG n = 1; n <= 5; ++n) {
        model.Audio().Capture(n, 100 + n);
        ASSERT_EQ(InterruptUnit_Dispatch(&unit, INTERRUPT_DISPATCH_SOURCE_FLAG | 92), RES_OK);
    }
    EXPECT_EQ(model.Audio().Reg(sim::AudioBlock5631::kInterruptStatus).Value(), 0u) << "acknowledged";
    // The overflow code still comes with a valid pair, so a caller must not discard the data on
    // it. It is reported once; the remaining three reads return RES_OK.
    ASSERT_EQ(audio.ReadEvent(&audio, &first, &second), (RESULT)RES_TOO_LONG);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(2u, 102u)) << "the oldest of the four newest";
    for (ULONG n = 3; n <= 5; ++n) {
        ASSERT_EQ(audio.ReadEvent(&audio, &first, &second), RES_OK);
        EXPECT_EQ(std::make_pair(first, second), std::make_pair(n, 100 + n));
    }
    // An empty queue clears both outputs, so the last pair (5, 105) does not linger in them.
    ASSERT_EQ(audio.ReadEvent(&audio, &first, &second), (RESULT)RES_QUEUE_EMPTY);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(0u, 0u));

    // A failed read of the first word drops that capture.
    bus.failReads.insert(Block2Address(0x801D8));
    model.Audio().Capture(6, 106);
    // The dispatch itself still succeeds; the failed read shows only in the queue staying empty.
    ASSERT_EQ(InterruptUnit_Dispatch(&unit, INTERRUPT_DISPATCH_SOURCE_FLAG | 92), RES_OK);
    bus.failReads.clear();
    EXPECT_EQ(audio.ReadEvent(&audio, &first, &second), (RESULT)RES_QUEUE_EMPTY);

    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 0), RES_OK);
    EXPECT_EQ(sources.calls.back(), "disable 92");
    EXPECT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 0), RES_NOT_SUPPORTED);
}

// The dispatcher thread is inside the capture callback (its register read
// takes 50 ms here) when the capture is stopped: the stop waits for it
// before the queue and the lock go.
TEST_F(AudioDecoder2Test, StoppingTheCaptureWaitsForARunningCaptureCallback) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 1), RES_OK);
    // Both flags are shared between the test thread and the dispatcher, hence atomic.
    std::atomic<bool> entered{false}, left{false};
    // This hook runs on whichever thread reads the register, here the dispatcher in the middle of
    // the capture callback.
    bus.onRead = [&](ULONG address) {
        if (address != Block2Address(0x801DC)) return;
        entered = true;
        platform::PlatformSleepMs(50);
    };
    model.Audio().Capture(1, 101);
    platform::TestThread dispatcher("dispatcher", [&] {
        EXPECT_EQ(InterruptUnit_Dispatch(&unit, INTERRUPT_DISPATCH_SOURCE_FLAG | 92), RES_OK);
        left = true;
    });
    // The stop must begin only once the callback is really inside its read; otherwise it could
    // finish before the callback starts and there would be nothing to wait for.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return entered.load(); }, 100));
    const uint64_t start = platform::ClockNowNs();
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 0), RES_OK);
    // The clock starts shortly after the 50 ms sleep has begun, so the limit is 40 ms.
    EXPECT_GE(platform::ClockNowNs() - start, 40'000'000ull) << "waited for the callback";
    // The join comes before the hook is removed, since the dispatcher may still be using it, and
    // it makes the check of the left flag reliable.
    dispatcher.Join();
    EXPECT_TRUE(left);
    bus.onRead = nullptr;

    // A late callback after the stop touches nothing.
    InterruptUnit2Context* unitContext = static_cast<InterruptUnit2Context*>(unit.Context);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 1), RES_OK);
    // The subscription is copied by value, because the slot is given up when the capture stops.
    // Calling the copy afterwards imitates a callback that was already on its way.
    InterruptSubscription late{};
    for (InterruptSubscription* s : unitContext->Slots)
        if (s && s->EventId == DECODER2_EVENT_AUDIO_CAPTURE) late = *s;
    ASSERT_NE(late.Callback, nullptr);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 0), RES_OK);
    const size_t reads = bus.reads.size();
    late.Callback(DECODER2_EVENT_AUDIO_CAPTURE, late.Context, 0, nullptr);
    // An unchanged read count shows that the callback returned before it touched the capture
    // registers.
    EXPECT_EQ(bus.reads.size(), reads);
}

TEST_F(AudioDecoder2Test, StatusEventsArmOneOutputPathAtATime) {
    ASSERT_EQ(Open(), RES_OK);
    EXPECT_EQ(audio.EnableEvents(&audio, 2, 1), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio.EnableEvents(&audio, 6, 1), RES_NOT_SUPPORTED);
    // Settings byte 4 holds selector 3 for this path, which is where the level pair (6, 7) checked
    // below comes from.
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH2, 1), RES_OK);
    EXPECT_EQ(sources.calls, (std::vector<std::string>{"enable 1 71", "enable 2 107", "enable 2 83", "enable 2 85"}));
    EXPECT_EQ(bus.At(kInterruptEnable), (1u << 0) | (1u << 16) | (1u << 18));
    EXPECT_EQ(bus.At(kEventLevel2) & 0xFFF, 6u | 7u << 6) << "selector 3: the pair (6, 7)";
    EXPECT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH1, 1), RES_NOT_SUPPORTED) << "one kind at a time";
    EXPECT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH1, 0), RES_NOT_SUPPORTED) << "not the active kind";
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH2, 0), RES_OK);
    // Switching off puts 11 into both level fields.
    EXPECT_EQ(bus.At(kEventLevel2) & 0xFFF, 11u | 11u << 6);
    EXPECT_EQ(sources.calls.size(), 4u) << "the status events stay subscribed";
}

TEST_F(AudioDecoder2Test, ADevicePowerCycleRestoresWhatWasSet) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.SetInput(&audio, 0), RES_OK);
    ASSERT_EQ(audio.SetVolume(&audio, 1, -10), RES_OK);
    ASSERT_EQ(audio.SetStandard(&audio, 2), RES_OK);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH2, 1), RES_OK);
    // Taken before the power-down, so that the restored enables can be compared with what was
    // really armed.
    const ULONG enables = bus.At(kInterruptEnable);

    ASSERT_EQ(audio.SetPowerState(&audio, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(bus.At(kPower), 0u);
    EXPECT_EQ(bus.At(kPowerDown) & 2, 2u);
    EXPECT_EQ(bus.At(kMute) & 0x79, 0x79u);
    // Powered down, reads are skipped and deliver 0.
    SetStatusWord(17);
    const size_t reads = bus.reads.size();
    ULONG standard = 99;
    ASSERT_EQ(audio.GetStandard(&audio, &standard), RES_OK);
    EXPECT_EQ(standard, 0u);
    EXPECT_EQ(bus.reads.size(), reads);

    ASSERT_EQ(audio.SetPowerState(&audio, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(bus.At(kInterruptEnable), enables);
    // -10 as a signed byte is 0xF6.
    EXPECT_EQ(bus.At(kVolume) & 0xFF, 0xF6u);
    // Standard 2 is written as code 6, the number plus 4.
    EXPECT_EQ(bus.At(kStandard) >> 2 & 0x1F, 6u) << "the standard of the tuner input again";
    EXPECT_EQ(bus.At(kEventLevel2) & 0xFFF, 6u | 7u << 6);
    EXPECT_EQ(bus.At(kMute) & 1, 0u);
    ULONG power = 9;
    ASSERT_EQ(audio.GetPowerState(&audio, &power), RES_OK);
    EXPECT_EQ(power, 0u);
}

// The initialisation of a return to power resets the routes and the source
// groups, and the block detects the sound again only some time later. The
// TV audio mode of the tuner sound comes back with the other settings, and
// once the detection reports the broadcast again the mode follows it: here
// language B of a two-carrier broadcast (status bit 12: group 2, route
// value 3), whose status word carries flags besides the standard code.
TEST_F(AudioDecoder2Test, TheTvAudioModeComesBackAfterAPowerCycleAndFollowsTheDetection) {
    ASSERT_EQ(Open(), RES_OK);
    // The status events must be armed for this path, because it is their callback that lets the
    // mode follow the detection after the power cycle.
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH2, 1), RES_OK);
    ASSERT_EQ(audio.SetInput(&audio, 0), RES_OK);
    model.Audio().SetSound(sim::TvSound{8 | 1u << 12, 0});
    ASSERT_EQ(audio.Restart(&audio), RES_OK);
    platform::PlatformSleepMs(40);
    ASSERT_EQ(audio.SetTvAudioMode(&audio, TV_AUDIO_LANGUAGE_A), RES_OK);
    // Route value 6 is language A. It does not depend on status bit 12, so it can be restored
    // right after power returns.
    ASSERT_EQ(bus.At(kRoute01) >> 5 & 7, 6u);

    ASSERT_EQ(audio.SetPowerState(&audio, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    ASSERT_EQ(audio.SetPowerState(&audio, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    EXPECT_EQ(bus.At(kRoute01) >> 5 & 7, 6u) << "language A needs no detection";

    ASSERT_EQ(audio.SetTvAudioMode(&audio, TV_AUDIO_LANGUAGE_B), RES_OK);
    // Route 3 instead of 7 shows that bit 12 of the status was seen when the mode was set.
    ASSERT_EQ(bus.At(kRoute01) >> 5 & 7, 3u);
    ASSERT_EQ(audio.SetPowerState(&audio, 3, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    ASSERT_EQ(audio.SetPowerState(&audio, 0, DECODER_REQUESTER_DEVICE_POWER), RES_OK);
    // The detection reports the second carrier again and raises event 256.
    platform::PlatformSleepMs(40);
    // The test raises the interrupt by hand: source 71 is one of the four that enabling the path
    // events has armed.
    ASSERT_EQ(InterruptUnit_Dispatch(&unit, INTERRUPT_DISPATCH_SOURCE_FLAG | 71), RES_OK);
    EXPECT_EQ(bus.At(kSourceGroup) >> 4 & 0xF, 2u);
    EXPECT_EQ(bus.At(kRoute01) >> 5 & 7, 3u);
    ULONG mode = 0;
    ASSERT_EQ(audio.GetTvAudioMode(&audio, &mode), RES_OK);
    EXPECT_EQ(mode, (ULONG)TV_AUDIO_LANGUAGE_B);
}

TEST_F(AudioDecoder2Test, AStreamStopReleasesTheEventsAndPowersTheBlockDown) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_PATH2, 1), RES_OK);
    ASSERT_EQ(audio.EnableEvents(&audio, AUDIO2_EVENTS_CAPTURE, 1), RES_OK);
    sources.calls.clear();
    // Unlike the device power change, this request from requester 1 drops the subscriptions: first
    // the four status sources, then the capture source.
    ASSERT_EQ(audio.SetPowerState(&audio, 2, 1), RES_OK);
    EXPECT_EQ(sources.calls,
              (std::vector<std::string>{"disable 71", "disable 107", "disable 83", "disable 85", "disable 92"}));
    EXPECT_EQ(bus.At(kPower), 0u);
    sources.calls.clear();
    ASSERT_EQ(audio.SetPowerState(&audio, 0, 2), RES_OK);
    // Only the status sources come back. The capture source 92 is missing from the list, so a
    // capture has to be enabled again by its caller.
    EXPECT_EQ(sources.calls, (std::vector<std::string>{"enable 1 71", "enable 2 107", "enable 2 83", "enable 2 85"}));
    EXPECT_EQ(bus.At(kPower), 7u);
    ASSERT_EQ(audio.SetPowerState(&audio, 0, 2), RES_OK) << "already armed";
    // Still the four calls from before: the repeated request must not subscribe twice.
    EXPECT_EQ(sources.calls.size(), 4u);
}

TEST_F(AudioDecoder2Test, CloseWithoutCapturePowersTheBlockDown) {
    ASSERT_EQ(Open(), RES_OK);
    ASSERT_EQ(audio.Close(&audio), RES_OK);
    EXPECT_EQ(bus.At(kPowerDown) & 2, 2u);
    EXPECT_EQ(bus.At(kPower), 0u);
    // Once closed, the decoder refuses calls up front. Even SetBass answers RES_NOT_OPEN, so the
    // open check comes before the slot's own answer.
    EXPECT_EQ(audio.Close(&audio), RES_NOT_OPEN);
    EXPECT_EQ(audio.SetVolume(&audio, 1, 0), RES_NOT_OPEN);
    ULONG value = 0;
    EXPECT_EQ(audio.GetStatus(&audio, 0, &value), RES_NOT_OPEN);
    EXPECT_EQ(audio.SetBass(&audio, 0), RES_NOT_OPEN);
}

TEST_F(AudioDecoder2Test, SlotsWithoutAMeaningAnswerUnsupported) {
    ASSERT_EQ(Open(), RES_OK);
    LONG value = 0;
    ULONG index = 0;
    EXPECT_EQ(audio.GetBass(&audio, &value), RES_NOT_SUPPORTED);
    // The null check comes before the unsupported answer. For GetRouteMode only the first pointer
    // decides this: a null second one still gets RES_NOT_SUPPORTED.
    EXPECT_EQ(audio.GetBass(&audio, nullptr), RES_NULL_ARG);
    EXPECT_EQ(audio.SetTreble(&audio, 1), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio.GetLevelIndex(&audio, &index), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio.GetRouteMode(&audio, nullptr, nullptr), RES_NULL_ARG);
    EXPECT_EQ(audio.GetRouteMode(&audio, &index, nullptr), RES_NOT_SUPPORTED);
    EXPECT_EQ(audio.SetDelay(&audio, 1), RES_NOT_SUPPORTED);
}

// A board whose audio block is shorter than 16 bytes: the missing bytes
// count as 0 and nothing past the block is read (the block is its own heap
// allocation here, so a read past it would be caught by the sanitizer).
TEST_F(AudioDecoder2Test, AShortSettingsBlockOpensWithZerosForTheMissingBytes) {
    // Ten bytes end in the middle of the output clock: bytes 8 and 9 give 0x3456, bytes 10 and 11
    // count as 0. Bytes 12..15 are missing altogether, so the output setting becomes 0 and is
    // written exactly once.
    const std::vector<UCHAR> shortBlock(kSettings.begin(), kSettings.begin() + 10);
    ASSERT_EQ(Open(shortBlock), RES_OK);
    EXPECT_EQ(bus.WritesTo(kOutputSetting), (std::vector<ULONG>{0}));
    EXPECT_EQ(bus.At(kOutputClock), 0x3456u);
    ComponentSettings none{};
    // A separate table, which TearDown does not know about, so the test destroys it itself.
    // Destroy works here without a preceding Open.
    AudioDecoderOps other{};
    EXPECT_EQ(AudioDecoder2_Create(&other, nullptr), RES_NULL_ARG);
    ASSERT_EQ(AudioDecoder2_Create(&other, &none), RES_OK) << "no block at all: every byte 0";
    EXPECT_EQ(other.Destroy(&other), RES_OK);
}

} // namespace
} // namespace ocq::decoder_test
