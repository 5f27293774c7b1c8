// The revision-A RQT6021 driver on the chip model: construction by chip id,
// register transfers and the gate, the standards' tunes with their
// demodulator traffic, the re-initialisation and RF calibration of a chip
// that lost its set-up, the analog search, settings and power.
#include "driver/tuners/tests/Rqt6021Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace ocq::test {
namespace {

constexpr ULONG kMhz = 1000000;

// The helpers build requests the way the driver takes them, as a record with its size in bytes: 8
// for ATSC, 16 for analog TV and 44 for OFDM. Tests that run a table of cases make a new bench for
// each case, so that traffic logs, remembered tunes and calibration do not carry over from one
// case to the next.
class Rqt6021ATest : public frame_test::PoolCheckedTest {
protected:
    // The modulation defaults to 23, the value the channel-centre test looks for when it reaches
    // the demodulator as FE_PARAM_MODULATION.
    TuneRequest Atsc(ULONG frequency, ULONG modulation = 23) {
        TuneRequest request{};
        request.Atsc = {frequency, modulation};
        return request;
    }
    // The video standard is a bit mask with one bit set, for example 0x10 for PAL-B and 0x40 for
    // PAL-G.
    TuneRequest Analog(ULONG frequency, ULONG videoStandard) {
        TuneRequest request{};
        request.Analog = {frequency, 1, videoStandard, 0};
        return request;
    }
    TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
        TuneRequest request{};
        // Eleven words are the 44 bytes passed with the OFDM tunes. The fill comes before the two
        // assignments, so a test states just the fields it cares about and the rest count as
        // unset.
        for (ULONG i = 0; i < 11; ++i) request.Words[i] = FE_VALUE_NOT_SET;
        request.Ofdm.Frequency = frequency;
        request.Ofdm.Bandwidth = bandwidth;
        return request;
    }

    Rqt6021Bench b;
};

// The top bit of the id does not count: 0x84 AND 0x7F is 4 and passes like 0x04, while 0x83 gives
// 3 and is left to the earlier revision's driver. The last two cases keep a good id and take away
// one service, first the registry and then the delay object.
TEST_F(Rqt6021ATest, ConstructionFollowsTheChipIdAndTheServices) {
    struct Case {
        uint8_t id;
        bool registry;
        bool delay;
        bool constructed;
    } cases[] = {
        {0x84, true, true, true},  {0x04, true, true, true},   {0x83, true, true, false},
        {0x03, true, true, false}, {0x84, false, true, false}, {0x84, true, false, false},
    };
    for (const Case& c : cases) {
        sim::Rqt6021TunerChip::Config chip = sim::Rqt6021TunerChip::RevisionA();
        chip.id = c.id;
        Rqt6021Bench bench(chip);
        // This has to be set ahead of the constructor, because the delay object is made there.
        bench.os.failDelay = !c.delay;
        // Declared after the bench and so destroyed before it, while the bus and the services it
        // was given still exist.
        CRqt6021A tuner(&bench.config, &bench.tunerConfig, &bench.master, &bench.gpio,
                        &bench.audio, &bench.video, &bench.os, c.registry ? &bench.registry : nullptr);
        // The cast makes the stream print a number; a uint8_t would come out as a character.
        EXPECT_EQ(c.constructed, tuner.Constructed()) << std::hex << (int)c.id;
        // Construction reads the id and writes nothing.
        EXPECT_EQ(0u, bench.chip.Transfers().Size());
    }
}

// Eight registers from 0x20 would end at 0x27, one past 0x26, which the second half of the test
// shows to be the last register still accepted. The refusal covers the whole range, not just the
// part that does not fit.
TEST_F(Rqt6021ATest, RegisterRangesLeavingTheChipAreRefusedWithoutTraffic) {
    auto tuner = b.MakeTuner();
    ASSERT_TRUE(tuner->Constructed());
    EXPECT_EQ(RES_INVALID_ARG, tuner->WriteRegisters(0x20, 8));
    EXPECT_EQ(0u, b.chip.Transfers().Size());
    // No write on the bus master shows that the range is checked before the bus is used, not
    // refused by the chip.
    EXPECT_EQ(0, b.master.writes);
    // SetRegister changes the driver's copy and sends nothing; WriteRegisters then sends that
    // copy. The log therefore holds one message, the register number followed by its value.
    tuner->SetRegister(0x26, 0x5A);
    EXPECT_EQ(RES_OK, tuner->WriteRegisters(0x26, 1));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x26, 0x5A}}), b.chip.Transfers().Entries());
}

TEST_F(Rqt6021ATest, EveryTransferGoesThroughTheGateOfTheTunerRecord) {
    b.tunerConfig.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    auto tuner = b.MakeTuner();
    ASSERT_TRUE(tuner->Constructed());
    // Construction has already read the chip id, so the gate log is emptied to hold just the write
    // that follows.
    b.digital.gateCalls.clear();
    EXPECT_EQ(RES_OK, tuner->WriteRegisters(0x01, 1));
    // One write opens the gate once and closes it once, in that order.
    EXPECT_EQ((std::vector<FakeDigitalDemod::GateCall>{{true, 400}, {false, 400}}),
              b.digital.gateCalls);
    // A gate that does not open stops the transfer.
    b.digital.gateResult = RES_BUS_FAILURE;
    EXPECT_EQ(RES_BUS_FAILURE, tuner->WriteRegisters(0x01, 1));
    // The one transfer is that of the earlier successful write; the refused one never reached the
    // chip.
    EXPECT_EQ(1u, b.chip.Transfers().Size());
}

// A divider sent twice in one tune, or split over two messages, would make the synthesiser run
// through a frequency nobody asked for, so the test counts the messages that carry it.
TEST_F(Rqt6021ATest, ATuneSendsTheMainDividerOnce) {
    auto tuner = b.MakeInitializedTuner();
    for (ULONG frequency : {63000000u, 300000000u, 860000000u}) {
        b.ForgetTraffic();
        ASSERT_EQ(RES_OK, tuner->SetRfFrequency(frequency));
        ULONG messages = 0;
        // A message is the first register followed by values, so it covers t[0] to t[0] + size -
        // 2. The condition picks those that cover the divider in full: five bytes starting at 0x0C
        // reach 0x0F, and 0x0C + 5 - 1 = 0x10 lies above N0.
        for (const auto& t : b.chip.Transfers().Entries())
            if (t.size() > 1 && t[0] <= RQT6021_REG_MAIN_PLL_N2 && t[0] + t.size() - 1 > RQT6021_REG_MAIN_PLL_N0)
                ++messages;
        EXPECT_EQ(1u, messages) << frequency;
        // An oscillator without output has no value and is compared as 0, so it fails the check
        // here instead of throwing.
        EXPECT_EQ(frequency + tuner->IfFrequency(), b.chip.LocalOscillatorHz().value_or(0)) << frequency;
    }
}

TEST_F(Rqt6021ATest, AnAtscRequestTunesTheCentreOfItsChannel) {
    b.digital.answers[FE_PARAM_IF] = 0;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Atsc(60000000);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));

    // Channel 3 at 63 MHz, IF 4 MHz: the oscillator at 67 MHz, N = 0x754000.
    EXPECT_EQ(0xC6, b.Chip(0x0C));
    EXPECT_EQ(0x75, b.Chip(0x0D));
    EXPECT_EQ(0x40, b.Chip(0x0E));
    EXPECT_EQ(0x00, b.Chip(0x0F));
    // 0x754000 is 7,684,096, which is 67 times 114,688. A whole number of MHz thus falls on a
    // whole divider step here, and the frequency can be compared exactly.
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
    EXPECT_EQ(63000000u, b.chip.TunedFrequencyHz());
    EXPECT_EQ((std::vector<ULONG>{23}), b.digital.Values(FE_PARAM_MODULATION));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, tuner->RememberedStandard());
    // The busy mark must be gone when the tune returns.
    EXPECT_FALSE(tuner->Busy());

    // No channel lies within 4 MHz above 57,000,001 Hz: nothing changes.
    TuneRequest off = Atsc(57000001);
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&off, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, tuner->RememberedStandard());
    // The remembered request keeps the 60 MHz that was asked for, not the 63 MHz channel centre it
    // was tuned to, so that a later re-tune goes through the same channel search.
    EXPECT_EQ(60000000u, tuner->RememberedAtscRequest().Frequency);
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
}

TEST_F(Rqt6021ATest, RequestsOfTheWrongSizeOrStandardAreRefused) {
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Atsc(60000000);
    // This revision wants the exact size, so a record one byte too long is refused just like a
    // short one.
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 9, TUNER_STANDARD_ATSC));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_NULL_ARG, tuner->Tune(nullptr, 8, TUNER_STANDARD_ATSC));
    // None of the refused calls may leave a standard behind, since a wake would otherwise re-tune
    // it.
    EXPECT_EQ(RQT6021_STANDARD_NONE, tuner->RememberedStandard());
}

TEST_F(Rqt6021ATest, PalSystemsFollowTheBandAndTheTuneReleasesPictureAndSound) {
    // The frequency and the requested standard go in; the rest is expected back. The standard
    // actually tuned can differ from the requested one, and the code, IF, NCO word and bandwidth
    // belong to the tuned one.
    struct Case {
        ULONG frequency;
        ULONG requested;
        ULONG tuned;
        ULONG code;
        ULONG ifHz;
        ULONG nco;
        UCHAR bandwidth;
    } cases[] = {
        {300 * kMhz, 0x40, 0x10, 5, 6400000, 0x86A315, 7},      // PAL-G in VHF is PAL-B
        {500 * kMhz, 0x10, 0x40, 6, 6750000, 0x800000, 8},      // PAL-B in UHF is PAL-G
        {300 * kMhz, 0x4000, 0x4000, 5, 6400000, 0x86A315, 7},  // SECAM-G: the PAL-B settings
        {300 * kMhz, 0x800, 0x800, 5, 6400000, 0x86A315, 7},    // PAL-60 too
        {300 * kMhz, 0x1, 0x1, 4, 5400000, 0x99999A, 6},
        {300 * kMhz, 0x100000, 0x100000, 4, 5400000, 0x99999A, 6},
        {300 * kMhz, 0x20, 0x20, 8, 6850000, 0x7E1A8C, 7},
        {300 * kMhz, 0x8000, 0x8000, 6, 6750000, 0x800000, 8},
        {300 * kMhz, 0x100, 0x100, 7, 7250000, 0x7684BE, 8},
        {300 * kMhz, 0x40000, 0x40000, 9, 6750000, 0x800000, 7},   // SECAM-L
        {300 * kMhz, 0x80000, 0x80000, 10, 1250000, 0x17B426, 8},  // SECAM-L1
    };
    for (const Case& c : cases) {
        Rqt6021Bench bench;
        auto tuner = bench.MakeInitializedTuner();
        // Initialisation causes traffic of its own, which would otherwise mix with the calls
        // checked below.
        bench.ForgetTraffic();
        TuneRequest request = Analog(c.frequency, c.requested);
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV)) << std::hex << c.requested;
        // The driver writes the standard it settled on into the caller's request, so PAL-G asked
        // for at 300 MHz comes back as PAL-B.
        EXPECT_EQ(c.tuned, request.Analog.VideoStandard);
        EXPECT_EQ(c.code, tuner->StandardCode()) << std::hex << c.requested;
        EXPECT_EQ(c.ifHz, tuner->IfFrequency()) << std::hex << c.requested;
        EXPECT_EQ(std::vector<ULONG>{c.nco}, bench.analog.ncoWords) << std::hex << c.requested;
        EXPECT_EQ(std::vector<UCHAR>{c.bandwidth}, bench.analog.bandwidths);
        ASSERT_TRUE(bench.chip.LocalOscillatorHz());
        // The oscillator lies above the picture by the IF, and the tolerance of 1 kHz allows for
        // the divider's whole steps.
        EXPECT_NEAR(c.frequency + c.ifHz, *bench.chip.LocalOscillatorHz(), 1000) << std::hex << c.requested;
        EXPECT_EQ(c.tuned, tuner->RememberedAnalogRequest().VideoStandard);
        // The picture and the sound are released after the tune.
        EXPECT_EQ((std::vector<AdapterCall>{{"SetMute", 1, 64, 0}, {"SetMute", 0, 64, 0}}),
                  bench.audio.calls);
        EXPECT_EQ((std::vector<AdapterCall>{{"SetBlank", 1, 64, 0}, {"SetBlank", 0, 64, 0}}),
                  bench.video.calls);
        // No lock: the gain search steps down 4, then 1, and gives up.
        EXPECT_EQ((std::vector<UCHAR>{4, 1}), bench.analog.gainSteps);
    }
}

TEST_F(Rqt6021ATest, ALockedSettledPictureEndsTheGainSearchAtOnce) {
    // With a lock and this AGC level the first look is already good enough, so no gain step is
    // sent. The PAL test above, without a lock, sees the steps 4 and 1.
    b.analog.locked = 1;
    b.analog.agcLevel = 40;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Analog(175250000, 0x1);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_TRUE(b.analog.gainSteps.empty());
    // A failing AGC read ends the tune with its status, picture and sound released.
    b.analog.agcResult = RES_BUS_FAILURE;
    // The first tune also ended with a release, so the log is emptied; the last entry then has to
    // come from the failing tune.
    b.audio.calls.clear();
    EXPECT_EQ(RES_BUS_FAILURE, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(0u, b.audio.calls.back().on);
}

// The same request is tuned twice, before and after the loss of power. The first tune shows that a
// chip with its set-up is left uncalibrated, the second that start-up, calibration and the tune
// itself all happen inside one call.
TEST_F(Rqt6021ATest, AChipThatLostItsSetUpIsReinitialisedAndCalibratedByTheNextTune) {
    b.digital.answers[FE_PARAM_IF] = 0;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Atsc(60000000);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(0u, b.chip.Measurements()) << "a chip with its set-up is not calibrated";
    EXPECT_EQ(0u, tuner->CalibrationBands()[0].Point[0]);

    b.chip.InjectPowerLoss();
    EXPECT_FALSE(b.chip.LocalOscillatorHz());
    // The count starts after the first tune, so that the difference belongs to the second one
    // alone.
    const int readsBefore = b.Reads();
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));

    EXPECT_TRUE(b.chip.SetupPresent());
    // Every point was searched (level reads) and measured.
    EXPECT_EQ(12u, b.chip.Measurements());
    // More than 24 reads means more than two for each of the 12 measurements, so the points were
    // searched and not just measured.
    EXPECT_GT(b.Reads() - readsBefore, 24);
    const Rqt6021CalBandRow* bands = tuner->CalibrationBands();
    EXPECT_EQ(46400000u, bands[0].Point[0]) << "the point lies 400 kHz above its nominal place";
    EXPECT_EQ(2, bands[0].OffsetAtPoint1);
    EXPECT_EQ(2, bands[5].OffsetAtPoint1);
    // The offsets at the two points of band 5 are 2 and 3, so a line through them cannot be level;
    // the slope checked next must therefore not be zero.
    EXPECT_EQ(3, bands[5].OffsetAtPoint2);
    EXPECT_NE(0, bands[5].SlopeBelow);
    // The temperature at calibration is kept, because later tunes correct the tracking value by
    // the difference from it.
    EXPECT_EQ(64, tuner->CalibrationTemperature());
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
}

TEST_F(Rqt6021ATest, TheTrackingValueIsCorrectedForTheTemperature) {
    // The temperature has to be in place before the tune, which reads the sensor while it works
    // out the tracking value.
    b.chip.SetTemperature(100);
    auto tuner = b.MakeInitializedTuner();
    ASSERT_EQ(RES_OK, tuner->SetRfFrequency(474 * kMhz));
    // Not calibrated yet (calibration temperature 0): the whole reading
    // counts. 100 degrees is beyond the low range (code 8): the driver
    // reads again in the high range, where it is code 6, 100 degrees.
    const LONG expected = Rqt6021_Row(RQT6021_RFCAL_TABLE, 474 * kMhz).Value +
                          100 * Rqt6021_Row(RQT6021_TEMP_COEF_TABLE, 474 * kMhz).Coefficient / 1000;
    // The coefficient counts in thousandths per degree, so at 100 degrees the correction is a
    // tenth of it, with the fraction dropped.
    EXPECT_EQ(expected, b.Chip(0x1D));
    // The mask leaves bits 0 to 5. 0x26 has bit 5 set for the high range and 6 in the low four
    // bits, while bit 4, which runs the sensor, is clear.
    EXPECT_EQ(0x26, b.Chip(0x01) & 0x3F) << "high range, code 6, the sensor off again";
}

TEST_F(Rqt6021ATest, ALockedScanRoundsTheAfcOffsetToTheGrid) {
    b.analog.locked = 1;
    b.analog.afcOffsetKhz = 100;
    auto tuner = b.MakeInitializedTuner();
    // Five words, the 20 bytes given as the size: the start, the end, and the standard 0x1 in
    // fourth place.
    AnalogScanRequest scan{61250000, 100000000, 1, 0x1, 0};
    ULONG stop = 0;
    ASSERT_EQ(RES_OK, tuner->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    ULONG frequency = 0;
    EXPECT_EQ(RES_OK, tuner->GetAnalogStatus(FE_STATUS_FREQUENCY, &frequency));
    // The 61,475,000 is the 61,250,000 tuned plus the 100 kHz offset plus 125 kHz, half a grid
    // step. Adding the half step first makes the rounding down give the nearest grid point.
    EXPECT_EQ(61250000u, frequency);   // 61,475,000 rounded down to 250 kHz
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, tuner->RememberedStandard());
}

TEST_F(Rqt6021ATest, AScanWithoutAStationEndsAtTheLastFrequencyTried) {
    auto tuner = b.MakeInitializedTuner();
    // The search goes up by 1 MHz: 100, 101 and 102 MHz are tried, and 103 MHz would pass the end
    // at 102.5 MHz. That gives the three tunes counted below and 102 MHz as the last frequency.
    AnalogScanRequest scan{100 * kMhz, 102500000, 1, 0x1, 0};
    ULONG stop = 0;
    // Finding no station is no error, so the call still succeeds.
    ASSERT_EQ(RES_OK, tuner->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ(102 * kMhz, tuner->ScanFrequency());
    EXPECT_EQ(3u, b.analog.Count("SetVideoStandard"));
    // A stop word ends the search before its next tune.
    stop = 1;
    b.analog.calls.clear();
    EXPECT_EQ(RES_OK, tuner->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ(0u, b.analog.Count("SetVideoStandard"));
    EXPECT_EQ(RES_INVALID_ARG, tuner->ScanAnalog(&scan, 16, TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->ScanAnalog(&scan, 20, TUNER_STANDARD_FM, &stop));
}

TEST_F(Rqt6021ATest, DvbtTunesSetTheDemodulatorAndChooseTheIfByItsBandwidth) {
    // The request asks for 8 MHz in all cases, so a different IF comes from the demodulator's own
    // bandwidth or, when it gives none, from the frequency: 4 MHz at 474 MHz and 3.5 MHz at 300
    // MHz.
    struct Case {
        ULONG frequency;
        ULONG demodBandwidth;   // 0: not answered
        ULONG ifHz;
    } cases[] = {
        {474 * kMhz, 8, 4000000}, {474 * kMhz, 6, 3300000}, {474 * kMhz, 0, 4000000},
        {300 * kMhz, 0, 3500000},
    };
    for (const Case& c : cases) {
        Rqt6021Bench bench;
        // Without an entry the fake demodulator does not answer, which is a different case from
        // answering with 0.
        if (c.demodBandwidth) bench.digital.answers[FE_PARAM_BANDWIDTH] = c.demodBandwidth;
        auto tuner = bench.MakeInitializedTuner();
        TuneRequest request = Ofdm(c.frequency, 8);
        request.Ofdm.Modulation = 3;
        // The modulation and the outer rate are set and this rate is not, so the tune has
        // something to unset in the other two fields.
        request.Ofdm.InnerFecRate = FE_VALUE_NOT_SET;
        request.Ofdm.OuterFecRate = 2;
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
        EXPECT_EQ(c.ifHz, tuner->IfFrequency()) << c.frequency << " " << c.demodBandwidth;
        // The demodulator is told the chosen IF exactly once, and it must match the one the tuner
        // uses.
        EXPECT_EQ(std::vector<ULONG>{c.ifHz}, bench.digital.Values(FE_PARAM_IF));
        // One unset code rate unsets the modulation and both rates.
        EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.Modulation);
        EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.OuterFecRate);
        EXPECT_EQ(std::vector<ULONG>{FE_VALUE_NOT_SET}, bench.digital.Values(FE_PARAM_MODULATION));
        // The divider truncates to whole steps of the synthesiser.
        ASSERT_TRUE(bench.chip.LocalOscillatorHz());
        EXPECT_NEAR(c.frequency + c.ifHz, *bench.chip.LocalOscillatorHz(), 1000);
    }
}

// A wake re-initialises the chip without calibrating it: the calibration
// stays, and so must the temperature it was made at, or every tune after the
// wake corrects the tracking value by the whole temperature.
TEST_F(Rqt6021ATest, AWakeKeepsTheTemperatureOfTheCalibrationItKeeps) {
    b.digital.answers[FE_PARAM_IF] = 0;
    auto tuner = b.MakeInitializedTuner();
    // Without a lost set-up the tune would not calibrate, and there would be no calibration
    // temperature for the wake to keep.
    b.chip.InjectPowerLoss();
    TuneRequest request = Atsc(800000000);   // channel 69, 803 MHz
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    ASSERT_EQ(12u, b.chip.Measurements());
    // The tracking value right after calibration is the reference: the temperature has not changed
    // since, so its correction is zero.
    const uint8_t calibrated = b.Chip(0x1D);
    EXPECT_EQ(64, tuner->CalibrationTemperature());

    ASSERT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_ALL));
    ASSERT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));   // re-tunes ATSC
    EXPECT_EQ(12u, b.chip.Measurements()) << "the wake does not calibrate";
    EXPECT_EQ(64, tuner->CalibrationTemperature());
    EXPECT_EQ(calibrated, b.Chip(0x1D)) << "the same tune at the same temperature";
}

TEST_F(Rqt6021ATest, AnUnlockedDvbtTuneFollowsTheDemodulatorsOffsetClass) {
    // The constructor reads the settings, so this value has to be in the registry before the tuner
    // is made.
    b.registry.values[{"Parameters", "EnableAutoOffset"}] = 1;
    b.digital.answers[FE_PARAM_BANDWIDTH] = 8;
    b.digital.locked = 0;
    b.digital.offsetClass = 3;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    // Offset class 3 moves the tune by 333 kHz, from 474,000,000 to 474,333,000 Hz. The new
    // frequency goes to the chip and also back into the caller's request.
    EXPECT_EQ(474333000u, request.Ofdm.Frequency);
    EXPECT_EQ(474333000u, tuner->RfFrequency());
    // The demodulator's own offset search is switched on and then off again within the one tune.
    EXPECT_EQ((std::vector<ULONG>{1, 0}), b.digital.Values(FE_PARAM_AUTO_OFFSET));
}

TEST_F(Rqt6021ATest, PowerUpRetunesTheRememberedRequestButNotIsdbt) {
    b.digital.answers[FE_PARAM_IF] = 0;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Atsc(60000000);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    // State 3 is one of the standby states and state 0 is on. The remembered ATSC request survives
    // standby, so the wake can restore the oscillator without a new call to Tune.
    ASSERT_EQ(RES_OK, tuner->SetPowerState(3, FE_PART_ALL));
    EXPECT_FALSE(b.chip.LocalOscillatorHz()) << "standby gives no output";
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, tuner->RememberedStandard());

    TuneRequest isdb = Ofdm(473142857, 6);
    ASSERT_EQ(RES_OK, tuner->Tune(&isdb, 44, TUNER_STANDARD_ISDBT));
    // A remembered ISDB-T tune cannot be repeated by a wake. The call reports this and still keeps
    // the standard.
    EXPECT_EQ(RES_WRONG_STATE, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ISDBT, tuner->RememberedStandard());
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->SetPowerState(4, FE_PART_ALL));
}

// The chip serves an analog and a digital part and may stop when neither is on. The test follows
// the set of parts that are on through single steps.
TEST_F(Rqt6021ATest, PartsPutToStandbyOneByOneAfterAWholeTunerWakeStopTheChip) {
    b.digital.answers[FE_PARAM_IF] = 0;
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Atsc(60000000);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    ASSERT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ((ULONG)(FE_PART_ANALOG | FE_PART_DIGITAL), tuner->PartsOn());

    // A part woken alone re-tunes only what belongs to it.
    ASSERT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_ANALOG));
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz()) << "the digital part still runs";
    ASSERT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ANALOG));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ATSC, tuner->RememberedStandard()) << "not forgotten";
    // The analog part goes off again, which leaves the digital one as the last part on.
    ASSERT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_ANALOG));

    // The last part off puts the chip into standby.
    ASSERT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_DIGITAL));
    EXPECT_EQ(0u, tuner->PartsOn());
    EXPECT_FALSE(b.chip.LocalOscillatorHz()) << "standby gives no output";
    // Bits 5 to 7 of register 0x05 hold the power mode, and all three set mean standby. The lower
    // bits hold the standard and are masked out.
    EXPECT_EQ(0xE0, b.Chip(0x05) & 0xE0);

    // Waking the digital part alone starts the chip again and re-tunes ATSC.
    b.chip.InjectPowerLoss();
    ASSERT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_DIGITAL));
    EXPECT_TRUE(b.chip.SetupPresent());
    EXPECT_EQ(67000000u, b.chip.LocalOscillatorHz());
    EXPECT_EQ((ULONG)FE_PART_DIGITAL, tuner->PartsOn());
}

TEST_F(Rqt6021ATest, IsdbtAndVsbQamTakeTheirCodeFromTheDemodulatorsBandwidthAndIf) {
    // A parameter missing from the answers is one the demodulator does not report. For ISDB-T a 6
    // MHz bandwidth with IF answer 4 picks code 18; with another or no IF answer, or at 7 MHz, the
    // code is 12. For ATSC, answers other than 7 and 8 lead to code 0.
    struct Case {
        ULONG standard;
        std::map<ULONG, ULONG> answers;   // the demodulator's GetParameter answers
        ULONG code;
        ULONG ifHz;
    } cases[] = {
        {TUNER_STANDARD_ISDBT, {{FE_PARAM_BANDWIDTH, 6}, {FE_PARAM_IF, 4}}, 18, 3300000},
        {TUNER_STANDARD_ISDBT, {{FE_PARAM_BANDWIDTH, 6}, {FE_PARAM_IF, 5}}, 12, 4000000},
        {TUNER_STANDARD_ISDBT, {{FE_PARAM_BANDWIDTH, 6}}, 12, 4000000},
        {TUNER_STANDARD_ISDBT, {{FE_PARAM_BANDWIDTH, 8}, {FE_PARAM_IF, 4}}, 13, 5000000},
        {TUNER_STANDARD_ISDBT, {{FE_PARAM_BANDWIDTH, 7}}, 12, 4000000},
        {TUNER_STANDARD_ATSC, {{FE_PARAM_IF, 7}}, 14, 5380000},
        {TUNER_STANDARD_ATSC, {{FE_PARAM_IF, 8}}, 16, 3250000},
        {TUNER_STANDARD_ATSC, {{FE_PARAM_IF, 0}}, 0, 4000000},
        {TUNER_STANDARD_ATSC, {{FE_PARAM_IF, 3}}, 0, 4000000},
    };
    for (const Case& c : cases) {
        Rqt6021Bench bench;
        // The whole map is replaced, so no default answer of the bench can influence the choice.
        bench.digital.answers = c.answers;
        auto tuner = bench.MakeInitializedTuner();
        TuneRequest request = c.standard == TUNER_STANDARD_ATSC ? Atsc(60000000) : Ofdm(473142857, 6);
        // The size follows the standard, since this revision refuses a size that is not exact.
        const ULONG size = c.standard == TUNER_STANDARD_ATSC ? 8 : 44;
        // ATSC tunes the centre of the request's channel: channel 3, 63 MHz.
        const ULONG rf = c.standard == TUNER_STANDARD_ATSC ? 63000000 : 473142857;
        ASSERT_EQ(RES_OK, tuner->Tune(&request, size, c.standard)) << c.code;
        EXPECT_EQ(c.code, tuner->StandardCode()) << c.code;
        EXPECT_EQ(c.ifHz, tuner->IfFrequency()) << c.code;
        ASSERT_TRUE(bench.chip.LocalOscillatorHz()) << c.code;
        EXPECT_NEAR(rf + c.ifHz, *bench.chip.LocalOscillatorHz(), 1000) << c.code;
        EXPECT_EQ(0x37, bench.Chip(0x25)) << c.code;
        // Bit 7 of register 0x0C has to be set for all of these digital standards. The other bits
        // belong to the synthesiser and vary with the frequency.
        EXPECT_EQ(0x80, bench.Chip(0x0C) & 0x80) << c.code;
    }
}

TEST_F(Rqt6021ATest, AnIfDemodulatorThatDoesNotComeUpFailsTheAnalogTuneWith46) {
    // Each pass lets one step of the IF demodulator's set-up fail while the other still succeeds,
    // so both have to be checked by the tune.
    for (const char* step : {"ConfigureVideoPath", "CheckInitialized"}) {
        Rqt6021Bench bench;
        bench.analog.results[step] = RES_BUS_FAILURE;
        auto tuner = bench.MakeInitializedTuner();
        bench.ForgetTraffic();
        TuneRequest request = Analog(300 * kMhz, 0x10);
        EXPECT_EQ(RES_TUNE_STEP_FAILED, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV)) << step;
        // Picture and sound are released, and the failed tune is not remembered.
        EXPECT_EQ(0u, bench.audio.calls.back().on) << step;
        EXPECT_EQ(0u, bench.video.calls.back().on) << step;
        EXPECT_NE((ULONG)TUNER_STANDARD_ANALOG_TV, tuner->RememberedStandard()) << step;
    }
}

TEST_F(Rqt6021ATest, AScanStoppedBeforeItsFirstTuneLeavesTheDigitalStandard) {
    auto tuner = b.MakeInitializedTuner();
    TuneRequest request = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    AnalogScanRequest scan = {100 * kMhz, 110 * kMhz, 1, 0x10, 0};
    // The stop word is set before the call, so the scan returns success without touching the
    // chip's standard.
    ULONG stop = 1;
    EXPECT_EQ(RES_OK, tuner->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &stop));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, tuner->RememberedStandard());
    // The analog tune after it sets the IF demodulator up and takes the
    // digital output off.
    b.ForgetTraffic();
    TuneRequest analog = Analog(300 * kMhz, 0x10);
    ASSERT_EQ(RES_OK, tuner->Tune(&analog, 16, TUNER_STANDARD_ANALOG_TV));
    // The earlier DVB-T tune left the digital demodulator driving its output, which has to be off
    // before the analog path is used.
    EXPECT_EQ((std::vector<std::string>{"EnableOutput(0)"}), b.digital.calls);
    EXPECT_EQ(1u, b.analog.Count("SetReceptionMode"));
}

TEST_F(Rqt6021ATest, IfLevelsOutsideTheirRangeTakeTheDefaultAndSettingsAreWrittenBack) {
    // The level field has three bits, so 9 and 8 are out of range and give the defaults 0 and 6,
    // while the FM level 3 is taken as it is. No DVB-T level is stored, and its default is 1.
    b.registry.values[{"Parameters", "RQT6021_IFLevel_TV"}] = 9;
    b.registry.values[{"Parameters", "RQT6021_IFLevel_FM"}] = 3;
    b.registry.values[{"Parameters", "RQT6021_IFLevel_ATSC"}] = 8;
    // The settings are read during construction, so no initialisation is needed here.
    auto tuner = b.MakeTuner();
    const CRqt6021A::Settings& s = tuner->CurrentSettings();
    // IF demodulator kind 3: the divider defaults to 1, so the TV default is 0.
    EXPECT_EQ(1u, s.VoltageDivider);
    EXPECT_EQ(0u, s.IfLevelTv);
    EXPECT_EQ(3u, s.IfLevelFm);
    EXPECT_EQ(6u, s.IfLevelAtsc);
    EXPECT_EQ(1u, s.IfLevelDvbt);
    EXPECT_EQ(1u, s.BlankVideo);
    for (const char* written : {"RQT6021_BlankVideo", "ATSCColumnSelection", "DCABLEColumnSelection",
                                "RQT6021_IFVoltageDevider"})
        EXPECT_TRUE(b.registry.Has("Parameters", written)) << written;
    for (const char* kept : {"EnableAutoOffset", "RQT6021_IFLevel_DVBT", "RQT6021_DbgEnable"})
        EXPECT_FALSE(b.registry.Has("Parameters", kept)) << kept;
    // A name that is not in the registry is reported as a failed read. The lambda supplies the
    // output variable for the call.
    EXPECT_EQ(RES_READ_FAILED, [&] {
        ULONG value = 0;
        return tuner->ReadSetting("Missing", 7, false, &value);
    }());
}

TEST_F(Rqt6021ATest, AnAbortFailsTheNextRegisterAccessOnce) {
    auto tuner = b.MakeInitializedTuner();
    // The request is stored, not acted on at once. The next register access consumes it and fails,
    // and the one after that works again.
    tuner->AbortTuning();
    EXPECT_EQ(RES_ABORTED, tuner->WriteRegisters(0x01, 1));
    EXPECT_EQ(RES_OK, tuner->WriteRegisters(0x01, 1));
    // The RF programming passes it up from its status read.
    tuner->AbortTuning();
    const size_t transfers = b.chip.Transfers().Size();
    EXPECT_EQ(RES_ABORTED, tuner->SetRfFrequency(175250000));
    // The abort was met at the status read that opens the tune, so no register was written.
    EXPECT_EQ(transfers, b.chip.Transfers().Size());
}

TEST_F(Rqt6021ATest, CapabilitiesFollowTheStandardTheSizeAndTheBoundDemodulators) {
    auto tuner = b.MakeInitializedTuner();
    // Eight words are enough for the largest answer asked for below, 32 bytes.
    ULONG record[8] = {};
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, record));
    EXPECT_EQ((std::vector<ULONG>{43000000, 865000000, 125000, 150, 0x1DF7F3, 20, 1}),
              std::vector<ULONG>(record, record + 7));
    // The 32-byte answer fills seven words. This marker shows that the eighth is left as the
    // caller had it.
    record[7] = 0xAA;
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, record));
    EXPECT_EQ((std::vector<ULONG>{43000000, 865000000, 125000, 75, 0x1DF7F3, 1000000, 250000, 0xAA}),
              std::vector<ULONG>(record, record + 8));
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 16, record));
    EXPECT_EQ(1u, record[0]);
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_FM, 28, record));
    EXPECT_EQ(87500000u, record[0]);
    // A tune of this standard changes the FM range reported afterwards: 87.5 MHz as the lower end
    // becomes 76 MHz, and the upper end is then 90 MHz.
    TuneRequest japan = Analog(175250000, 0x2);
    ASSERT_EQ(RES_OK, tuner->Tune(&japan, 16, TUNER_STANDARD_ANALOG_TV));
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_FM, 28, record));
    EXPECT_EQ(76000000u, record[0]);
    EXPECT_EQ(90000000u, record[1]);
    // The sizes 16, 28 and 32 were answered above; 20 lies between them and is refused, not
    // rounded down to a smaller answer.
    EXPECT_EQ(RES_INVALID_ARG, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 20, record));
    EXPECT_EQ(RES_NULL_ARG, tuner->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr));
}

} // namespace
} // namespace ocq::test
