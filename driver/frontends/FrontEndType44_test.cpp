// Type 44 on the bench: the PLL and IF demodulator words it writes itself,
// analog tunes with and without the audio chip, analog status from the IF
// demodulator's status byte, digital tunes through demodulator D with the
// first GPIO line, the transport-stream parameter and the power-up re-tune.
#include "driver/frontends/FrontEndType44.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/VsbFrontEndBench.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Transfers = std::vector<Bytes>;

const Bytes kChannel4Pll = {0x07, 0x10, 0x86, 0x11};
const Bytes kIfWord = {0x00, 0x17, 0x30, 0x44};
const Bytes kPllAuxiliary = {0x9E, 0x40};

// The audio chip's programming for a video standard of the NTSC-M group
// (0xC1, 0x20) or another (0xC0, 0x18).
Transfers AudioProgramming(bool ntscGroup) {
    return {{0x40, (uint8_t)(ntscGroup ? 0xC1 : 0xC0), 0x02, 0x00, 0x00, 0x08, 0x80},
            {0x60, 0xE2, 0x00},
            {0x72, 0x00},
            {0x48, 0x02, 0x63, 0x12, 0x12, 0x58, 0x4F, 0xE6, 0xE4, 0xC4, 0x62, 0x80, 0x00, 0x00,
             0xA0, 0x94, (uint8_t)(ntscGroup ? 0x20 : 0x18)}};
}

class Type44Test : public frame_test::PoolCheckedTest {
protected:
    void TearDown() override {
        frontEnd.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    CFrontEndType44& Build(std::vector<UCHAR> options = {}) {
        bench = std::make_unique<VsbFrontEndBench>(44, std::move(options));
        frontEnd = std::make_unique<CFrontEndType44>(&bench->config, &bench->serial, &bench->gpio,
                                                     &bench->os);
        return *frontEnd;
    }
    RESULT TuneAnalog(ULONG frequency, ULONG videoStandard = sim::kVideoNtscM) {
        TuneRequest request{};
        request.Analog = {frequency, 1, videoStandard, 0};
        return frontEnd->Tune(&request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_ANALOG_TV);
    }
    RESULT TuneDigital(ULONG frequency, ULONG modulation, ULONG standard = TUNER_STANDARD_ATSC,
                       ULONG size = 0) {
        TuneRequest request{};
        request.Words[0] = frequency;
        request.Words[1] = modulation;
        return frontEnd->Tune(&request, size ? size : TuneRequestSize(standard), standard);
    }
    // The status reading, with its result.
    std::pair<RESULT, ULONG> Status(ULONG kind, ULONG standard) {
        ULONG out = 0xDEAD;
        const RESULT result = frontEnd->GetStatus(kind, standard, &out);
        return {result, out};
    }
    static std::pair<RESULT, ULONG> Reading(ULONG value) { return {RES_OK, value}; }

    std::unique_ptr<VsbFrontEndBench> bench;
    std::unique_ptr<CFrontEndType44> frontEnd;
};

TEST_F(Type44Test, ConstructionAndAnalogTunesWithoutTheAudioChip) {
    Build();
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), Transfers{kChannel4Pll}) << "channel 4";
    EXPECT_EQ(VsbFrontEndBench::Take(bench->ifDemod), Transfers{kIfWord});
    EXPECT_EQ(frontEnd->AudioChipAddress(), TYPE44_NO_AUDIO_CHIP);
    EXPECT_EQ(frontEnd->GetSupportedStandards(), 0x61u);
    EXPECT_EQ(frontEnd->Demod().IfHz(), 6000000u);
    EXPECT_TRUE(bench->gpio.calls.empty()) << "no GPIO lines";

    // The first analog tune switches over (initialising again), the next one
    // at the same video standard writes only the PLL.
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), (Transfers{kChannel4Pll, kPllAuxiliary, kChannel4Pll}));
    EXPECT_EQ(VsbFrontEndBench::Take(bench->ifDemod), (Transfers{kIfWord, kIfWord}));
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), (Transfers{kPllAuxiliary, kChannel4Pll}));
    EXPECT_TRUE(VsbFrontEndBench::Take(bench->ifDemod).empty());
    EXPECT_TRUE(VsbFrontEndBench::Take(bench->audio).empty());
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    // The PLL's bands by the frequency.
    ASSERT_EQ(TuneAnalog(175250000), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll).back(), (Bytes{0x0D, 0xD0, 0x86, 0x12}));
    ASSERT_EQ(TuneAnalog(615250000), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll).back(), (Bytes{0x29, 0x50, 0x86, 0x14}));

    // Status from the IF demodulator: carrier, lock and AFC step.
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ANALOG_TV), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV), Reading(0));
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_ANALOG_TV).first, RES_WRONG_STATE);
    // Two PLL steps up: the carrier 125 kHz low, AFC field -5, step -1.
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz + 125000), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV), Reading((ULONG)-1));
    // Nothing on channel 6.
    ASSERT_EQ(TuneAnalog(83250000), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ANALOG_TV), Reading(0));
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), Reading(0));
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV), Reading(0));
}

TEST_F(Type44Test, TheAudioChipAndTheGpioLinesFollowTheOptionBytes) {
    // First line pin 5, inverted; second line pin 6, polarity 0: the audio
    // chip is there.
    Build({0x3F, 0x3F, 0x85, 0x06});
    EXPECT_EQ(frontEnd->AudioChipAddress(), TYPE44_AUDIO_CHIP_ADDRESS);
    // Analog (0, inverted: 1), then the second line's pulse.
    EXPECT_EQ(bench->gpio.calls,
              (std::vector<std::string>{"dir 0x20", "pin 5=1", "dir 0x40", "pin 6=1", "pin 6=0"}));
    bench->ForgetTraffic();

    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->audio), AudioProgramming(true));
    bench->ForgetTraffic();
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz, sim::kVideoPalB), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->audio), AudioProgramming(false));
    EXPECT_EQ(VsbFrontEndBench::Take(bench->ifDemod), Transfers{kIfWord}) << "another video standard";

    // A digital tune drives the first line to digital (1, inverted: 0).
    bench->gpio.calls.clear();
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    EXPECT_EQ(bench->gpio.calls, (std::vector<std::string>{"dir 0x20", "pin 5=0"}));
    EXPECT_TRUE(VsbFrontEndBench::Take(bench->audio).empty());

    // A refused write among the first three gives 20, a refused block its
    // own failure; neither tune completes.
    bench->audio.NakRegister(0x60);
    EXPECT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_NO_RESOURCE);
    bench->audio.NakRegister(0x60, false);
    bench->audio.NakRegister(0x48);
    EXPECT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_BUS_FAILURE);
    bench->audio.NakRegister(0x48, false);
    // The failed switch to analog left the demodulator asleep and the line on
    // analog: ATSC is no longer current, and its next tune switches again.
    EXPECT_NE(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    bench->gpio.calls.clear();
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    EXPECT_EQ(bench->gpio.calls, (std::vector<std::string>{"dir 0x20", "pin 5=0"}));
    EXPECT_EQ(bench->demod.GetRegister(0x00), 0x03) << "8VSB, awake";
    platform::PlatformSleepMs(150);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC), Reading(1));
}

TEST_F(Type44Test, DigitalTunesGoThroughDemodulatorDAndTheAnalogStatusWaitsForAnalog) {
    Build();
    bench->ForgetTraffic();
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    EXPECT_EQ(bench->demod.GetRegister(0x00), 0x03) << "8VSB, awake";
    platform::PlatformSleepMs(150);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT, TUNER_STANDARD_ATSC), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_ATSC), Reading(100));
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ATSC).first, RES_WRONG_STATE);

    // The analog step while ATSC is current: 0 without a carrier at the
    // picture IF, 62 with one (ATSC channel 4 puts channel 4's vision
    // carrier there).
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV), Reading(0));
    ASSERT_EQ(TuneDigital(69000000, 23), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ANALOG_TV), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV).first, RES_WRONG_STATE);

    // Refused requests change nothing.
    bench->ForgetTraffic();
    EXPECT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 23, TUNER_STANDARD_ATSC, 7), RES_INVALID_ARG);
    EXPECT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 3, TUNER_STANDARD_DVBC, 35), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->Tune(nullptr, 8, TUNER_STANDARD_ATSC), RES_WRONG_STATE);
    EXPECT_EQ(frontEnd->Tune(nullptr, 16, TUNER_STANDARD_ANALOG_TV), RES_WRONG_STATE);
    TuneRequest request{};
    EXPECT_EQ(frontEnd->Tune(&request, 15, TUNER_STANDARD_ANALOG_TV), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->Tune(&request, 44, TUNER_STANDARD_DVBT), RES_OK);
    EXPECT_TRUE(bench->serial.calls.empty());
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);

    // Cable: the modulation is taken; an unknown one leaves it; no channel
    // below 50 MHz.
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 11, TUNER_STANDARD_DVBC), RES_OK);
    EXPECT_EQ(frontEnd->Demod().Modulation, 11u);
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 99, TUNER_STANDARD_DVBC), RES_OK);
    EXPECT_EQ(frontEnd->Demod().Modulation, 11u);
    EXPECT_EQ(TuneDigital(49000000, 23), RES_BUS_FAILURE);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_DVBC);
}

TEST_F(Type44Test, CapabilitiesParametersAndPower) {
    Build();
    FrontEndCaps caps{};
    ASSERT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, (ULONG*)&caps), RES_OK);
    EXPECT_EQ(caps.MinimumFrequency, 55000000u);
    EXPECT_EQ(caps.MaximumFrequency, 801500000u);
    EXPECT_EQ(caps.Granularity, 62500u);
    EXPECT_EQ(caps.SettlingTimeMs, 150u);
    EXPECT_EQ(caps.VideoStandards, 0x3u);
    EXPECT_EQ(caps.Reserved, 22u);
    EXPECT_EQ(caps.TuningStrategy, 1u);
    ULONG record[7] = {0xAA, 0xAA};
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 27, record), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBC, 3, record), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_FM, 28, record), RES_OK);
    EXPECT_EQ(record[0], 0xAAu);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBC, 4, record), RES_OK);
    EXPECT_EQ(record[0], 15u);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr), RES_NULL_ARG);

    // The transport-stream output: demodulator D told twice.
    bench->demod.Writes().Clear();
    ULONG off = 0;
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &off, 4), RES_OK);
    EXPECT_EQ(bench->demod.Writes().Size(), 2u);
    EXPECT_TRUE(bench->demod.GetRegister(0x00) & 0x80) << "asleep";
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &off, 3), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_MODULATION, &off, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, nullptr, 4), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_TS_OUTPUT, &off, 4), RES_NOT_SUPPORTED);

    // Power: standby does nothing; power-up with nothing tuned initialises;
    // after an analog tune it re-tunes it, the IF demodulator written again.
    bench->ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    EXPECT_TRUE(bench->serial.calls.empty());
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ANALOG), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), Transfers{kChannel4Pll});
    ASSERT_EQ(TuneAnalog(VsbFrontEndBench::kNtscHz), RES_OK);
    bench->ForgetTraffic();
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll),
              (Transfers{kChannel4Pll, kChannel4Pll, kPllAuxiliary, kChannel4Pll}));
    EXPECT_EQ(VsbFrontEndBench::Take(bench->ifDemod), (Transfers{kIfWord, kIfWord, kIfWord}));
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    // After a digital tune the ATSC request is tuned again.
    ASSERT_EQ(TuneDigital(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    platform::PlatformSleepMs(150);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC), Reading(1));
}

TEST_F(Type44Test, WithoutItsServicesItRefusesWhatNeedsThem) {
    bench = std::make_unique<VsbFrontEndBench>(44);
    CFrontEndType44 noBus(&bench->config, nullptr, &bench->gpio, &bench->os);
    TuneRequest request{};
    EXPECT_EQ(noBus.Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_NOT_INITIALIZED);
    EXPECT_EQ(noBus.Initialize(), RES_NOT_INITIALIZED);
    ULONG out = 0;
    EXPECT_EQ(noBus.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(noBus.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, nullptr), RES_NOT_INITIALIZED);
    // Without the delay object the GPIO steps fail: an analog switch-over gives 20.
    bench->os.failDelay = true;
    CFrontEndType44 noDelay(&bench->config, &bench->serial, &bench->gpio, &bench->os);
    request.Analog = {VsbFrontEndBench::kNtscHz, 1, sim::kVideoNtscM, 0};
    EXPECT_EQ(noDelay.Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_NO_RESOURCE);
    EXPECT_EQ(noDelay.CurrentStandard(), TYPE44_STANDARD_NONE);
}

} // namespace
} // namespace ocq::test
