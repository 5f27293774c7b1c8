// The DMB-TH/analog tuner-module front end (type 68) on the 550x-isdbt
// profile's bus: option bytes, the DMB-TH tune with its carrier-mode search,
// the parameter queries, analog tuning with AFC, the scan, status and power.
#include "driver/frontends/FrontEndType68.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/tests/IsdbBench.h"
#include "driver/frontends/tests/Type68Bench.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace ocq;
using test::AdapterCall;
using Board = sim::Board550xIsdbt;

// Gives a test a simulated board and builds a front end on it when asked. The helpers wrap Tune
// and the queries, so that a test states a frequency or a kind and gets the outcome back.
class Type68Test : public frame_test::PoolCheckedTest {
protected:
    // The front end goes first, so the base class's tear-down runs with the object and its delay
    // already freed.
    void TearDown() override {
        frontEnd.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    // The front end borrows the bench's members by pointer, so the bench must outlive its use. A
    // test that wants other option bytes passes its own bench; the overload without arguments
    // takes the fixture's.
    CFrontEndType68* Build(test::Type68Bench& bench) {
        frontEnd.reset(new CFrontEndType68(&bench.config, &bench.master, &bench.gpio, &bench.os,
                                           &bench.audio, &bench.video, &bench.registry));
        return frontEnd.get();
    }
    CFrontEndType68* Build() { return Build(b); }
    // The size is a parameter so that a test can hand over a request whose length does not fit the
    // standard.
    RESULT TuneDmbTh(ULONG frequency, ULONG size = TUNE_REQUEST_SIZE_OFDM) {
        TuneRequest request{};
        request.Ofdm.Frequency = frequency;
        return frontEnd->Tune(&request, size, TUNER_STANDARD_DMBTH);
    }
    // The frequency goes in and out: AFC may move the request, and the value left in it is copied
    // back whatever the result. A caller that reuses the variable thus asks for the followed
    // frequency.
    RESULT TuneAnalog(ULONG* frequency, ULONG videoStandard = KS_AnalogVideo_PAL_D) {
        TuneRequest request{};
        request.Analog = {*frequency, 0, videoStandard, 0};
        const RESULT result =
            frontEnd->Tune(&request, TUNE_REQUEST_SIZE_ANALOG, TUNER_STANDARD_ANALOG_TV);
        *frequency = request.Analog.Frequency;
        return result;
    }
    // The preset 0xDEADBEEF shows through when the call leaves its output alone, so a test that
    // expects it checks that nothing was written.
    ULONG Status(ULONG kind, ULONG standard, RESULT expected = RES_OK) {
        ULONG out = 0xDEADBEEF;
        EXPECT_EQ(frontEnd->GetStatus(kind, standard, &out), expected);
        return out;
    }
    ULONG Parameter(ULONG id, RESULT expected = RES_OK) {
        ULONG out = 0xDEADBEEF;
        EXPECT_EQ(frontEnd->GetParameter(id, &out, sizeof(out)), expected);
        return out;
    }

    // Declared before the front end so that it is destroyed after it; the front end keeps pointers
    // into the bench.
    test::Type68Bench b;
    std::unique_ptr<CFrontEndType68> frontEnd;
};

// The low nibble of byte 4 is mapped, not copied: 0x17 gives bandwidth 7, 0x21 gives 6 and 0x09
// gives 0. No options at all mean no standards, while a byte 0 of zero means 0x20 for analog TV
// plus 0x400 for DMB-TH.
TEST_F(Type68Test, OptionBytesGiveTheStandardsResetPinBandwidthAndBandPlan) {
    struct Case {
        std::vector<UCHAR> options;
        ULONG standards;
        UCHAR pin, bandwidth, plan;
    };
    // A missing byte 3 leaves the pin at 0; the fallback to 14 needs a byte that is present and
    // above 31, such as 40.
    const Case cases[] = {
        {{}, 0, 0, 0, 1},                              // no options at all
        {{0}, 0x420, 0, 0, 1},                         // DMB-TH and analog TV
        {{0x32, 0, 0, 40}, 0x32, 14, 0, 1},            // analog TV, FM, DVB-T; pin above 31
        {{0, 0, 0, 5, 0x17, 15}, 0x420, 5, 7, 1},
        {{0, 0, 0, 3, 0x21, 14}, 0x420, 3, 6, 0},      // any byte 5 but 15: plan 0
        {{0, 0, 0, 3, 0x09, 15}, 0x420, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        test::Type68Bench bench(c.options);
        Build(bench);
        EXPECT_EQ(frontEnd->Status(), RES_OK);
        EXPECT_EQ(frontEnd->GetSupportedStandards(), c.standards);
        EXPECT_EQ(frontEnd->ResetPin(), c.pin);
        EXPECT_EQ(frontEnd->Bandwidth(), c.bandwidth);
        EXPECT_EQ(frontEnd->BandPlan(), c.plan);
        // The bench ends with this pass, so the front end that points into it has to go first.
        frontEnd.reset();
    }
    // An option count of 255 means none.
    test::Type68Bench bench({0, 0, 0, 5});
    // Were the four bytes read, the pin would be 5 and the standards 0x420; both stay 0 instead.
    bench.config.OptionCount = 255;
    Build(bench);
    EXPECT_EQ(frontEnd->GetSupportedStandards(), 0u);
    EXPECT_EQ(frontEnd->ResetPin(), 0);
}

// The time difference covers the whole reset pulse, 120 ms, after which the line rests at level 1.
// The register set-up is left to later calls, hence no bus traffic yet.
TEST_F(Type68Test, ConstructionPulsesTheResetLineAndTouchesNoChip) {
    const uint64_t start = test::IsdbBench::NowMs();
    Build();
    EXPECT_EQ(test::IsdbBench::NowMs() - start, 120u);
    EXPECT_EQ(b.gpio.lastPin, Board::kModuleResetPin);
    EXPECT_EQ(b.gpio.lastLevel, 1);
    EXPECT_EQ(b.Traffic(), 0u);
    EXPECT_EQ(frontEnd->CurrentStandard(), TYPE68_STANDARD_NONE);
}

// Passes 0 to 6 leave out one pointer each; pass 7 supplies them all but makes the creation of the
// delay fail. The pin check relies on no complete front end being built earlier in this test,
// since a reset pulse would have recorded its pin.
TEST_F(Type68Test, WithoutAnyOfItsServicesItStaysEmptyAndAnswers17) {
    for (int missing = 0; missing < 8; ++missing) {
        SCOPED_TRACE(missing);
        // Set before the construction, because that is where the delay is created.
        b.os.failDelay = missing == 7;
        frontEnd.reset(new CFrontEndType68(
            missing == 0 ? nullptr : &b.config, missing == 1 ? nullptr : &b.master,
            missing == 2 ? nullptr : &b.gpio, missing == 3 ? nullptr : &b.os,
            missing == 4 ? nullptr : &b.audio, missing == 5 ? nullptr : &b.video,
            missing == 6 ? nullptr : &b.registry));
        EXPECT_EQ(frontEnd->Status(), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->GetSupportedStandards(), 0u);
        EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_NOT_INITIALIZED);
        ULONG out = 0;
        EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DMBTH, &out), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, &out, 4), RES_NOT_INITIALIZED);
        AnalogScanRequest scan{};
        EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &out), RES_NOT_INITIALIZED);
        EXPECT_EQ(b.Traffic(), 0u);
        EXPECT_EQ(b.gpio.lastPin, 0);
    }
}

// Follows one tune from the PLL write through the search to the status queries. F less the
// 36,130,000 Hz IF is the 474,000,000 Hz asked for.
TEST_F(Type68Test, ADmbThTuneProgramsThePllSearchesTheCarrierModesAndLocks) {
    Build();
    // The divider 3061 is 0x0BF5, the first two PLL bytes. The control byte becomes (0x8C & 0xBF)
    // | 0x38 = 0xBC, the high band leaves 100 in the low three bits of 0x4C, and the last byte is
    // plan 1's digital auxiliary value 0x50.
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    // F = 510,130,000 Hz: high band, C1 (C1 & 0xBF) | 0x38 in plan 1;
    // divider 510,130,000 / 166,700 + 1 = 3061.
    EXPECT_EQ(b.Pll().Transfers().Entries(),
              (std::vector<std::vector<uint8_t>>{{0x0B, 0xF5, 0xBC, 0x4C, 0x9C, 0x50}}));
    // Modes 0 to 3 tried in turn; the transmitter's mode 3 locks.
    EXPECT_EQ(b.DemodWritesTo(0x37), (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80}));
    // The last four writes carry the ModeBits 2, 2, 0, 0 of modes 0 to 3; the two zeros come
    // before the search.
    EXPECT_EQ(b.DemodWritesTo(0x04), (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x02, 0x00, 0x00}));
    EXPECT_EQ(frontEnd->DetectedMode(), Board::kDmbthDetectedMode);
    // The value read from register 0xA2 is written to 0x7D, so the demodulator ends up set to the
    // mode it detected.
    EXPECT_EQ(b.Demod().GetRegister(0x7D), Board::kDmbthDetectedMode);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_DMBTH);
    // Registers 0xC0 and up went to the second address.
    EXPECT_EQ(b.DemodWritesTo(0xC2).size(), 4u);

    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DMBTH), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT, TUNER_STANDARD_DMBTH), 1u);
    // Both percentages are scaled from readings out of 255 in integer arithmetic: 180 gives 70,
    // and 15 lowers the quality by 5 to 95.
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_DMBTH), 180u * 100 / 255);
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_DMBTH), 100u - 15 * 100 / 255);
    // A kind that DMB-TH does not answer is an error, while the query for ATSC, which this front
    // end does not receive, returns RES_OK. The output stays untouched in both cases.
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_DMBTH, RES_WRONG_STATE), 0xDEADBEEFu);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC), 0xDEADBEEFu);
}

// Modes 0 to 2 find no signal and get one try each. Mode 3 uses up 20 of the queued zeros per try,
// so its third try reads the simulated chip's own value and locks: 4 + 2 = 6 writes to 0x37. Bit 7
// of register 0x7C is set for the first retry and clear again for the second.
TEST_F(Type68Test, AFailedFrameSearchRetriesTheSameModeTwiceWithTheSearchBitFlipped) {
    Build();
    // Mode 3 finds the signal but not the frame twice (2 x 20 polls).
    b.Demod().QueueReads(0xA4, std::vector<uint8_t>(40, 0x00));
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    EXPECT_EQ(b.DemodWritesTo(0x37), (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80, 0x80, 0x80}));
    EXPECT_EQ(b.DemodWritesTo(0x7C), (std::vector<uint8_t>{0x07, 0x07, 0x87, 0x07}));
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DMBTH), 1u);
}

// Attempt n takes mode n mod 5, so ten attempts try each of the five modes twice. A missing lock
// is not an error of the tune; the caller learns of it from GetStatus.
TEST_F(Type68Test, NoLockAfterTenAttemptsStillAnswers0AndNothingIsLocked) {
    Build();
    b.Demod().SetNeverLocks(true);
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    EXPECT_EQ(b.DemodWritesTo(0x37).size(), 10u);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DMBTH), 0u);
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_DMBTH), 0u);
}

// A mode whose detected value the chip does not take (register 0x7D refused)
// is no success: the search goes on through all ten attempts, and the tune
// still answers 0 with nothing locked on the mode setting.
TEST_F(Type68Test, ARefusedModeSettingMovesTheSearchOnToTheNextAttempt) {
    Build();
    // The init table writes 0x7D too, so the refusal covers that write as well as the mode
    // setting. Refused writes do not appear in the recorded traffic, which is why the list is
    // expected to be empty.
    b.Demod().NakRegister(0x7D);
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    EXPECT_EQ(b.DemodWritesTo(0x37).size(), 10u);
    EXPECT_TRUE(b.DemodWritesTo(0x7D).empty());
    b.Demod().NakRegister(0x7D, false);
    b.ForgetTraffic();
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    EXPECT_EQ(b.DemodWritesTo(0x37).size(), 4u);
    // Calling back() on an empty list is undefined, hence the assertion. The last write is the one
    // compared because the init table puts 0x61 into 0x7D before the search sets the mode.
    ASSERT_FALSE(b.DemodWritesTo(0x7D).empty());
    EXPECT_EQ(b.DemodWritesTo(0x7D).back(), Board::kDmbthDetectedMode);
}

TEST_F(Type68Test, DmbThTunesOutsideThePlanOrWithAFailingPllAreRefused) {
    // Byte 5 is 0, which selects plan 0. With the 36,130,000 Hz IF added, 900,000,000 gives F =
    // 936,130,000, and 0 gives 36,130,000, below the plan's minimum of 48,250,000.
    test::Type68Bench plan0({0, 0, 0, 14, 8, 0});
    Build(plan0);
    EXPECT_EQ(TuneDmbTh(900000000), RES_NULL_ARG);   // F above 863.25 MHz in plan 0
    EXPECT_EQ(TuneDmbTh(0), RES_NULL_ARG);
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz, 40), RES_INVALID_ARG);
    EXPECT_TRUE(plan0.Pll().Transfers().Empty());
    // Plan 0 leaves C1 alone: 0x8C.
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    EXPECT_EQ(plan0.Pll().Programming()->control, 0x8C);
    // One refused address byte is enough to fail the PLL write, and the tune passes that failure
    // on, unlike a search that ends without a lock.
    plan0.board.TunerBus().InjectNak(Board::kModuleTunerAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(TuneDmbTh(Board::kDmbthHz), RES_NOT_INITIALIZED);
}

// A query does not answer from the last tune's result: it runs the search again, which takes four
// attempts on this signal, so five queries leave 20 writes to 0x37. The id, pointer and size are
// checked before that, which is why the refused calls cause no traffic.
TEST_F(Type68Test, ParameterQueriesRerunTheAcquisitionAndMapTheDetectedMode) {
    Build();
    ASSERT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    b.ForgetTraffic();
    // 0x0E: bits 2-4 = 3, minus 2 = 1 -> 2; bits 0-1 = 2 -> 3; mode register bits 0 -> 1.
    EXPECT_EQ(Parameter(FE_PARAM_MODULATION), 2u);
    EXPECT_EQ(b.DemodWritesTo(0x37), (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80}));
    EXPECT_EQ(Parameter(FE_PARAM_INNER_FEC_RATE), 3u);
    EXPECT_EQ(Parameter(FE_PARAM_OUTER_FEC_RATE), 3u);
    EXPECT_EQ(Parameter(FE_PARAM_GUARD_INTERVAL), 1u);
    EXPECT_EQ(Parameter(FE_PARAM_TRANSMISSION_MODE), 0u);
    EXPECT_EQ(b.DemodWritesTo(0x37).size(), 5u * 4);
    b.ForgetTraffic();
    EXPECT_EQ(Parameter(FE_PARAM_SPECTRAL_INVERSION, RES_NOT_SUPPORTED), 0xDEADBEEFu);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, nullptr, 4), RES_NULL_ARG);
    ULONG shortOut = 0;
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, &shortOut, 2), RES_INVALID_ARG);
    EXPECT_EQ(b.Traffic(), 0u);
    // Without a lock the query answers 19 from the acquisition.
    b.Demod().SetNeverLocks(true);
    Parameter(FE_PARAM_MODULATION, RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &shortOut, 4), RES_NOT_SUPPORTED);
    // The null pointer is checked before the id, so it outranks the refusal of the parameter.
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, nullptr, 4), RES_NULL_ARG);
}

// The first divider is (168,312,500 + 38,900,000) / 62,500 = 3315, less 2, so 3313; after the AFC
// step the sum is 207,275,000 and the divider 3314. F near 207 MHz lies in plan 1's mid band,
// which leaves 010 in the low three bits of 0x52, and the analog auxiliary byte is 0x60.
TEST_F(Type68Test, AnAnalogTuneMutesBlanksAndFollowsTheAfcIntoTheCallersRequest) {
    Build();
    // The probe supplies the number of PLL transfers at the moment of an adapter call, which
    // becomes the call's fourth value. 0 at mute and blank means before any PLL write; 2 at their
    // release means after both passes. It must be installed before the tune.
    b.video.probe = [this] { return b.Pll().Transfers().Size(); };
    b.audio.probe = b.video.probe;
    // One AFC step below: +1 moves the request by 62.5 kHz, then centred.
    ULONG frequency = 168312500;
    EXPECT_EQ(TuneAnalog(&frequency), RES_OK);
    EXPECT_EQ(frequency, 168375000u);
    EXPECT_EQ(b.Pll().Programmings().Entries(),
              (std::vector<sim::PllProgramming>{{3313, 0x8E, 0x52, 0x9E, 0x60},
                                                {3314, 0x8E, 0x52, 0x9E, 0x60}}));
    // After the leading 0x00 come bytes B, C and E of the PAL-D row.
    EXPECT_EQ(b.IfDemod().Transfers().Entries()[0], (std::vector<uint8_t>{0x00, 0x16, 0x70, 0x4B}));
    EXPECT_EQ(b.audio.calls, (std::vector<AdapterCall>{{"SetMute", 1, 64, 0}, {"SetMute", 0, 64, 2}}));
    EXPECT_EQ(b.video.calls, (std::vector<AdapterCall>{{"SetBlank", 1, 64, 0}, {"SetBlank", 0, 64, 2}}));
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);

    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ANALOG_TV), 1u);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), 1u);
    EXPECT_EQ(Status(FE_STATUS_AFC, TUNER_STANDARD_ANALOG_TV), 0u);
    EXPECT_EQ(Status(FE_STATUS_ANALOG_SIGNAL, TUNER_STANDARD_ANALOG_TV), 2u);
    // The status reports the frequency AFC arrived at, not the 168,312,500 first asked for.
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), 168375000u);
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_ANALOG_TV, RES_WRONG_STATE), 0xDEADBEEFu);

    // The frequency it stands on again: nothing at all.
    b.ForgetTraffic();
    EXPECT_EQ(TuneAnalog(&frequency), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);
    EXPECT_TRUE(b.audio.calls.empty());
}

// The module stands on a station only as long as nothing else moved it: a
// DMB-TH tune in between (the module's reset and the digital PLL word) or
// another video standard at the same frequency tunes again.
TEST_F(Type68Test, TheSameAnalogFrequencyIsTunedAgainAfterDmbThOrForAnotherStandard) {
    Build();
    // The station is centred at this frequency, so AFC leaves it alone and the later calls ask for
    // exactly the same value.
    ULONG frequency = 168375000;
    ASSERT_EQ(TuneAnalog(&frequency), RES_OK);
    ASSERT_EQ(frequency, 168375000u);
    ASSERT_EQ(TuneDmbTh(474000000), RES_OK);

    b.ForgetTraffic();
    ASSERT_EQ(TuneAnalog(&frequency), RES_OK);
    ASSERT_FALSE(b.Pll().Programmings().Entries().empty()) << "the PLL still held the DMB-TH word";
    // 207,275,000 / 62,500 truncates to 3316, less 2 gives 3314. The DMB-TH tune in between had
    // programmed the PLL for the 36.13 MHz IF and 166.7 kHz steps.
    EXPECT_EQ(b.Pll().Programmings().Entries()[0].divider, (168375000u + 38900000u) / 62500 - 2);
    ASSERT_FALSE(b.IfDemod().Transfers().Entries().empty());
    EXPECT_EQ(b.IfDemod().Transfers().Entries()[0], (std::vector<uint8_t>{0x00, 0x16, 0x70, 0x4B}));
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), 1u);

    b.ForgetTraffic();
    // The frequency is unchanged here, so the new IF bytes show that the video standard is part of
    // what decides whether a tune can be skipped.
    ASSERT_EQ(TuneAnalog(&frequency, KS_AnalogVideo_SECAM_L), RES_OK);
    ASSERT_FALSE(b.IfDemod().Transfers().Entries().empty()) << "the IF demodulator kept PAL-D";
    EXPECT_EQ(b.IfDemod().Transfers().Entries()[0], (std::vector<uint8_t>{0x00, 0x06, 0x4E, 0x4B}));

    // The same frequency and standard once more: nothing at all.
    b.ForgetTraffic();
    ASSERT_EQ(TuneAnalog(&frequency, KS_AnalogVideo_SECAM_L), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);
}

// No probe is installed, so the fourth value of the adapter calls stays 0 and tells nothing about
// order here. Without a vision carrier there is no AFC to follow: the PLL is programmed once and
// the frequency comes back as it went in.
TEST_F(Type68Test, AnUnlockedAnalogTuneMakesOnePassAndAFailedPllReleasesBlankAndMute) {
    Build();
    ULONG frequency = 500000000;
    EXPECT_EQ(TuneAnalog(&frequency), RES_OK);
    EXPECT_EQ(frequency, 500000000u);
    EXPECT_EQ(b.Pll().Programmings().Size(), 1u);
    EXPECT_EQ(b.video.calls.back(), (AdapterCall{"SetBlank", 0, 64, 0}));
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), 500000000u);

    b.ForgetTraffic();
    b.board.TunerBus().InjectNak(Board::kModuleTunerAddress, sim::I2cNakPhase::Address, 1);
    // Moves off the 500 MHz the front end stands on; the same frequency and standard would be
    // skipped and never reach the refused PLL write.
    frequency = 168250000;
    EXPECT_EQ(TuneAnalog(&frequency), RES_NOT_INITIALIZED);
    // The error path has to release mute and blank too, or sound and picture would stay off after
    // a failed tune.
    EXPECT_EQ(b.audio.calls, (std::vector<AdapterCall>{{"SetMute", 1, 64, 0}, {"SetMute", 0, 64, 0}}));
    EXPECT_EQ(b.video.calls, (std::vector<AdapterCall>{{"SetBlank", 1, 64, 0}, {"SetBlank", 0, 64, 0}}));

    // SECAM-L1 tunes on the 33.95 MHz IF with its own IF bytes.
    b.ForgetTraffic();
    EXPECT_EQ(TuneAnalog(&frequency, KS_AnalogVideo_SECAM_L1), RES_OK);
    // 202,200,000 / 62,500 truncates to 3235, less 2 gives 3233; with the usual 38.9 MHz IF it
    // would be 3312.
    EXPECT_EQ(b.Pll().Programmings().Entries()[0].divider, (168250000u + 33950000u) / 62500 - 2);
    EXPECT_EQ(b.IfDemod().Transfers().Entries()[0], (std::vector<uint8_t>{0x00, 0x86, 0x4E, 0x53}));
}

// Fields 1 to 3 are one step up, 4 to 7 two up, 8 to 11 two down and 12 to 14 one down; 0 and 15
// both count as centred. One step is 62.5 kHz.
TEST_F(Type68Test, TheAfcFieldMapsToSteps) {
    const LONG steps[16] = {0, 1, 1, 1, 2, 2, 2, 2, -2, -2, -2, -2, -1, -1, -1, 0};
    // The plus promotes the UCHAR to int, so that a failure prints a number and not a character.
    for (UCHAR field = 0; field < 16; ++field) EXPECT_EQ(CFrontEndType68::AfcStep(field), steps[field]) << +field;
}

TEST_F(Type68Test, TheScanStepsUpToTheFirstStationAndChecksItsRecord) {
    Build();
    ULONG stop = 0;
    AnalogScanRequest scan{160000000, 180000000, 0, KS_AnalogVideo_PAL_D, 0};
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 16, TUNER_STANDARD_ANALOG_TV, &stop), RES_INVALID_ARG);
    // The new front end had no current standard, so this shows that analog TV is recorded before
    // the record's size is checked, even when the call is then refused.
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, nullptr), RES_NOT_INITIALIZED);
    // A scan request for DMB-TH is answered RES_OK without doing anything, as the traffic check
    // after it confirms.
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_DMBTH, &stop), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);
    stop = 1;
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop), RES_OK);
    EXPECT_TRUE(b.Pll().Transfers().Empty());   // a set stop word tunes nothing

    stop = 0;
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop), RES_OK);
    const ULONG found = Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV);
    // The scan advances in 1 MHz steps and AFC then corrects in 62.5 kHz steps, so it may come to
    // rest beside the station; 250 kHz allows four AFC steps.
    EXPECT_NEAR((double)found, (double)Board::kPalDHz, 250000.0);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), 1u);

    // Standing on that station, a search that starts within 1 MHz above it
    // skips 8 MHz on, past the end: the end itself is tuned and checked.
    ULONG frequency = 168312500;
    ASSERT_EQ(TuneAnalog(&frequency), RES_OK);
    b.ForgetTraffic();
    // The start lies 625 kHz above the station at 168,375,000, inside the 1 MHz limit, and 8 MHz
    // further on is well past 170,000,000.
    AnalogScanRequest next{169000000, 170000000, 0, KS_AnalogVideo_PAL_D, 0};
    EXPECT_EQ(frontEnd->ScanAnalog(&next, 20, TUNER_STANDARD_ANALOG_TV, &stop), RES_OK);
    EXPECT_FALSE(b.Pll().Transfers().Empty());
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), 0u);
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), 170000000u);

    // A start and end that are equal tune that one frequency.
    AnalogScanRequest one{200000000, 200000000, 0, KS_AnalogVideo_PAL_D, 0};
    EXPECT_EQ(frontEnd->ScanAnalog(&one, 20, TUNER_STANDARD_ANALOG_TV, &stop), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), 200000000u);
}

// Standby answers RES_NOT_SUPPORTED but still marks the front end as unpowered, which is what lets
// the next power-on do its work. A power-on while already powered touches nothing.
TEST_F(Type68Test, PowerOnReinitialisesAndRetunesWhatTheNamedPartHadTuned) {
    Build();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);   // nothing tuned
    EXPECT_TRUE(frontEnd->Powered());
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);

    ASSERT_EQ(TuneDmbTh(Board::kDmbthHz), RES_OK);
    frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_DIGITAL);
    // Powering the analog part while DMB-TH is the tuned standard is refused, yet the front end
    // counts as powered afterwards. Another standby is therefore needed before the digital
    // power-on can retune.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ANALOG), RES_NOT_SUPPORTED);
    EXPECT_TRUE(frontEnd->Powered());
    frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_DIGITAL);
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_DIGITAL), RES_OK);
    // The single PLL transfer is the stored DMB-TH request being tuned again, without a new
    // request from the caller.
    EXPECT_EQ(b.Pll().Transfers().Size(), 1u);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DMBTH), 1u);

    // The analog re-tune forgets the frequency it stood on, so it tunes again.
    ULONG frequency = 168312500;
    ASSERT_EQ(TuneAnalog(&frequency), RES_OK);
    frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ANALOG);
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(b.Pll().Transfers().Empty());
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
}

// A failed retune must leave the front end unpowered, or the second power-on would return at once
// without tuning. The current standard has to survive the failure as well, because it tells the
// next try what to retune.
TEST_F(Type68Test, APowerOnWhoseRetuneFailsIsTriedAgainByTheNext) {
    Build();
    ULONG frequency = 168375000;
    ASSERT_EQ(TuneAnalog(&frequency), RES_OK);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_NOT_SUPPORTED);
    // The refusal is injected once, so it hits the first power-on and the second finds the tuner
    // answering again.
    b.board.TunerBus().InjectNak(Board::kModuleTunerAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(b.Pll().Programmings().Entries().empty()) << "the failed power-on had counted as done";
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV), 1u);
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), 168375000u);
}

// Sizes are in bytes: DMB-TH takes one ULONG, analog TV seven. A larger size is refused as well,
// so the full 32 bytes of the array fail where 28 succeed.
TEST_F(Type68Test, CapabilitiesOfDmbThAndAnalogTv) {
    Build();
    ULONG record[8] = {};
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DMBTH, 4, nullptr), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DMBTH, 3, record), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DMBTH, 4, record), RES_OK);
    EXPECT_EQ(record[0], 15u);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, record), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, record), RES_OK);
    // The first two values equal the limits of plan 0 although this bench selects plan 1, so the
    // reported range does not follow the board's plan.
    EXPECT_EQ((std::vector<ULONG>(record, record + 7)),
              (std::vector<ULONG>{48250000, 863250000, 62500, 150, 0xC0170, 20, 4}));
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 28, record), RES_OK);
    ULONG current = 0;
    EXPECT_EQ(frontEnd->GetCurrentStandard(&current), RES_NOT_SUPPORTED);
    // The class does not override this call or the antenna power call after it, so both answers
    // come from the base class.
    EXPECT_EQ(frontEnd->ResetTuningState(TUNER_STANDARD_ANALOG_TV), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_DMBTH), RES_OK);
}

TEST_F(Type68Test, TheFactoryBuildsItFromTheConfiguration) {
    CFrontEndFactory factory;
    // The caller owns what the factory returns. The last argument may be null because this front
    // end does not need that service.
    std::unique_ptr<CFrontEnd> built(factory.CreateFromTunerConfig(
        &b.config, &b.master, &b.gpio, &b.os, &b.audio, &b.video, &b.registry, nullptr));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->GetSupportedStandards(), (ULONG)(TUNER_STANDARD_ANALOG_TV | TUNER_STANDARD_DMBTH));
}

} // namespace
