#include "driver/tuners/Rqt3340A.h"

#include "driver/demods/Rqd4060.h"
#include "driver/demods/tests/DspDemodRigs.h"
#include "driver/demods/tests/FakeDemods.h"
#include "driver/frame/tests/FakeBridge.h"
#include "driver/frontends/tests/TuningFakes.h"
#include "platform/device/Clock.h"
#include "sim/rf/Rqt3340ATunerChip.h"

#include <gtest/gtest.h>

#include <set>

namespace ocq::test {
namespace {

constexpr UCHAR kTunerAddress = 0xC0;
constexpr ULONG PAL_B = 0x10, PAL_D = 0x20, PAL_G = 0x40, PAL_I = 0x100, PAL_N = 0x400, NTSC_M_J = 0x2,
               SECAM_B = 0x1000, SECAM_D = 0x2000, SECAM_G = 0x4000, SECAM_K = 0x10000,
               SECAM_L = 0x40000;

// The analog IF demodulator of a scene: the carrier locks while the standard
// last set is one the channel carries; a slow variant makes every lock read
// take a set time (a tune that outlives the 2.5 s wait).
class ChannelIfDemod : public FakeAnalogIfDemod {
public:
    RESULT SetVideoStandard(ULONG standard) override {
        standards.push_back(standard);
        current = standard;
        return RES_OK;
    }
    RESULT GetCarrierLock(ULONG* out) override {
        if (slowMs && delay) delay->SleepMs(slowMs);
        *out = locking.count(current) ? 1 : 0;
        return RES_OK;
    }
    RESULT GetStatus(ULONG kind, ULONG* out) override {
        if (kind != FE_STATUS_LOCKED && kind != FE_STATUS_SIGNAL_STRENGTH) return RES_WRONG_STATE;
        return GetCarrierLock(out);
    }
    std::set<ULONG> locking;
    std::vector<ULONG> standards;
    ULONG current = 0;
    LONG slowMs = 0;
    COsDelay* delay = nullptr;
};

class ColourVideoAdapter : public RecordingVideoAdapter {
public:
    RESULT GetVideoStandard(ULONG* code) override {
        *code = colour;
        return RES_OK;
    }
    ULONG colour = 0;
};

// The sound system the audio decoder detects, and the mask and country it
// was given.
class SoundAudioAdapter : public RecordingAudioAdapter {
public:
    RESULT SetStandardMask(ULONG value, ULONG countryCode) override {
        mask = value;
        country = countryCode;
        return RES_OK;
    }
    RESULT GetStandard(ULONG* out) override {
        *out = sound;
        return RES_OK;
    }
    ULONG mask = 0;
    ULONG country = 0;
    ULONG sound = 0;
};

class RegionRegistry : public FakeRegistry {
public:
    RESULT ReadStringAbsolute(LONG size, PCHAR buffer, PCSTR, PCSTR name, ULONG) override {
        if (region.empty() || std::string(name) != "regionTuningCode") return RES_NO_RESOURCE;
        snprintf(buffer, size, "%s", region.c_str());
        return RES_OK;
    }
    std::string region;
};

// An RQT3340A model reached directly (no gate) with fakes around it.
class Rqt3340ATest : public ::testing::Test {
protected:
    Rqt3340ATest() {
        bus.Attach(kTunerAddress, chip);
        tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
        tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OFDM;
        tunerConfig.AnalogDemod = &analog;
        tunerConfig.GateMode = TUNER_GATE_NONE;
        os.threads = true;
        analog.locking = {PAL_B, PAL_G};
    }
    std::unique_ptr<CRqt3340A> Make() {
        auto tuner = std::make_unique<CRqt3340A>(&config, &tunerConfig, &master, &gpio, &audio,
                                                 &video, &os, &registry);
        return tuner;
    }
    void Destroy(std::unique_ptr<CRqt3340A>& tuner) {
        tuner->TearDown();
        tuner.reset();
    }
    static TuneRequest Analog(ULONG hz, ULONG standard, ULONG country = 49, ULONG detect = 0) {
        TuneRequest r{};
        r.Analog = {hz, country, standard, detect};
        return r;
    }
    void Set(const char* name, ULONG value) { registry.values[{"Parameters", name}] = value; }

    sim::RfScene scene;
    sim::I2cBus bus;
    sim::Rqt3340ATunerChip chip{&scene};
    SimI2cMaster master{bus};
    FakeGpio gpio;
    FakeOsServices os;
    RegionRegistry registry;
    SoundAudioAdapter audio;
    ColourVideoAdapter video;
    ChannelIfDemod analog;
    TunerConfig tunerConfig{};
    FrontEndConfig config{41, kTunerAddress, 0, 0, 0, nullptr};
};

TEST(Rqt3340ADivider, StepIndexAndBandRowsGiveTheDividerRegisters) {
    const Rqt3340ABandRow& row = Rqt3340A_BandRow(RQT3340A_ANALOG_BAND_TABLE, 26, 63250000);
    EXPECT_EQ(row.B, 3);
    const Rqt3340ADivider d = Rqt3340A_Divider(63250000, Rqt3340A_Multiplier(row.B), 2);
    EXPECT_EQ(d.High, 31);
    EXPECT_EQ(d.Low, 0xA0);
    // Above the last upper frequency the last row serves; at the first edge the first.
    EXPECT_EQ(&Rqt3340A_BandRow(RQT3340A_DIGITAL_BAND_TABLE, 27, 950000000), &RQT3340A_DIGITAL_BAND_TABLE[26]);
    EXPECT_EQ(&Rqt3340A_BandRow(RQT3340A_ANALOG_BAND_TABLE, 26, 48750000), &RQT3340A_ANALOG_BAND_TABLE[0]);
    EXPECT_EQ(Rqt3340A_Multiplier(4), 16u);
}

TEST_F(Rqt3340ATest, ConstructionWritesTheDefaultsAndReadsTheSettings) {
    Set("RQT3340A_StepSizeTV", 7);
    Set("RQT3340A_StepSizeFM", 5);
    auto tuner = Make();
    ASSERT_TRUE(tuner->Ready());
    EXPECT_EQ(chip.Writes().Entries().size(), 13u);
    EXPECT_EQ(chip.Register(0x50), 0xAB);
    EXPECT_EQ(tuner->StepTv(), 2u);
    EXPECT_EQ(tuner->StepFm(), 0u);
    // Missing values that are written back.
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_LNA_LVL_DVBT"), 4u);
    EXPECT_FALSE(registry.Has("Parameters", "RQT3340A_LNA_LVL1_TV"));
    // LNA kind 0: the enhanced values are not read.
    EXPECT_EQ(tuner->LnaKind(), 0u);
    EXPECT_FALSE(registry.Has("Parameters", "RQT3340A_EnhancedLNAControl"));
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, TheUnitedKingdomSwitchesEnhancedLnaControlOn) {
    tunerConfig.OptionBits = 1;   // LNA option 1 with the I2C IF demodulator: kind 6
    for (ULONG country : {44u, 49u}) {
        registry.values.clear();
        Set("Country", country);
        auto tuner = Make();
        EXPECT_EQ(tuner->LnaKind(), 6u);
        EXPECT_EQ(tuner->EnhancedLna(), country == 44 ? 1u : 0u) << country;
        EXPECT_EQ(registry.Get("Parameters", "RQT3340A_EnhancedLNAControl"), 2u);
        EXPECT_EQ(tuner->AgcTakeOver(), 5);
        Destroy(tuner);
    }
}

TEST_F(Rqt3340ATest, TheRegionCodeGivesTheCountryByItsFirstTwoLetters) {
    Set("Country", 44);
    auto tuner = Make();
    const std::pair<const char*, UCHAR> cases[] = {{"USA", 1}, {"DE", 49}, {"FR", 33}, {"de", 44}, {"", 44}};
    for (const auto& [text, country] : cases) {
        registry.region = text;
        UCHAR out = 0;
        EXPECT_EQ(tuner->QueryCountry(&out), RES_OK);
        EXPECT_EQ(out, country) << text;
    }
    Set("RQT3340_QueryMceCountry", 0);
    registry.region = "US";
    UCHAR out = 0;
    tuner->QueryCountry(&out);
    EXPECT_EQ(out, 44);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, TuneChecksSizeAndIgnoresOtherStandards) {
    auto tuner = Make();
    chip.Writes().Clear();
    TuneRequest request = Analog(200000000, PAL_B);
    EXPECT_EQ(tuner->Tune(&request, 8, TUNER_STANDARD_ANALOG_TV), RES_INVALID_ARG);
    EXPECT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_DVBC), RES_OK);
    EXPECT_TRUE(chip.Writes().Entries().empty());
    EXPECT_EQ(tuner->CurrentStandard(), RQT3340A_STANDARD_NONE);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, AThreadedAnalogTuneReleasesTheCallerAfter50Ms) {
    auto tuner = Make();
    TuneRequest request = Analog(200000000, PAL_G);
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - start, 50000000u);
    // Below 300 MHz a PAL-G request is tuned as PAL-B, in the caller's record too.
    EXPECT_EQ(request.Analog.VideoStandard, PAL_B);
    ULONG locked = 0;
    EXPECT_EQ(tuner->GetAnalogStatus(FE_STATUS_LOCKED, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(tuner->WaitNotBusy(), RES_OK);
    EXPECT_EQ(tuner->CurrentStandard(), (LONG)TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(analog.standards.back(), PAL_B);
    // The oscillator stands on 200 MHz plus the IF centre the demodulator
    // reported (0 here): W 12800 with M 4.
    EXPECT_EQ(chip.LocalOscillatorHz(), 200000000u);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, DetectionByColourCodeAndCountry) {
    auto tuner = Make();
    struct Case { ULONG country, colour, standard; } cases[] = {
        {598, 1, PAL_N}, {82, 3, NTSC_M_J}, {1, 3, 0x1}, {49, 2, 0x200}};
    for (const Case& c : cases) {
        video.colour = c.colour;
        AnalogTuneRequest request{500000000, c.country, PAL_B, 1};
        ULONG stop = 0;
        EXPECT_EQ(tuner->DetectVideoStandard(&request, &stop), RES_OK);
        EXPECT_EQ(request.VideoStandard, c.standard) << c.country;
    }
    video.colour = 0;
    AnalogTuneRequest request{500000000, 49, PAL_B, 1};
    EXPECT_EQ(tuner->DetectVideoStandard(&request, nullptr), RES_BUFFER_FAULT);
    Destroy(tuner);
}

// PAL and SECAM channels: a locked neighbour 7 MHz up means the 7 MHz raster
// (B) with no sound query; without one (860 MHz: the neighbour would lie
// above 865 MHz) G, refined by the sound system the audio decoder finds.
TEST_F(Rqt3340ATest, DetectionByNeighbourAndSoundSystem) {
    analog.locking = {PAL_B, PAL_G, SECAM_B, SECAM_G};
    auto tuner = Make();
    struct Case {
        ULONG hz, colour, sound, standard;
    } cases[] = {
        {500000000, 1, 0, PAL_B},        {500000000, 5, 0, SECAM_B},
        {860000000, 1, 0, PAL_G},        {860000000, 1, 13, PAL_G},
        {860000000, 1, 2, PAL_D},        {860000000, 1, 14, PAL_D},
        {860000000, 1, 7, PAL_I},        {860000000, 1, 9, PAL_D},
        {860000000, 5, 1, SECAM_G},      {860000000, 5, 4, SECAM_D},
        {860000000, 5, 7, SECAM_K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " colour " << c.colour << " sound " << c.sound);
        video.colour = c.colour;
        audio.sound = c.sound;
        audio.mask = 0;
        audio.country = 0;
        AnalogTuneRequest request{c.hz, 49, PAL_B, 1};
        ULONG stop = 0;
        EXPECT_EQ(tuner->DetectVideoStandard(&request, &stop), RES_OK);
        EXPECT_EQ(request.VideoStandard, c.standard);
        EXPECT_EQ(audio.mask, c.hz == 500000000 ? 0u : 11u);
        EXPECT_EQ(audio.country, c.hz == 500000000 ? 0u : 49u) << "the request's country goes with the mask";
        EXPECT_EQ(tuner->WaitNotBusy(), RES_OK);
    }
    // A picture that goes away on the chosen standard is no decision.
    analog.locking = {PAL_B};
    video.colour = 1;
    AnalogTuneRequest request{860000000, 49, PAL_B, 1};
    EXPECT_EQ(tuner->DetectVideoStandard(&request, nullptr), RES_BUFFER_FAULT);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, ASecamLChannelLocksOnTheSecondAttempt) {
    analog.locking = {SECAM_L};
    video.colour = 5;
    auto tuner = Make();
    TuneRequest request = Analog(615250000, PAL_B, 33, 1);
    EXPECT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(tuner->WaitNotBusy(), RES_OK);
    EXPECT_EQ(request.Analog.VideoStandard, SECAM_L);
    ASSERT_GE(analog.standards.size(), 2u);
    EXPECT_EQ(analog.standards.front(), PAL_B);
    EXPECT_EQ(analog.standards.back(), SECAM_L);
    EXPECT_EQ(tuner->LockCache(), 1u);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, AnUnlockedAnalogTuneIsASuccessThatPublishesNoLock) {
    analog.locking = {};
    auto tuner = Make();
    tuner->SetRole(RQT3340A_ROLE_MASTER);
    TuneRequest request = Analog(500000000, PAL_B);
    EXPECT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    ULONG locked = 9;
    EXPECT_EQ(tuner->GetAnalogStatus(FE_STATUS_LOCKED, &locked), RES_OK);
    EXPECT_EQ(locked, 0u);
    tuner->WaitNotBusy();
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_MasterLocked"), 0u);
    EXPECT_EQ(tuner->CurrentStandard(), (LONG)TUNER_STANDARD_ANALOG_TV);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, ATuneThatOutlivesTheWaitMakesTheNextOneBusyAndTeardownJoinsIt) {
    analog.locking = {};   // 14 lock reads of 500 ms: 7 s, beyond two waits of 2.5 s
    auto tuner = Make();
    analog.slowMs = 500;
    analog.delay = new COsDelay();
    TuneRequest request = Analog(500000000, PAL_B);
    ASSERT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(tuner->WaitNotBusy(), RES_TIMEOUT);
    EXPECT_TRUE(tuner->Busy());   // the thread still drives the chip
    EXPECT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_TUNER_BUSY);
    Destroy(tuner);   // aborts and joins the thread before the object goes
    delete analog.delay;
}

// Standby while the tuning thread still runs an analog tune: the tune ends
// first, so it neither programs the tuner after the standby nor publishes its
// lock over the standby's 0.
TEST_F(Rqt3340ATest, StandbyDuringAThreadedTuneEndsTheTuneFirst) {
    auto tuner = Make();
    tuner->SetRole(RQT3340A_ROLE_MASTER);
    TuneRequest request = Analog(200000000, PAL_B);
    ASSERT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    ASSERT_TRUE(tuner->Busy());
    chip.Writes().Clear();
    EXPECT_EQ(tuner->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    const size_t standbyWrites = chip.Writes().Entries().size();
    ASSERT_GE(standbyWrites, 1u);
    EXPECT_EQ(chip.Writes().Entries().back(), (sim::Rqt3340ATunerChip::Write{0x30, 0xD2}));
    COsDelay delay;   // let a tune still running end by itself
    for (int i = 0; i < 300 && tuner->Busy(); ++i) delay.SleepMs(10);
    ASSERT_FALSE(tuner->Busy());
    EXPECT_EQ(chip.Writes().Entries().size(), standbyWrites) << "no write after the standby";
    EXPECT_TRUE(chip.Standby());
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_MasterLocked"), 0u);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, ScansThatEndAtOnce) {
    auto tuner = Make();
    // Start equal to end: one tune in the caller's thread.
    AnalogScanRequest scan{200000000, 200000000, 49, PAL_B, 0};
    ULONG stop = 0;
    EXPECT_EQ(tuner->ScanAnalog(&scan, &stop), RES_OK);
    EXPECT_EQ(os.threadStarts.load(), 0);
    ULONG frequency = 0;
    tuner->GetAnalogStatus(FE_STATUS_FREQUENCY, &frequency);
    EXPECT_EQ(frequency, 200000000u);
    // A stop word set before the scan: 0 without a tune.
    stop = 1;
    AnalogScanRequest range{100000000, 300000000, 49, PAL_B, 0};
    EXPECT_EQ(tuner->ScanAnalog(&range, &stop), RES_OK);
    EXPECT_EQ(os.threadStarts.load(), 0);
    EXPECT_EQ(tuner->ScanAnalog(&range, nullptr), RES_NOT_INITIALIZED);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, AScanFindsTheLockedChannelAndReportsItsFrequency) {
    auto tuner = Make();
    video.colour = 1;
    AnalogScanRequest scan{100000000, 300000000, 49, PAL_B, 0};
    ULONG stop = 0;
    EXPECT_EQ(tuner->ScanAnalog(&scan, &stop), RES_OK);
    ULONG frequency = 0;
    tuner->GetAnalogStatus(FE_STATUS_FREQUENCY, &frequency);
    EXPECT_EQ(frequency, 101000000u);   // the first step up locks on this scene
    tuner->WaitNotBusy();
    Destroy(tuner);
}

// Locked on 200 MHz, a scan from 203 MHz skips that channel: it starts 4 MHz
// further up, at 207 MHz (from 203 MHz it would find 204 MHz on this scene,
// the start itself lying on the fine-tuning window's lower edge).
TEST_F(Rqt3340ATest, AScanJustAboveTheLockedChannelSkipsIt) {
    auto tuner = Make();
    video.colour = 1;
    TuneRequest request = Analog(200000000, PAL_B);
    ASSERT_EQ(tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_OK);
    ASSERT_EQ(tuner->WaitNotBusy(), RES_OK);
    AnalogScanRequest scan{203000000, 300000000, 49, PAL_B, 0};
    ULONG stop = 0;
    EXPECT_EQ(tuner->ScanAnalog(&scan, &stop), RES_OK);
    ULONG frequency = 0;
    tuner->GetAnalogStatus(FE_STATUS_FREQUENCY, &frequency);
    EXPECT_EQ(frequency, 207000000u);
    tuner->WaitNotBusy();
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, MasterAndSlaveShareTheLnaPathThroughTheRegistry) {
    auto tuner = Make();
    tuner->SetRole(RQT3340A_ROLE_SLAVE);
    EXPECT_TRUE(tuner->IsPartnerUnlocked());
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_MasterLocked"), 0u);   // written back
    Set("RQT3340A_MasterLocked", 1);
    EXPECT_FALSE(tuner->IsPartnerUnlocked());
    tuner->PublishLockState(1);
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_SlaveLocked"), 1u);
    EXPECT_EQ(tuner->PartnerLocked(), 0u);   // a slave never sets it
    // Programming as the slave rewrites bits 4-5 of register 0x60 to 00.
    EXPECT_EQ(tuner->ProgramAnalogPll(200000000, 0, 0, 2), RES_OK);
    EXPECT_EQ(chip.Register(0x60) & 0x30, 0x00);
    Destroy(tuner);

    auto master = Make();
    master->SetRole(RQT3340A_ROLE_MASTER);
    Set("RQT3340A_SlaveLocked", 1);
    EXPECT_FALSE(master->IsPartnerUnlocked());
    EXPECT_EQ(master->PartnerLocked(), 1u);
    const UCHAR before = chip.Register(0x60) & 0x30;
    master->ProgramAnalogPll(200000000, 0, 0, 2);
    EXPECT_EQ(chip.Register(0x60) & 0x30, before);   // left alone while the partner is locked
    master->TearDown();
    EXPECT_EQ(registry.Get("Parameters", "RQT3340A_MasterLocked"), 0u);
    master.reset();
}

// Without the bridge's GPIO block the pin kinds skip their pin operations
// and answer as the pins would (the level check of kind 7 still refuses).
TEST_F(Rqt3340ATest, PinLnaKindsWithoutGpioSkipThePins) {
    auto tuner = std::make_unique<CRqt3340A>(&config, &tunerConfig, &master, nullptr, &audio, &video,
                                             &os, &registry);
    for (ULONG kind : {3u, 6u, 7u}) {
        for (ULONG standard : {TUNER_STANDARD_DVBT, TUNER_STANDARD_ANALOG_TV}) {
            EXPECT_EQ(tuner->ControlLna(standard, kind, true, 0), RES_OK) << kind;
            if (kind != 7 || standard != TUNER_STANDARD_ANALOG_TV) {
                EXPECT_EQ(tuner->ControlLna(standard, kind, false, 0), RES_OK) << kind;
            }
        }
    }
    // Kind 7 switching analog TV off reads the level first: at or above TV
    // level 1 it refuses with 26 with or without pins.
    Set("RQT3340A_LNA_LVL1_TV", 0);
    auto refusing = std::make_unique<CRqt3340A>(&config, &tunerConfig, &master, nullptr, &audio,
                                                &video, &os, &registry);
    EXPECT_EQ(refusing->ControlLna(TUNER_STANDARD_ANALOG_TV, 7, false, 0), RES_LOCKED);
    Destroy(refusing);
    Destroy(tuner);
}

TEST_F(Rqt3340ATest, CapabilitiesFollowTheLastTvStandard) {
    auto tuner = Make();
    ULONG caps[8] = {};
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_FM, 28, caps), RES_OK);
    EXPECT_EQ(caps[0], 87500000u);
    TuneRequest request = Analog(200000000, NTSC_M_J);
    tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV);
    tuner->WaitNotBusy();
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_FM, 28, caps), RES_OK);
    EXPECT_EQ(caps[0], 76000000u);
    EXPECT_EQ(caps[1], 90000000u);
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 20, caps), RES_INVALID_ARG);
    // The 16-byte answer: the front end's word, then 1; the 32-byte one: five
    // words of the record, the scan step and the fine step, the eighth untouched.
    tunerConfig.FmOption = 1;
    auto other = Make();
    std::fill(std::begin(caps), std::end(caps), 0xEEEEEEEE);
    EXPECT_EQ(other->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 16, caps), RES_OK);
    EXPECT_EQ(caps[0], 1u);
    EXPECT_EQ(caps[1], 1u);
    EXPECT_EQ(caps[2], 0xEEEEEEEEu);
    EXPECT_EQ(other->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, caps), RES_OK);
    const ULONG scanCaps[8] = {43000000, 865000000, 125000, 50, 0x1DF7F3, 1000000, 250000, 0xEEEEEEEE};
    EXPECT_TRUE(std::equal(std::begin(scanCaps), std::end(scanCaps), caps));
    EXPECT_EQ(other->GetCapabilities(TUNER_STANDARD_ATSC, 28, caps), RES_OK);
    EXPECT_EQ(caps[0], 43000000u) << "other standards write nothing";
    Destroy(other);
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_DVBT, 4, caps), RES_INVALID_ARG);   // no RQD4060
    Destroy(tuner);
}

// The tuner behind an RQD4060's repeater on a DVB-T scene.
class Rqt3340ADvbtTest : public DspDemodTest {
protected:
    void SetUp() override {
        DspDemodTest::SetUp();
        Fit4060Eeprom(41);
        bus.Attach(kTunerAddress, chip, &rqd4060.Repeater());
        rqd4060.SetRfInput(&scene, &chip);
        Rqd4060BoardConfig view{};
        view.IfMode = 1;
        view.TunerKind = 8;
        view.IfFollowsBandwidth = 1;
        view.LineEnableWord = 1;
        view.DefaultBandwidth = 8;
        view.OutputLine = {3, 0, 0, 0, 3, 1};
        board = Rqd4060_PackBoard(view);
        feConfig = {41, kTunerAddress, 0, kRqd4060Address, 0, nullptr};
        demod = std::make_unique<CRqd4060>(&feConfig, &board, &serial, &gpio, &services, registry.get());
        tunerConfig.AnalogDemodKind = TUNER_ANALOG_DEMOD_I2C;
        tunerConfig.DigitalDemodKind = TUNER_DIGITAL_DEMOD_OFDM;
        tunerConfig.Rqd4060 = demod.get();
        tunerConfig.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    }
    void TearDown() override {
        if (tuner) tuner->TearDown();
        tuner.reset();
        demod.reset();
        DspDemodTest::TearDown();
    }
    void MakeTuner() {
        tuner = std::make_unique<CRqt3340A>(&feConfig, &tunerConfig, &serial, &gpio, nullptr,
                                            nullptr, &services, registry.get());
        tuner->SetRole(RQT3340A_ROLE_MASTER);
        // The front end's power-up: the demodulator boots its DSP.
        ASSERT_EQ(tuner->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    }
    static TuneRequest Dvbt(uint32_t hz) {
        TuneRequest r{};
        r.Ofdm.Frequency = hz;
        r.Ofdm.Bandwidth = 8;
        r.Ofdm.SpectralInversion = FE_VALUE_NOT_SET;
        r.Ofdm.Modulation = FE_VALUE_NOT_SET;
        r.Ofdm.InnerFecRate = FE_VALUE_NOT_SET;
        r.Ofdm.GuardInterval = FE_VALUE_NOT_SET;
        r.Ofdm.TransmissionMode = FE_VALUE_NOT_SET;
        return r;
    }

    sim::Rqt3340ATunerChip chip{&scene};
    DemodBoardConfig board{};
    FrontEndConfig feConfig{};
    TunerConfig tunerConfig{};
    std::unique_ptr<CRqd4060> demod;
    std::unique_ptr<CRqt3340A> tuner;
};

TEST_F(Rqt3340ADvbtTest, ADvbtTuneThroughTheRepeaterLocksAndPublishes) {
    MakeTuner();
    ASSERT_TRUE(tuner->Ready());
    TuneRequest request = Dvbt(kDvbtHz);
    EXPECT_EQ(tuner->Tune(&request, 44, TUNER_STANDARD_DVBT), RES_OK);
    ULONG locked = 0;
    EXPECT_EQ(tuner->GetDigitalStatus(FE_STATUS_LOCKED, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(Setting("RQT3340A_MasterLocked"), 1u);
    EXPECT_EQ(demod->GateCount(), 0);   // every opening closed
    EXPECT_EQ(tuner->CurrentStandard(), (LONG)TUNER_STANDARD_DVBT);
}

TEST_F(Rqt3340ADvbtTest, AutoOffsetMovesTheCallersFrequencyByTheOffsetCode) {
    SetParameter("EnableAutoOffset", 1);
    MakeTuner();
    // 333 kHz below the carrier: the chip reports code 3 (+333 kHz).
    TuneRequest request = Dvbt(kDvbtHz - 333000);
    EXPECT_EQ(tuner->Tune(&request, 44, TUNER_STANDARD_DVBT), RES_OK);
    EXPECT_EQ(request.Ofdm.Frequency, kDvbtHz);
    EXPECT_EQ(tuner->LastDvbt().Frequency, kDvbtHz);
    EXPECT_EQ(Setting("RQT3340A_MasterLocked"), 1u);
}

// Enhanced LNA control may end a DVB-T tune with LNA switching barred (its
// second pass); an ATSC tune afterwards is a fresh tune and still switches the
// LNA on a weak channel.
TEST_F(Rqt3340ADvbtTest, AnAtscTuneAfterEnhancedDvbtPassesMaySwitchTheLnaAgain) {
    SetParameter("Country", 44);
    tunerConfig.OptionBits = 4;   // an LNA kind that has no wiring to drive
    MakeTuner();
    ASSERT_EQ(tuner->EnhancedLna(), 1u);
    auto lnaOffWrites = [&] {   // register 0x60 written with bits 4-5 clear
        int n = 0;
        for (const auto& w : chip.Writes().Entries())
            if (w.subAddress == 0x60 && (w.value & 0x30) == 0) ++n;
        return n;
    };
    constexpr ULONG kEmptyHz = 800000000;   // no transmitter: the AGC reads 0
    TuneRequest dvbt = Dvbt(kEmptyHz);
    ASSERT_EQ(tuner->Tune(&dvbt, 44, TUNER_STANDARD_DVBT), RES_OK);
    chip.Writes().Clear();
    TuneRequest atsc{};
    atsc.Atsc.Frequency = kEmptyHz;
    ASSERT_EQ(tuner->Tune(&atsc, 8, TUNER_STANDARD_ATSC), RES_OK);
    EXPECT_EQ(lnaOffWrites(), 1);
}

TEST_F(Rqt3340ADvbtTest, StandbyOfTheDigitalPartLeavesTheTunerAlone) {
    ChannelIfDemod analog;
    tunerConfig.AnalogDemod = &analog;
    MakeTuner();
    chip.Writes().Clear();
    analog.calls.clear();
    EXPECT_EQ(tuner->SetPowerState(FE_POWER_STANDBY, FE_PART_DIGITAL), RES_OK);
    EXPECT_TRUE(chip.Writes().Entries().empty());
    EXPECT_TRUE(analog.calls.empty());
    EXPECT_FALSE(chip.Standby());
    EXPECT_EQ(tuner->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    EXPECT_TRUE(chip.Standby());
    EXPECT_FALSE(chip.LocalOscillatorHz().has_value());
    tuner->TearDown();
    tuner.reset();
}

} // namespace
} // namespace ocq::test
