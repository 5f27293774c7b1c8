// The variant-1 video decoder on the external chip model, opened on a path
// of real chip object, interrupt unit and audio decoder: records, picture
// controls and blanking, inputs, standards, power, the poll timer's switch
// within a pair and the lock machine on virtual time.
#include "driver/components/decoders/variant1/VideoDecoder1.h"

#include <gtest/gtest.h>

#include "sim/decoder/DecoderVideoBlock1.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/tests/Decoder1PathRig.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"

namespace ocq::decoder_test {
namespace {

using platform::PlatformSleepMs;

// Gives the tests a decoder on a complete simulated path. A test either calls Open for the usual
// set-up or builds the path itself when it must seed the registry or stop halfway.
class VideoDecoder1Test : public DecoderChipTest {
protected:
    // The path goes first, so that the decoder and its timers are gone before the base fixture
    // takes down what they ran on.
    void TearDown() override {
        path.reset();
        DecoderChipTest::TearDown();
    }
    // A path with the decoder open; chip modes as in settings byte 5.
    void Open(UCHAR chipModes = 0, std::vector<UCHAR> videoBlock = VideoBlock()) {
        // A failed ASSERT ends only this helper, not the calling test; video then stays null.
        path = std::make_unique<Decoder1PathRig>(chipModes);
        ASSERT_EQ(RES_OK, path->OpenPath(videoBlock));
        video = path->video;
    }
    // Reaches behind the function table to the decoder's private state, for facts that no getter
    // reports.
    VideoDecoder1State* State() { return VideoDecoder1_State(video); }
    // The lock machine's state, read under its lock (its timer runs on the
    // DPC thread).
    ULONG LockState() {
        // The lock exists only together with the lock machine, so a decoder without one is read
        // without locking.
        ComponentLock* lock = State()->MachineLock;
        if (lock) ComponentOs_LockAcquire(lock);
        const ULONG state = State()->LockState;
        if (lock) ComponentOs_LockRelease(lock);
        return state;
    }
    // A signal that is present but that the decoder does not count as locked. It makes the poll
    // timer look for the other input of a pair and the lock machine step through its modes.
    void SetNoLock() {
        sim::DecoderSignal signal;
        signal.present = true;
        signal.lockBits = 6;
        path->rig.chip.SetSignal(signal);
    }

    // Owns the chip, the decoders and the registry. The video pointer below is only borrowed from
    // it and is dead once the path is reset.
    std::unique_ptr<Decoder1PathRig> path;
    VideoDecoderOps* video = nullptr;
};

// The second round can create its fifteen decoders only if destroying the first fifteen, none of
// them ever opened, gave their records back.
TEST_F(VideoDecoder1Test, FifteenRecordsASixteenthIsRefusedAndUnopenedDecodersGiveTheirsBack) {
    std::vector<std::vector<UCHAR>> blocks(16, VideoBlock());
    std::vector<VideoDecoderOps*> tables;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 15; ++i) {
            ComponentSettings settings = SettingsOf(DECODER_VARIANT_1, blocks[i]);
            VideoDecoderOps* table = nullptr;
            ASSERT_EQ(RES_OK, VideoDecoder_Create(&settings, &table)) << round << " " << i;
            tables.push_back(table);
        }
        // The sixteenth request meets a full pool: it must fail and leave the output pointer null,
        // without disturbing the fifteen already made.
        ComponentSettings settings = SettingsOf(DECODER_VARIANT_1, blocks[15]);
        VideoDecoderOps* extra = nullptr;
        EXPECT_EQ(RES_NOT_FOUND, VideoDecoder_Create(&settings, &extra));
        EXPECT_EQ(nullptr, extra);
        for (VideoDecoderOps* table : tables) EXPECT_EQ(RES_OK, DecoderComponent_DestroyTable(table));
        tables.clear();
    }
}

// A second Open is refused while the first holds, and after Close both another Close and a control
// call report the closed state.
TEST_F(VideoDecoder1Test, OpenTwiceGives13CloseOfAClosedDecoderGives15) {
    Open();
    EXPECT_EQ(RES_BUSY, video->Open(video, &path->params));
    EXPECT_EQ(RES_OK, video->Close(video));
    EXPECT_EQ(RES_NOT_OPEN, video->Close(video));
    // The value 10 is in range, so the refusal can only come from the open check, which SetControl
    // makes first.
    EXPECT_EQ(RES_NOT_OPEN, video->SetBrightness(video, 10));
}

TEST_F(VideoDecoder1Test, PictureControlsOutOfRangeWriteNothingHueIsShiftedByHalf) {
    Open();
    // The count of register writes so far. Comparing it again after the four refused calls shows
    // that the range check comes before any write.
    const size_t mark = path->rig.WriteCount();
    EXPECT_EQ(RES_INVALID_ARG, video->SetBrightness(video, 256));
    EXPECT_EQ(RES_INVALID_ARG, video->SetContrast(video, 128));
    EXPECT_EQ(RES_INVALID_ARG, video->SetSaturation(video, 128));
    EXPECT_EQ(RES_INVALID_ARG, video->SetSharpness(video, 16));
    EXPECT_EQ(mark, path->rig.WriteCount());

    // The register holds the hue plus 128, cut to eight bits: 0 gives 0x80, and 255 gives 383,
    // which wraps to 0x7F.
    EXPECT_EQ(RES_OK, video->SetHue(video, 0));
    EXPECT_EQ(0x80, path->Reg(CORE1_REG_HUE));
    EXPECT_EQ(RES_OK, video->SetHue(video, 255));
    EXPECT_EQ(0x7F, path->Reg(CORE1_REG_HUE));
    // The getter answers from the record, which stores the caller's value and not the shifted one.
    ULONG hue = 0;
    EXPECT_EQ(RES_OK, video->GetHue(video, &hue));
    EXPECT_EQ(255u, hue);

    // One call must reach both contrast registers, as brightness and saturation also have two
    // each.
    EXPECT_EQ(RES_OK, video->SetContrast(video, 100));
    EXPECT_EQ(100, path->Reg(CORE1_REG_CONTRAST));
    EXPECT_EQ(100, path->Reg(CORE1_REG_CONTRAST2));
}

TEST_F(VideoDecoder1Test, BlankingWritesABlackPictureAndUnblankingTheRecordWhichNeverChanges) {
    Open();
    // Input 1 is not the tuner, so a blank request from tuning is accepted but does nothing.
    ASSERT_EQ(RES_OK, video->SetInput(video, 1));
    ASSERT_EQ(RES_OK, video->SetBrightness(video, 150));
    size_t mark = path->rig.WriteCount();
    EXPECT_EQ(RES_OK, video->SetBlank(video, 1, DECODER_REQUESTER_TUNING));
    EXPECT_EQ(mark, path->rig.WriteCount()) << "tuning blanks only the tuner input";

    EXPECT_EQ(RES_OK, video->SetBlank(video, 1, DECODER_REQUESTER_STREAMING));
    // The first three are the second set of picture registers, the last three the first set.
    // Saturation is blanked to 10, not 0.
    const std::pair<uint16_t, uint8_t> blanked[] = {{0x109, 0}, {0x10a, 0}, {0x10b, 10},
                                                    {0x9c, 0},  {0x9d, 0},  {0xa0, 10}};
    for (const auto& [reg, value] : blanked) {
        // Comparing the whole list of writes also proves that blanking writes the register exactly
        // once.
        EXPECT_EQ(std::vector<uint8_t>{value}, path->WritesTo(reg, mark)) << std::hex << reg;
    }
    // The getter reads the record, which blanking leaves alone, so it still gives 150.
    ULONG brightness = 0;
    EXPECT_EQ(RES_OK, video->GetBrightness(video, &brightness));
    EXPECT_EQ(150u, brightness);

    mark = path->rig.WriteCount();
    // Brightness returns as the 150 set above; contrast and saturation were never set and return
    // as their default, 64.
    EXPECT_EQ(RES_OK, video->SetBlank(video, 0, DECODER_REQUESTER_STREAMING));
    EXPECT_EQ(std::vector<uint8_t>{150}, path->WritesTo(0x9c, mark));
    EXPECT_EQ(std::vector<uint8_t>{150}, path->WritesTo(0x109, mark));
    EXPECT_EQ(std::vector<uint8_t>{64}, path->WritesTo(0x9d, mark));
    EXPECT_EQ(std::vector<uint8_t>{64}, path->WritesTo(0xa0, mark));
    // Requester 7 is neither streaming nor tuning, so the call succeeds without a write and the
    // brightness register keeps its 150.
    EXPECT_EQ(RES_OK, video->SetBlank(video, 1, 7)) << "other requesters are ignored";
    EXPECT_EQ(150, path->Reg(0x9c));
}

TEST_F(VideoDecoder1Test, ControlRangesOfTheSelectors) {
    Open();
    ControlRange range{};
    // Selector 7 names no control and must be refused.
    EXPECT_EQ(RES_INVALID_ARG, video->GetControlRange(video, 7, &range));
    ASSERT_EQ(RES_OK, video->GetControlRange(video, VIDEO_CONTROL_NOISE_LEVEL, &range));
    EXPECT_EQ(CONTROL_RANGE_NUMERIC, range.Kind);
    EXPECT_EQ(0, range.Values.Range.Minimum);
    // The top of the scale matches GetNoiseLevel's sum: 15 * 64 + 63 = 1023.
    EXPECT_EQ(1023, range.Values.Range.Maximum);
    EXPECT_EQ(0, range.Default);
    ASSERT_EQ(RES_OK, video->GetControlRange(video, VIDEO_CONTROL_SATURATION, &range));
    EXPECT_EQ(127, range.Values.Range.Maximum);
    EXPECT_EQ(64, range.Default);
}

TEST_F(VideoDecoder1Test, InputsSetThePortSourcesAndTheOutputMux) {
    Open();
    // The table has inputs 0 to 10, so 11 is the first number refused.
    EXPECT_EQ(RES_NOT_SUPPORTED, video->SetInput(video, 11));
    ASSERT_EQ(RES_OK, video->SetInput(video, 5));
    // Each mux field sits in its own half of the register, so 1 in both reads as 0x11.
    EXPECT_EQ(0x11, path->Reg(CORE1_REG_OUTPUT_MUX)) << "component inputs: mux 1 in both fields";
    const size_t mark = path->rig.WriteCount();
    // Input 9 has no mux class: its source still goes to both ports, but the mux register gets no
    // write.
    ASSERT_EQ(RES_OK, video->SetInput(video, 9));
    EXPECT_TRUE(path->WritesTo(CORE1_REG_OUTPUT_MUX, mark).empty());
    const VideoOutput1Unit* unit = VideoOutput1_Unit(State()->OutputUnit);
    EXPECT_EQ(10u, unit->Source[0]);
    EXPECT_EQ(10u, unit->Source[1]);
    ULONG input = 0;
    // GetInput must translate back: source 10 on port 1 belongs to input 9.
    EXPECT_EQ(RES_OK, video->GetInput(video, &input));
    EXPECT_EQ(9u, input);
}

TEST_F(VideoDecoder1Test, StandardsForcedAndDetected) {
    Open();
    size_t mark = path->rig.WriteCount();
    // Ten standards are numbered 0 to 9, so 10 is the first bad one, and it must be refused before
    // any write.
    EXPECT_EQ(RES_NULL_ARG, video->SetVideoStandard(video, 10));
    EXPECT_EQ(mark, path->rig.WriteCount());
    // Standard 3 forces code 5 of the 625-line family, which the register shows as 3 in bits 4 to
    // 6 with bit 3 set. Automatic detection must be off in both of its registers.
    ASSERT_EQ(RES_OK, video->SetVideoStandard(video, 3));
    EXPECT_EQ(3, (path->Reg(CORE1_REG_FORCED_STANDARD) >> 4) & 7);
    EXPECT_EQ(1, (path->Reg(CORE1_REG_FORCED_STANDARD) >> 3) & 1);
    EXPECT_EQ(0, path->Reg(CORE1_REG_DETECTION_MODE) & 3);
    EXPECT_EQ(0, path->Reg(CORE1_REG_DETECTION) >> 7);

    // Follows a forced standard on purpose: the mode call must replace the forced value with 5 and
    // turn detection back to automatic.
    ASSERT_EQ(RES_OK, video->SetMode(video, 2));
    EXPECT_EQ(5, (path->Reg(CORE1_REG_FORCED_STANDARD) >> 4) & 7);
    EXPECT_EQ(1, path->Reg(CORE1_REG_DETECTION_MODE) & 3);
    EXPECT_EQ(RES_INVALID_ARG, video->SetMode(video, 4));

    // A locked colour signal of the 60-field family, standard value 1.
    sim::DecoderSignal signal;
    // At 60 fields, standard value 1 must be reported as standard 2, and lock value 7 must come
    // out of the status table as 5.
    signal.present = true;
    signal.colour = true;
    signal.lockBits = 1;
    signal.sixtyFields = true;
    signal.standard = 1;
    signal.lockValue = 7;
    path->rig.chip.SetSignal(signal);
    ULONG standard = 0, lock = 0;
    EXPECT_EQ(RES_OK, video->GetVideoStandard(video, &standard));
    EXPECT_EQ(2u, standard);
    EXPECT_EQ(RES_OK, video->GetLockStatus(video, &lock));
    EXPECT_EQ(5u, lock);
    // The upper bits are preset so that a write of the full word would show.
    ULONG rate = 0xAB00;
    EXPECT_EQ(RES_OK, video->GetFieldRate(video, &rate));
    EXPECT_EQ(0xAB01u, rate) << "only the low byte is written";
}

// Every standard the chip can report on a composite-family input: its field
// rate and detected standard value, and a lock without a colour system.
TEST_F(VideoDecoder1Test, EveryDetectedSignalGivesItsStandard) {
    Open();
    // A lock without a colour system (lock bits 4) gives 6 at 50 fields and 7 at 60, whereas the
    // same standard value 0 with colour gives 1 and 4.
    struct Case {
        bool sixty;
        uint8_t value;
        uint8_t lockBits; // 1 locked, 4 locked without a colour system
        ULONG standard;
    } cases[] = {
        {false, 0, 1, 1}, {false, 1, 1, 3}, {false, 2, 1, 1}, {false, 3, 1, 3}, {false, 4, 1, 0},
        {false, 5, 1, 5}, {false, 6, 1, 0}, {false, 0, 4, 6}, {true, 0, 1, 4},  {true, 1, 1, 2},
        {true, 2, 1, 4},  {true, 3, 1, 2},  {true, 4, 1, 4},  {true, 5, 1, 0},  {true, 0, 4, 7},
    };
    for (const Case& k : cases) {
        sim::DecoderSignal signal;
        signal.present = true;
        signal.colour = true;
        signal.lockValue = 7;
        signal.lockBits = k.lockBits;
        signal.sixtyFields = k.sixty;
        signal.standard = k.value;
        path->rig.chip.SetSignal(signal);
        // No standard is numbered 99, so a call that returned success without writing the result
        // would fail the comparison.
        ULONG standard = 99;
        ASSERT_EQ(RES_OK, video->GetVideoStandard(video, &standard));
        EXPECT_EQ(k.standard, standard) << "sixty " << k.sixty << " value " << int(k.value) << " lock bits "
                                        << int(k.lockBits);
    }
}

// A forced standard is what the chip decodes: the signal's own standard
// keeps the picture, the other line family holds no field, another standard
// value finds no colour; automatic detection finds the signal again.
TEST_F(VideoDecoder1Test, AForcedStandardDecodesOnlyTheSignalItNames) {
    Open();
    sim::DecoderSignal pal; // 50 fields, standard value 0, locked with colour
    pal.present = true;
    pal.colour = true;
    pal.lockBits = 1;
    pal.lockValue = 7;
    path->rig.chip.SetSignal(pal);
    // The rows run in order on one decoder, each starting from what the last one left. The closing
    // automatic row therefore proves that detection recovers after a forced standard that did not
    // fit.
    struct Case {
        ULONG forced;   // forced standard index; 99: automatic detection
        ULONG standard; // what the decoder then reports
        ULONG lock;
    } cases[] = {
        {99, 1, 5}, {0, 1, 5}, {1, 6, 5}, {4, 6, 5}, {5, 0, 1}, {9, 0, 1}, {99, 1, 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.forced);
        if (k.forced == 99) {
            // Mode 0 also clears the forced standard, so nothing remains of the row before.
            ASSERT_EQ(RES_OK, video->SetMode(video, 0));
        } else {
            ASSERT_EQ(RES_OK, video->SetVideoStandard(video, k.forced));
        }
        ULONG standard = 99, lock = 99;
        ASSERT_EQ(RES_OK, video->GetVideoStandard(video, &standard));
        EXPECT_EQ(k.standard, standard);
        ASSERT_EQ(RES_OK, video->GetLockStatus(video, &lock));
        EXPECT_EQ(k.lock, lock);
    }
}

// The chip decodes the connector its format code selects: the tuner's PAL
// picture on input 0 (code 48), an NTSC picture on composite input 1 (code
// 10), nothing on S-Video input 3 (code 16).
TEST_F(VideoDecoder1Test, EachInputDecodesTheConnectorItsFormatCodeSelects) {
    Open();
    sim::DecoderSignal pal;
    pal.present = true;
    pal.colour = true;
    pal.lockBits = 1;
    pal.lockValue = 7;
    // Copies the lock and colour settings and changes only the field rate and the standard value,
    // which is reported as standard 2 instead of 1.
    sim::DecoderSignal ntsc = pal;
    ntsc.sixtyFields = true;
    ntsc.standard = 1;
    sim::DecoderVideoBlock1* chipVideo = path->rig.chip.Video();
    chipVideo->SetInputSignal(48, pal);
    chipVideo->SetInputSignal(10, ntsc);
    // Input 3 has no signal on its connector and reports neither standard nor lock. Input 0 comes
    // again at the end to show that its picture returns after the empty input.
    struct Case {
        ULONG input, standard, lock;
    } cases[] = {{0, 1, 5}, {1, 2, 5}, {3, 0, 0}, {0, 1, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input);
        ASSERT_EQ(RES_OK, video->SetInput(video, k.input));
        ULONG standard = 99, lock = 99;
        ASSERT_EQ(RES_OK, video->GetVideoStandard(video, &standard));
        EXPECT_EQ(k.standard, standard);
        ASSERT_EQ(RES_OK, video->GetLockStatus(video, &lock));
        EXPECT_EQ(k.lock, lock);
    }
}

TEST_F(VideoDecoder1Test, PowerDownSavesTheCoreAndPowerUpRestoresScalerCoreAndStreamPort) {
    Open();
    ASSERT_EQ(RES_OK, video->SetBrightness(video, 99));
    ASSERT_EQ(RES_OK, video->SetPowerState(video, DECODER_POWER_STANDBY2, 0));
    // Preset to a value that is no lock status, so the 0 below must have been written by the call
    // although the chip is powered down.
    ULONG lock = 9;
    EXPECT_EQ(RES_OK, video->GetLockStatus(video, &lock));
    EXPECT_EQ(0u, lock);
    // The chip loses its registers while powered down.
    path->rig.chip.SetRegister(CORE1_REG_BRIGHTNESS, 0);
    // Spoils the stream port register, so that the 0 found later can only come from the power-up.
    path->rig.chip.SetRegister(0x0570, 0xEE);
    // Taken just before the power-up, so the lists below hold only what the restore writes.
    const size_t mark = path->rig.WriteCount();
    ASSERT_EQ(RES_OK, video->SetPowerState(video, DECODER_POWER_ON, 0));
    // The 99 set before the power-down must come back although the register was cleared in
    // between.
    EXPECT_EQ(99, path->Reg(CORE1_REG_BRIGHTNESS));
    EXPECT_EQ(std::vector<uint8_t>{0x15}, path->WritesTo(0x0200, mark)) << "the scaler again";
    EXPECT_EQ(std::vector<uint8_t>{0}, path->WritesTo(0x0570, mark)) << "the stream port again";
    EXPECT_EQ(0, path->Reg(0x0570));
}

TEST_F(VideoDecoder1Test, MuteOutOfPowerStateZeroIsOnlyRemembered) {
    Open(0x01); // mode A: a poll timer, so state 1 reaches the output unit
    ASSERT_EQ(RES_OK, video->SetPowerState(video, DECODER_POWER_STANDBY1, 0));
    // Compared again after the mute to show that no register was touched; only the Muted state
    // records the wish until the power returns.
    const size_t mark = path->rig.WriteCount();
    EXPECT_EQ(RES_OK, video->SetMute(video, 1));
    EXPECT_EQ(mark, path->rig.WriteCount());
    EXPECT_EQ(1u, State()->Muted);
}

// A mute asked for while powered down reaches the chip when the power comes
// back (the restored registers hold the state before the power-down), and
// so does an unmute.
TEST_F(VideoDecoder1Test, AMuteAskedForWhilePoweredDownIsAppliedOnTheWayBack) {
    Open();
    // The order matters: the unmute round starts from a chip left muted by the first, so it passes
    // only if the pending unmute really changes the registers.
    for (ULONG on : {1u, 0u}) {
        SCOPED_TRACE(on);
        ASSERT_EQ(RES_OK, video->SetPowerState(video, DECODER_POWER_OFF, 0));
        ASSERT_EQ(RES_OK, video->SetMute(video, on));
        ASSERT_EQ(RES_OK, video->SetPowerState(video, DECODER_POWER_ON, 0));
        // Bits 4 to 6 are the upper mux field, 3 when muted and 0 when not. The next check looks
        // at the scaler's own mute bit, since a mute must reach both places.
        EXPECT_EQ(on ? 3 : 0, (path->Reg(CORE1_REG_OUTPUT_MUX) >> 4) & 7);
        EXPECT_EQ(on ? 0x02 : 0, path->Reg(0x0200) & 0x02);
    }
}

TEST_F(VideoDecoder1Test, ThePollTimerSwitchesWithinTheSvideoPairAndTheLeftInputReachesTheRegistryLater) {
    path = std::make_unique<Decoder1PathRig>(0x04); // mode B bit 0
    // Set before the path opens, because the decoder takes its registry values at Open; without it
    // no input would have its own record to save.
    path->registry.values["Parameters|UseDecoderRegistry"] = 1;
    ASSERT_EQ(RES_OK, path->OpenPath());
    video = path->video;
    SetNoLock();
    // Audio and video start on the same input, so that the timer can be seen to move both.
    ASSERT_EQ(RES_OK, video->SetInput(video, 3));
    ASSERT_EQ(RES_OK, path->audio->SetInput(path->audio, 3));
    ASSERT_EQ(RES_OK, video->SetBrightness(video, 77));

    ULONG input = 0, audioInput = 0;
    // The switch must fall between 2400 and 2600 ms: the first check finds input 3, the one 200 ms
    // later finds input 4.
    PlatformSleepMs(2400);
    video->GetInput(video, &input);
    EXPECT_EQ(3u, input) << "four ticks are not enough";
    PlatformSleepMs(200);
    video->GetInput(video, &input);
    path->audio->GetInput(path->audio, &audioInput);
    EXPECT_EQ(4u, input);
    EXPECT_EQ(4u, audioInput);
    // SaveInput only marks the input when it runs above PASSIVE_LEVEL, so the brightness of 77
    // must not be in the registry yet.
    EXPECT_FALSE(path->registry.Has("VideoDecoder\\SVideo_1\\Path0", "Brightness"))
        << "no registry call from the timer";

    // With still no lock on the other input, a further round brings both decoders back to input 3.
    PlatformSleepMs(2500);
    video->GetInput(video, &input);
    path->audio->GetInput(path->audio, &audioInput);
    EXPECT_EQ(3u, input);
    EXPECT_EQ(3u, audioInput);

    // This call comes from the test at passive level, so it may write the registry: it saves input
    // 3, which it leaves, and inputs still marked. The record kept its 77 through both timer
    // switches.
    ASSERT_EQ(RES_OK, video->SetInput(video, 1));
    EXPECT_EQ(77u, path->registry.Get("VideoDecoder\\SVideo_1\\Path0", "Brightness"));
}

TEST_F(VideoDecoder1Test, TheLockMachineTriesTheThreeLockModesOnePeriodEachThenWaitsAgain) {
    // Follow mode 3 creates the lock machine, which the non-null timer confirms before the timing
    // begins.
    Open(0, VideoBlock(DECODER_CONFIG_ID, 3));
    ASSERT_NE(nullptr, State()->LockTimer);
    SetNoLock();
    ASSERT_EQ(RES_OK, video->SetInput(video, 7));
    // Selecting the input starts the machine in its waiting state, with the lock mode bit still
    // off.
    EXPECT_EQ(VIDEO_LOCK_WAITING, LockState());
    EXPECT_EQ(0, path->Reg(CORE1_REG_LOCK_MODE) & 1);
    // Each mode comes one lock-timer period after the last; sampled just after.
    PlatformSleepMs(20);
    // With the 20 ms lead the samples fall at about 660, 1300 and 1940 ms, just past each change.
    // Mode 1 shows as 0 in bits 4 and 5, mode 3 as 2.
    for (ULONG mode = 1; mode <= 3; ++mode) {
        PlatformSleepMs(640);
        const uint8_t lockMode = path->Reg(CORE1_REG_LOCK_MODE);
        EXPECT_EQ(1, lockMode & 1) << mode;
        EXPECT_EQ(mode - 1, (lockMode >> 4) & 3u) << mode;
        EXPECT_EQ(VIDEO_LOCK_WAITING + mode, LockState());
    }
    // After the third mode one more period takes the machine back to waiting with the mode bit
    // cleared, ready to begin again.
    PlatformSleepMs(640);
    EXPECT_EQ(0, path->Reg(CORE1_REG_LOCK_MODE) & 1);
    EXPECT_EQ(VIDEO_LOCK_WAITING, LockState());
}

TEST_F(VideoDecoder1Test, LockFollowModesZeroAndOneMakeNoLockMachine) {
    Open(0, VideoBlock(DECODER_CONFIG_ID, 1, 0));
    // Neither timer nor lock may exist when the machine is off, which is also why LockState has to
    // cope with a null lock.
    EXPECT_EQ(0u, State()->LockMachineOn);
    EXPECT_EQ(nullptr, State()->LockTimer);
    EXPECT_EQ(nullptr, State()->MachineLock);
    // The same input that starts the machine in the test above must leave the state idle here.
    ASSERT_EQ(RES_OK, video->SetInput(video, 7));
    EXPECT_EQ(VIDEO_LOCK_IDLE, LockState());
}

TEST_F(VideoDecoder1Test, AShortBlockHasNoConfigurationIdAndFailsOpenWithoutTouchingTheCore) {
    // Built step by step because OpenPath expects the video decoder to open, and here that must
    // fail.
    path = std::make_unique<Decoder1PathRig>();
    ASSERT_EQ(RES_OK, path->OpenChip());
    std::vector<UCHAR> shortBlock = VideoBlock();
    shortBlock.resize(20);
    ASSERT_EQ(RES_OK, path->CreateVideo(shortBlock));
    ASSERT_EQ(RES_OK, path->CreateAudio(AudioBlock()));
    const size_t mark = path->rig.WriteCount();
    EXPECT_EQ(VIDEO_CORE1_BAD_VALUE, VideoDecoder_Open(path->video, &path->params));
    // Open may write elsewhere on the chip before it fails; only the core's registers from CONFIG
    // to SATURATION2 must stay untouched.
    for (const sim::RegisterWrite& w : path->rig.WritesSince(mark))
        EXPECT_FALSE(w.reg >= CORE1_REG_CONFIG && w.reg <= CORE1_REG_SATURATION2) << std::hex << w.reg;
    // The audio decoder shares the chip and must still open and work after the video decoder's
    // failure.
    EXPECT_EQ(RES_OK, AudioDecoder_Open(path->audio, &path->params));
    EXPECT_EQ(RES_OK, path->audio->SetVolume(path->audio, AUDIO_CHANNEL_LEFT, 10));
}

TEST_F(VideoDecoder1Test, RegistryValuesOutOfRangeTakeTheDefaultsAndMissingDefaultsAreWrittenBack) {
    path = std::make_unique<Decoder1PathRig>();
    path->registry.values["Parameters|UseDecoderRegistry"] = 1;
    // Brightness 300 is out of range and must be replaced by the default, 128, while the hue of 20
    // is in range and must be kept. Both are seeded before the path opens, since the records are
    // read at Open.
    path->registry.values["VideoDecoder\\Tuner\\Path0|Brightness"] = 300;
    path->registry.values["VideoDecoder\\Tuner\\Path0|Hue"] = 20;
    ASSERT_EQ(RES_OK, path->OpenPath());
    video = path->video;
    ULONG value = 0;
    EXPECT_EQ(RES_OK, video->GetBrightness(video, &value));
    EXPECT_EQ(128u, value);
    EXPECT_EQ(RES_OK, video->GetHue(video, &value));
    EXPECT_EQ(20u, value);
    // This value was never seeded and belongs to an input that was not selected: Open reads the
    // records of all registry inputs and writes a missing default back.
    EXPECT_EQ(64u, path->registry.Get("VideoDecoder\\CVBS_2\\Path0", "DefaultContrast"));
}

} // namespace
} // namespace ocq::decoder_test
