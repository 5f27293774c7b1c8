// The earlier revision's RQT6021 driver on the chip model in its revision-B
// form: the start-up traffic, register transfers under its status rule and
// its gate, the RF programming's band tables and DC-to-DC setting, the
// re-initialisation of a chip that lost its set-up, and what its tunes,
// capabilities and wake do differently from revision A.
#include "driver/tuners/tests/Rqt6021Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/tuners/Rqt6021BTables.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

// Runs the driver against a simulated chip and checks the bytes it sends, the chip's resulting
// registers and the state the driver reports. A test first sets the bench's configuration,
// registry or bus, then builds the tuner, because construction already reads the settings and
// sends the start-up traffic. It then clears the recorded traffic where only later messages count,
// calls the driver, and compares the result with the constant tables. StatusBus can stand between
// driver and bench to change the status of a transfer or refuse it.
constexpr ULONG kMhz = 1000000;
using Transfers = std::vector<std::vector<uint8_t>>;

// The bench's master with the status of its transfers overridden (the
// transfer itself still runs, unless refused).
class StatusBus : public CSerialBus {
public:
    // Keeps a reference only, so the wrapped bus must outlive this object. Tests declare the
    // StatusBus before the tuner, so the tuner is destroyed first.
    explicit StatusBus(CSerialBus& inner) : inner_(inner) {}
    RESULT SetSpeed(ULONG speed) override { return inner_.SetSpeed(speed); }
    RESULT Write(UCHAR address, const UCHAR* data, ULONG length) override {
        if (refuseWrites) return writeStatus;
        const RESULT r = inner_.Write(address, data, length);
        // The override replaces a successful status only; a real failure of the inner bus still
        // comes through. With writeStatus 5 the chip has taken the bytes although the caller sees
        // 5.
        return r == RES_OK ? writeStatus : r;
    }
    RESULT WriteRead(UCHAR address, const UCHAR* out, ULONG outLength, UCHAR* in,
                     ULONG inLength) override {
        if (refuseReads) {
            // The buffer is filled before the failure is returned, so a driver that copied it
            // without looking at the status would show 0x5A in its shadow registers.
            for (ULONG i = 0; i < inLength; ++i) in[i] = 0x5A;   // what a broken read leaves
            return RES_BUS_FAILURE;
        }
        return inner_.WriteRead(address, out, outLength, in, inLength);
    }
    RESULT writeStatus = RES_OK;
    bool refuseWrites = false;
    bool refuseReads = false;

private:
    CSerialBus& inner_;
};

class Rqt6021BTest : public frame_test::PoolCheckedTest {
protected:
    Rqt6021BTest() : b(sim::Rqt6021TunerChip::RevisionB()) {}

    TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
        TuneRequest request{};
        // Eleven ULONGs are the 44 bytes that ISDB-T demands exactly. Fields a test does not set,
        // such as the modulation, therefore read as not set rather than as zero.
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
    bool Wrote(uint8_t reg, uint8_t value) {
        // Matches single-register messages only: sub-address plus one value. A register sent
        // within a longer range is not found. The start image, for instance, carries 0xDF for
        // register 0x04 inside its 40 bytes, so a search for that pair finds only separate writes
        // of it.
        for (const auto& t : b.chip.Transfers().Entries())
            if (t.size() == 2 && t[0] == reg && t[1] == value) return true;
        return false;
    }

    Rqt6021Bench b;
};

TEST_F(Rqt6021BTest, AnEarlierChipIsRefusedByRevisionAAndStartedByRevisionB) {
    EXPECT_FALSE(b.MakeTuner()->Constructed());
    // Drops whatever the refused revision A driver sent, so that transfers[0] below is the first
    // message of this revision's own start-up.
    b.ForgetTraffic();

    auto tuner = b.MakeRevisionB();
    const Transfers transfers = b.chip.Transfers().Entries();
    // One image message and two sequences of four writes make nine. The assertion stops the test
    // here if there are fewer, since the iterators below would otherwise run past the end.
    ASSERT_GE(transfers.size(), 9u);
    // The start image as one 40-byte message from sub-address 0x00.
    std::vector<uint8_t> image = {0x00};
    image.insert(image.end(), std::begin(RQT6021B_START_IMAGE), std::end(RQT6021B_START_IMAGE));
    EXPECT_EQ(image, transfers[0]);
    EXPECT_EQ(40u, transfers[0].size());
    const Transfers sequences = {{0x20, 0x00}, {0x20, 0x03}, {0x20, 0x43}, {0x20, 0x4C},
                                 {0x23, 0xA0}, {0x23, 0xA7}, {0x23, 0xE7}, {0x23, 0xEC}};
    EXPECT_EQ(sequences, Transfers(transfers.begin() + 1, transfers.begin() + 9));
    EXPECT_TRUE(b.chip.SetupPresent());
    // No calibration pass at construction; both demodulators count as on.
    EXPECT_FALSE(Wrote(RQT6021_REG_RF_FILTER, 0xDF));
    EXPECT_EQ(FE_PART_ANALOG | FE_PART_DIGITAL, tuner->PartsOn());
    // The start-up ends in mode code 5, whose IF is 6.75 MHz. Tests that call SetRfFrequency
    // without a tune before it rely on this mode.
    EXPECT_EQ(RQT6021_CODE_PAL_B, tuner->ModeCode());
    // Settings of this revision, written back with their defaults.
    for (const char* name : {"DCToDCSetting", "RQT6021_Freeze_AGC", "EnableAutoOffset"})
        EXPECT_TRUE(b.registry.Has("Parameters", name)) << name;
}

TEST_F(Rqt6021BTest, RegisterRangesAndTheStatusRule) {
    StatusBus bus(b.master);
    // Set before construction, so the whole start-up runs with every successful write reporting 5.
    // The RES_OK results below show that the driver turns such a status into plain success.
    bus.writeStatus = 5;   // 1 to 8 count as success
    auto tuner = b.MakeRevisionB(&bus);
    EXPECT_EQ(FE_PART_ANALOG | FE_PART_DIGITAL, tuner->PartsOn());
    b.ForgetTraffic();
    // The last register is 0x26, so two registers from there would reach 0x27. The range is
    // refused before anything goes on the bus.
    EXPECT_EQ(RES_INVALID_ARG, tuner->WriteRegisters(0x26, 2));
    EXPECT_EQ(0, b.master.writes);
    // SetRegister changes the shadow only; the chip gets the value with the WriteRegisters call
    // that follows.
    tuner->SetRegister(0x26, 0x5A);
    EXPECT_EQ(RES_OK, tuner->WriteRegisters(0x26, 1));
    EXPECT_EQ((Transfers{{0x26, 0x5A}}), b.chip.Transfers().Entries());
    EXPECT_EQ(RES_OK, tuner->SetRfFrequency(500 * kMhz));

    // A failed read leaves the shadow as it was.
    const UCHAR band = tuner->Register(RQT6021_REG_BAND);
    bus.refuseReads = true;
    EXPECT_EQ(RES_BUS_FAILURE, tuner->ReadStatusRegisters());
    EXPECT_EQ(RES_BUS_FAILURE, tuner->ReadRegister());
    EXPECT_EQ(band, tuner->Register(RQT6021_REG_BAND));
    EXPECT_NE(0x5A, tuner->Register(RQT6021_REG_ID));
}

TEST_F(Rqt6021BTest, ARefusedWriteStillClosesTheDemodulatorsGate) {
    b.tunerConfig.GateMode = TUNER_GATE_DIGITAL_DEMOD;
    StatusBus bus(b.master);
    auto tuner = b.MakeRevisionB(&bus);
    // The start-up writes go through the gate as well, so their calls are removed to leave just
    // the pair belonging to the refused write.
    b.digital.gateCalls.clear();
    bus.refuseWrites = true;
    bus.writeStatus = RES_BUS_FAILURE;
    EXPECT_EQ(RES_BUS_FAILURE, tuner->WriteRegisters(0x01, 1));
    EXPECT_EQ((std::vector<FakeDigitalDemod::GateCall>{{true, 400}, {false, 400}}),
              b.digital.gateCalls);
}

TEST_F(Rqt6021BTest, RfProgrammingFollowsTheBandTables) {
    auto tuner = b.MakeRevisionB();
    b.ForgetTraffic();
    ASSERT_EQ(RES_OK, tuner->SetRfFrequency(50 * kMhz));
    // Row bounds are inclusive: 50 MHz equals the bound of the row {50000000, 34}, so 34 is chosen
    // and not the 42 of the next row.
    EXPECT_TRUE(Wrote(RQT6021_REG_RF_CAL, 34));
    EXPECT_EQ(34, b.Chip(RQT6021_REG_RF_CAL));
    // 50 MHz lies above the 30 MHz bound and within the 200 MHz row, which gives 5.
    EXPECT_EQ(5, b.Chip(RQT6021_REG_RF_BAND) & 7);
    // Register 0x04: upper table row 1 (up to 61.1 MHz), lower table 22.
    EXPECT_EQ((1 << 5) | 22, b.Chip(RQT6021_REG_RF_FILTER));

    b.ForgetTraffic();
    ASSERT_EQ(RES_OK, tuner->SetRfFrequency(100 * kMhz));
    // Register 0x1D has table values up to 61.1 MHz only. The 34 left by the 50 MHz tune must be
    // gone at 100 MHz, and the loop below allows no single write of this register other than 0.
    EXPECT_EQ(0, b.Chip(RQT6021_REG_RF_CAL));
    for (const auto& t : b.chip.Transfers().Entries())
        if (t.size() == 2 && t[0] == RQT6021_REG_RF_CAL) {
            EXPECT_EQ(0, t[1]);
        }

    ASSERT_EQ(RES_OK, tuner->SetRfFrequency(870 * kMhz));
    // 870 MHz is beyond the 865 MHz row, so the catch-all row with value 0 applies. The register
    // 0x04 tables have no such row and keep their last one.
    EXPECT_EQ(0, b.Chip(RQT6021_REG_RF_BAND) & 7);
    EXPECT_EQ((6 << 5) | 4, b.Chip(RQT6021_REG_RF_FILTER));   // the last rows
    // The oscillator stands at RF + IF of the mode.
    EXPECT_EQ(870 * kMhz + tuner->IfFrequency(), b.chip.LocalOscillatorHz().value_or(0));
}

// The sub-address of every message that carries the main synthesiser's
// divider (registers 0x0D-0x0F).
std::vector<uint8_t> MainDividerMessages(const Transfers& transfers) {
    std::vector<uint8_t> firsts;
    // A message covers registers t[0] to t[0] + size - 2, so the test is for an overlap with the
    // divider registers, not for all three. Eleven values from 0x05 make a size of 12 and reach
    // 0x0F, which counts. Messages of a sub-address alone are skipped.
    for (const auto& t : transfers)
        if (t.size() > 1 && t[0] <= RQT6021_REG_MAIN_PLL_N2 && t[0] + t.size() - 1 > RQT6021_REG_MAIN_PLL_N0)
            firsts.push_back(t[0]);
    return firsts;
}

TEST_F(Rqt6021BTest, ATuneSendsTheMainDividerOnceForItsCalibrationAndOnceForTheChannel) {
    auto tuner = b.MakeRevisionB();
    for (ULONG mhz : {50u, 300u, 870u}) {
        b.ForgetTraffic();
        ASSERT_EQ(RES_OK, tuner->SetRfFrequency(mhz * kMhz));
        // The calibration pass from register 0x05, the channel from 0x01.
        EXPECT_EQ((std::vector<uint8_t>{RQT6021_REG_POWER_STANDARD, RQT6021_REG_THERMOMETER}),
                  MainDividerMessages(b.chip.Transfers().Entries()))
            << mhz;
        // The channel's divider has to be the last one sent, or the oscillator would stay where
        // the calibration put it. At 50 MHz in the start-up mode it must end at 56.75 MHz.
        EXPECT_EQ(mhz * kMhz + tuner->IfFrequency(), b.chip.LocalOscillatorHz().value_or(0)) << mhz;
    }
}

TEST_F(Rqt6021BTest, TheDcToDcSettingDecidesRegister0CBit3) {
    struct Case {
        ULONG setting;
        bool bit3;
    } cases[] = {{0, false}, {1, true}, {2, true}};   // every main-PLL row has bit 3
    for (const Case& c : cases) {
        // Each case gets its own bench, because the setting must be in the registry before the
        // tuner is built and no register value may carry over from the case before.
        Rqt6021Bench bench(sim::Rqt6021TunerChip::RevisionB());
        bench.registry.values[{"Parameters", "DCToDCSetting"}] = c.setting;
        auto tuner = bench.MakeRevisionB();
        ASSERT_EQ(RES_OK, tuner->SetRfFrequency(300 * kMhz));
        // The oscillator at 306.75 MHz falls in the 329 MHz row, whose byte 44 (0x2C) has bit 3
        // set. Setting 0 must clear that bit, 1 forces it, and 2 leaves the row's own bit.
        EXPECT_EQ(c.bit3, (bench.Chip(RQT6021_REG_MAIN_PLL_BAND) & 0x08) != 0) << c.setting;
    }
}

TEST_F(Rqt6021BTest, AChipThatLostItsSetUpIsCalibratedAgainInsideTheTune) {
    auto tuner = b.MakeRevisionB();
    TuneRequest request = Analog(175250000, 0x1);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_FALSE(Wrote(RQT6021_REG_RF_FILTER, 0xDF));
    // Only the chip loses its registers here; the driver is not told and has to notice it from the
    // chip during the next tune.
    b.chip.InjectPowerLoss();
    b.ForgetTraffic();
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_TRUE(b.chip.SetupPresent());
    // The three passes, each ending with register 0x04 = 0xDF.
    size_t passes = 0;
    for (const auto& t : b.chip.Transfers().Entries())
        passes += t.size() == 2 && t[0] == RQT6021_REG_RF_FILTER && t[1] == 0xDF;
    EXPECT_EQ(3u, passes);
    // The repeated start-up selects mode 5 by itself, so this shows that the tune puts the
    // request's own mode back afterwards.
    EXPECT_EQ(RQT6021_CODE_ANALOG_6MHZ, tuner->ModeCode());
    EXPECT_EQ(175250000u, b.chip.TunedFrequencyHz().value_or(0));
}

TEST_F(Rqt6021BTest, RequestSizesAndStandardsOfThisRevision) {
    auto tuner = b.MakeRevisionB();
    TuneRequest ofdm = Ofdm(474 * kMhz, 8);
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&ofdm, 43, TUNER_STANDARD_ISDBT));
    // ISDB-T refuses a longer request too, whereas the 48 bytes given to DVB-T below are accepted
    // because its size is only a minimum.
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&ofdm, 45, TUNER_STANDARD_ISDBT));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->Tune(&ofdm, 44, TUNER_STANDARD_DMBTH));
    EXPECT_EQ(RES_OK, tuner->Tune(&ofdm, 48, TUNER_STANDARD_DVBT));
    b.digital.answers[FE_PARAM_IF] = 0;
    TuneRequest atsc{};
    atsc.Atsc = {(473 - 1) * kMhz, 23};   // 1 MHz off channel 14's table frequency
    EXPECT_EQ(RES_OK, tuner->Tune(&atsc, 12, TUNER_STANDARD_ATSC));
    // The requested 472 MHz is kept as it is and not moved to the channel table's frequency.
    EXPECT_EQ((473 - 1) * kMhz, tuner->RfFrequency());

    ULONG caps[8] = {};
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->GetCapabilities(TUNER_STANDARD_DMBTH, 4, caps));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->GetCapabilities(0x200, 4, caps));
    ASSERT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, caps));
    // Entry 3 holds this revision's scan settling time in milliseconds.
    EXPECT_EQ(50u, caps[3]);
}

TEST_F(Rqt6021BTest, DvbtWithoutModulationClearsBothCodeRates) {
    auto tuner = b.MakeRevisionB();
    TuneRequest request = Ofdm(300 * kMhz, 5);
    request.Ofdm.InnerFecRate = 2;
    request.Ofdm.OuterFecRate = 3;
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    // The driver changes the caller's own request. The modulation was left unset by Ofdm(), so the
    // rates 2 and 3 must come back as not set.
    EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.InnerFecRate);
    EXPECT_EQ(FE_VALUE_NOT_SET, request.Ofdm.OuterFecRate);
    // An unknown bandwidth is 7 MHz up to 300 MHz, 8 MHz above.
    EXPECT_EQ(RQT6021_CODE_DVBT_7MHZ, tuner->ModeCode());
    // Exactly 300 MHz still counts as the lower range; one hertz more selects the 8 MHz mode.
    request.Ofdm.Frequency = 300 * kMhz + 1;
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RQT6021_CODE_DVBT_8MHZ, tuner->ModeCode());
}

TEST_F(Rqt6021BTest, TheWakeForgetsDigitalTunesAndKeepsIsdbT) {
    auto tuner = b.MakeRevisionB();
    TuneRequest isdb = Ofdm(521 * kMhz, 6);
    ASSERT_EQ(RES_OK, tuner->Tune(&isdb, 44, TUNER_STANDARD_ISDBT));
    ASSERT_EQ(RES_OK, tuner->SetPowerState(3, FE_PART_ALL));
    // Waking after ISDB-T reports a wrong state yet keeps the remembered standard, unlike the ATSC
    // wake below, which succeeds and forgets it.
    EXPECT_EQ(RES_WRONG_STATE, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(TUNER_STANDARD_ISDBT, tuner->RememberedStandard());

    // The ATSC tune picks its mode from the IF code the demodulator answers, so the answer must be
    // in place before the tune.
    b.digital.answers[FE_PARAM_IF] = 7;
    TuneRequest atsc{};
    atsc.Atsc = {473 * kMhz, 23};
    ASSERT_EQ(RES_OK, tuner->Tune(&atsc, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(RQT6021_CODE_VSB_IF7, tuner->ModeCode());
    ASSERT_EQ(RES_OK, tuner->SetPowerState(3, FE_PART_ALL));
    b.ForgetTraffic();
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ(RQT6021_STANDARD_NONE, tuner->RememberedStandard());
    EXPECT_TRUE(b.digital.setParameters.empty());   // no re-tune
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->SetPowerState(4, FE_PART_ALL));
}

TEST_F(Rqt6021BTest, FmReleasesTheBlankAndAnalogTvSwapsPalBAndG) {
    auto tuner = b.MakeRevisionB();
    TuneRequest fm = Analog(98 * kMhz, 0);
    b.ForgetTraffic();
    ASSERT_EQ(RES_OK, tuner->Tune(&fm, 16, TUNER_STANDARD_FM));
    // The order matters: the picture is blanked first and released again within the same FM tune.
    EXPECT_EQ((std::vector<AdapterCall>{{"SetBlank", 1, 64, 0}, {"SetBlank", 0, 64, 0}}),
              b.video.calls);
    EXPECT_EQ(RQT6021_CODE_FM, tuner->ModeCode());
    EXPECT_EQ(98 * kMhz, b.chip.TunedFrequencyHz().value_or(0));

    TuneRequest pal = Analog(470 * kMhz, 0x10);
    ASSERT_EQ(RES_OK, tuner->Tune(&pal, 16, TUNER_STANDARD_ANALOG_TV));
    // The limit is 470 MHz inclusive. At that frequency a request for 0x10 is remembered as 0x40
    // and uses the G/H mode; one hertz below, 0x40 becomes 0x10 with the B mode. The IF changes
    // with it, from 7.75 to 6.75 MHz.
    EXPECT_EQ(0x40u, tuner->RememberedAnalogRequest().VideoStandard);
    EXPECT_EQ(RQT6021_CODE_PAL_GH, tuner->ModeCode());
    pal = Analog(470 * kMhz - 1, 0x40);
    ASSERT_EQ(RES_OK, tuner->Tune(&pal, 16, TUNER_STANDARD_ANALOG_TV));
    EXPECT_EQ(0x10u, tuner->RememberedAnalogRequest().VideoStandard);
    EXPECT_EQ(RQT6021_CODE_PAL_B, tuner->ModeCode());
}

} // namespace
} // namespace ocq::test
