// The RQT6022 driver on the chip model: identity, register access and its
// gate, the start-up with its calibration wait and chip reset, the RF filter
// calibration, the mode fields and spur bit of a tune, and the wake.
#include "driver/tuners/tests/Rqt6022Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

constexpr ULONG kMhz = 1000000;

TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
    TuneRequest request{};
    for (ULONG i = 0; i < 11; ++i) request.Words[i] = FE_VALUE_NOT_SET;
    request.Ofdm.Frequency = frequency;
    request.Ofdm.Bandwidth = bandwidth;
    return request;
}

TuneRequest Analog(ULONG frequency, ULONG videoStandard) {
    TuneRequest request{};
    request.Analog = {frequency, 1, videoStandard, 0};
    return request;
}

class Rqt6022Test : public frame_test::PoolCheckedTest {
protected:
    uint32_t CentreKhz() const {
        return ((uint32_t)(b.Chip(0x16) & 0x0F) << 16) | ((uint32_t)b.Chip(0x17) << 8) | b.Chip(0x18);
    }
    Rqt6022Bench b;
};

TEST_F(Rqt6022Test, OnlyTheRqt6022IdentityGivesAProgrammableObject) {
    struct Case {
        uint8_t high, low;
        bool constructed;
    } cases[] = {{0x17, 0x86, true}, {0x97, 0x86, true}, {0x17, 0x85, false}, {0x16, 0x86, false}};
    for (const Case& c : cases) {
        sim::Rqt6022TunerChip::Config chip;
        chip.idHigh = c.high;
        chip.idLow = c.low;
        Rqt6022Bench bench(chip);
        auto tuner = bench.MakeTuner();
        EXPECT_EQ(c.constructed, tuner->Constructed()) << std::hex << (int)c.high << (int)c.low;
        EXPECT_EQ(0u, bench.chip.Transfers().Size());   // construction only reads
        if (c.constructed) continue;
        TuneRequest request = Ofdm(474 * kMhz, 8);
        EXPECT_EQ(RES_NULL_ARG, tuner->SetPowerState(0, FE_PART_ALL));
        EXPECT_EQ(RES_NULL_ARG, tuner->Initialize());
        EXPECT_EQ(RES_NULL_ARG, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
        EXPECT_EQ(RES_NULL_ARG, tuner->SetRfFrequency(474 * kMhz));
        EXPECT_EQ(RES_NULL_ARG, tuner->SetPowerMode(0));
        EXPECT_EQ(0u, bench.chip.Transfers().Size());
    }
}

TEST_F(Rqt6022Test, RegisterAccessesCloseTheGateOnEveryWayOut) {
    b.tunerConfig.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    auto tuner = b.MakeTuner();
    ASSERT_TRUE(tuner->Constructed());
    using Calls = std::vector<FakeDigitalDemod::GateCall>;
    const Calls openClose = {{true, 400}, {false, 400}};

    b.digital.gateCalls.clear();
    EXPECT_EQ(RES_INVALID_ARG, tuner->WriteRegisters(0x40, 5));   // beyond 0x43: no gate, no traffic
    EXPECT_TRUE(b.digital.gateCalls.empty());

    // An abort seen after the read opened the gate still closes it.
    tuner->AbortTuning();
    EXPECT_EQ(RES_ABORTED, tuner->ReadRegister(0x08));
    EXPECT_EQ(openClose, b.digital.gateCalls);
    // A failing write closes it too.
    b.digital.gateCalls.clear();
    b.chip.NakRegister(0x20);
    EXPECT_EQ(RES_BUS_FAILURE, tuner->WriteRegisters(0x20, 1));
    EXPECT_EQ(openClose, b.digital.gateCalls);

    // A failed read of all registers leaves the shadow.
    tuner->SetRegister(0x10, 0x5A);
    b.chip.NakRegister(0x00);
    EXPECT_EQ(RES_BUS_FAILURE, tuner->ReadAllRegisters());
    EXPECT_EQ(0x5A, tuner->Register(0x10));
    b.chip.NakRegister(0x00, false);
    b.chip.SetMeasurement(3, 0x44);
    EXPECT_EQ(RES_OK, tuner->ReadAllRegisters());
    EXPECT_EQ(0x44, tuner->Register(0x3B));
    EXPECT_EQ(0x00, tuner->Register(0x10));
}

TEST_F(Rqt6022Test, StartUpMeasuresTheFiltersAndComputesTheBands) {
    // Point 0 measured -2 (0x7E as a signed 7-bit value), point 1 +3.
    b.chip.SetMeasurement(0, 0x7E);
    b.chip.SetMeasurement(1, 0x03);
    auto tuner = b.MakeWokenTuner();
    ASSERT_TRUE(tuner->Constructed());
    // The raw measurement arming and the start-up calibration code.
    const auto transfers = b.chip.Transfers().Entries();
    EXPECT_NE(transfers.end(), std::find(transfers.begin(), transfers.end(),
                                         std::vector<uint8_t>{0x58, 0x65}));
    EXPECT_NE(transfers.end(), std::find(transfers.begin(), transfers.end(),
                                         std::vector<uint8_t>{0x19, 0x3B, 0x01}));
    EXPECT_EQ(0u, b.chip.Resets());
    EXPECT_EQ((ULONG)RQT6022_POWER_IDLE, tuner->PowerMode());
    // Band 0: offset 15 - 2, slope (1 + 3 - 13) x 10^6 / 40,960 kHz.
    EXPECT_EQ(13, tuner->CalibrationBand(0).Offset);
    EXPECT_EQ(-219, tuner->CalibrationBand(0).Slope);
}

TEST_F(Rqt6022Test, ADvbtTuneProgramsItsModeAndAppliesTheCalibration) {
    b.digital.answers[FE_PARAM_BANDWIDTH] = 8;
    auto tuner = b.MakeWokenTuner();
    ASSERT_TRUE(tuner->Constructed());
    EXPECT_EQ(15, tuner->CalibrationBand(0).Offset);
    EXPECT_EQ(-341, tuner->CalibrationBand(0).Slope);

    TuneRequest request = Ofdm(60 * kMhz, 8);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(13, b.Chip(0x2D));     // 15 + trunc(7,776 kHz x -341 / 10^6)
    EXPECT_EQ(80, b.Chip(0x15));     // 4 MHz in 50 kHz steps
    EXPECT_EQ(60000u, CentreKhz());
    EXPECT_EQ(60 * kMhz, b.chip.TunedFrequencyHz());
    EXPECT_EQ(64 * kMhz, b.chip.LocalOscillatorHz());
    EXPECT_EQ((std::vector<ULONG>{4000000}), b.digital.Values(FE_PARAM_IF));
    EXPECT_EQ((std::vector<ULONG>{0}), b.digital.Values(FE_PARAM_AUTO_OFFSET));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, tuner->RememberedStandard());

    // An unknown bandwidth: row 1 up to 300 MHz, row 2 above.
    b.digital.answers.erase(FE_PARAM_BANDWIDTH);
    struct Case {
        ULONG frequency;
        ULONG mode;
    } cases[] = {{177500000, RQT6022_MODE_DVBT_7MHZ}, {474 * kMhz, RQT6022_MODE_DVBT_8MHZ}};
    for (const Case& c : cases) {
        request = Ofdm(c.frequency, 0);
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
        EXPECT_EQ(c.mode, tuner->ModeIndex()) << c.frequency;
    }
    // A 40-byte request is refused.
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 40, TUNER_STANDARD_DVBT));
}

TEST_F(Rqt6022Test, TheRfProgrammingSetsTheBandWordAndTheSpurBit) {
    auto tuner = b.MakeWokenTuner();
    tuner->SelectMode(RQT6022_MODE_DVBT_8MHZ);
    struct Case {
        ULONG frequency;
        UCHAR spur;
        UCHAR bandWord;   // register 0x0F bits 0-2: word 10 below 291 MHz, word 11 from there
    } cases[] = {
        {60 * kMhz, 1, 3},  {100 * kMhz, 0, 3}, {120 * kMhz, 1, 3},  {128 * kMhz, 1, 3},
        {136 * kMhz, 1, 3}, {137 * kMhz, 0, 3}, {144 * kMhz, 0, 3},  {290999999, 1, 3},
        {291 * kMhz, 1, 4}, {296 * kMhz, 1, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RES_OK, tuner->SetRfFrequency(c.frequency)) << c.frequency;
        EXPECT_EQ(c.spur, (b.Chip(0x14) >> 6) & 1) << c.frequency;
        EXPECT_EQ(c.bandWord, b.Chip(0x0F) & 0x07) << c.frequency;
    }
}

TEST_F(Rqt6022Test, AnalogStandardsProgramTheirRowAtTheChannelCentre) {
    auto tuner = b.MakeWokenTuner();
    struct Case {
        ULONG standard;
        ULONG mode;
        UCHAR ifSteps;
        LONG centreOffset;
    } cases[] = {
        {0x10, RQT6022_MODE_ANALOG_B, 83, 2250000},       // PAL-B
        {0x1000, RQT6022_MODE_ANALOG_B, 83, 2250000},     // SECAM-G: not listed, like PAL-B
        {0x1, RQT6022_MODE_ANALOG_MN, 73, 1750000},       // NTSC-M
        {0x80000, RQT6022_MODE_ANALOG_L1, 80, -2750000},  // SECAM-L1
    };
    for (const Case& c : cases) {
        const ULONG f = 175250000;
        TuneRequest request = Analog(f, c.standard);
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV)) << c.standard;
        EXPECT_EQ(c.mode, tuner->ModeIndex()) << c.standard;
        EXPECT_EQ(c.ifSteps, b.Chip(0x15)) << c.standard;
        EXPECT_EQ((uint32_t)(((LONG)f + c.centreOffset) / 1000), CentreKhz()) << c.standard;
    }
    EXPECT_EQ((ULONG)TUNER_STANDARD_ANALOG_TV, tuner->RememberedStandard());
    // No gain search: the analog IF demodulator's gain is left alone.
    EXPECT_EQ(0u, b.analog.Count("SetGainStep"));
}

TEST_F(Rqt6022Test, ACalibrationThatNeverCompletesTimesOut) {
    auto tuner = b.MakeTuner();
    ASSERT_TRUE(tuner->Constructed());
    b.chip.SetCalibrationNeverCompletes(true);
    const uint64_t start = platform::ClockNowNs();
    // Initialize swallows the time-out; the start-up itself reports it.
    EXPECT_EQ(RES_OK, tuner->Initialize());
    const uint64_t elapsed = platform::ClockNowNs() - start;
    EXPECT_GE(elapsed, 1400000000u);
    EXPECT_LT(elapsed, 1700000000u);
    EXPECT_EQ(RQT6022_CALIBRATION_TIMEOUT, tuner->InitCalibration());
    EXPECT_FALSE(tuner->ChipResetRequested());   // not revision 0x10
    EXPECT_EQ(0u, b.chip.Resets());
    // Only revision 0x10 treats the RF calibration's time-out in a tune.
    TuneRequest request = Ofdm(474 * kMhz, 8);
    EXPECT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
}

TEST_F(Rqt6022Test, Revision10ResetsTheChipAndRetriesTheStartUpOnce) {
    sim::Rqt6022TunerChip::Config chip;
    chip.revision = 0x10;
    chip.calibrationNeverCompletes = true;
    Rqt6022Bench bench(chip);
    auto tuner = bench.MakeTuner();
    ASSERT_TRUE(tuner->Constructed());
    EXPECT_EQ(RES_OK, tuner->Initialize());
    // The second start-up begins with the reset sequence; its time-out asks again.
    EXPECT_EQ(1u, bench.chip.Resets());
    EXPECT_TRUE(tuner->ChipResetRequested());
    const auto transfers = bench.chip.Transfers().Entries();
    const std::vector<std::vector<uint8_t>> reset = {{0x60, 0x02}, {0x60, 0x03}, {0x60, 0x00}};
    auto at = std::search(transfers.begin(), transfers.end(), reset.begin(), reset.end());
    ASSERT_NE(transfers.end(), at);
    // Before the reset: exactly one start-up calibration command.
    EXPECT_EQ(1, std::count(transfers.begin(), at, std::vector<uint8_t>{0x19, 0x3B, 0x01}));

    // A tune whose RF calibration times out resets and starts the chip again;
    // when that times out too the tune fails.
    TuneRequest request = Ofdm(474 * kMhz, 8);
    EXPECT_EQ(RES_NOT_INITIALIZED, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(2u, bench.chip.Resets());
}

TEST_F(Rqt6022Test, AWakeRetunesOnlyWhatTheChipCanRetune) {
    auto tuner = b.MakeWokenTuner();
    TuneRequest dvbt = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, tuner->Tune(&dvbt, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_OK, tuner->SetPowerState(1, FE_PART_ALL));
    EXPECT_EQ((ULONG)RQT6022_POWER_STANDBY, tuner->PowerMode());
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RQT6021_STANDARD_NONE, tuner->RememberedStandard());

    TuneRequest isdb = Ofdm(473142857, 6);
    ASSERT_EQ(RES_OK, tuner->Tune(&isdb, 44, TUNER_STANDARD_ISDBT));
    EXPECT_EQ((ULONG)RQT6022_MODE_ISDBT, tuner->ModeIndex());
    EXPECT_EQ(RES_WRONG_STATE, tuner->SetPowerState(0, FE_PART_ALL));

    // With option bits and no option flag, standby is mode 3.
    b.tunerConfig.OptionBits = 1;
    auto optioned = b.MakeWokenTuner();
    EXPECT_EQ(RES_OK, optioned->SetPowerState(2, FE_PART_ALL));
    EXPECT_EQ((ULONG)RQT6022_POWER_STANDBY_OPTIONED, optioned->PowerMode());
}

} // namespace
} // namespace ocq::test
