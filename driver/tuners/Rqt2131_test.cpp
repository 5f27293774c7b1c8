// The RQT2131 driver on the chip model with demodulator D behind it: start-up
// by chip id and calibration value, the synthesiser words and the first IF
// placed around the reference spurs, the restart of an unchanged tune, the
// per-standard tunes with their demodulator traffic, status, capabilities
// and power.
#include "driver/tuners/tests/Rqt2131Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

#include <array>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr ULONG kMhz = 1000000;

class Rqt2131Test : public frame_test::PoolCheckedTest {
protected:
    void TearDown() override {
        tuner.reset();
        b.vsb.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    CRqt2131& Make(bool withAnalog = true) {
        tuner = b.MakeInitializedTuner(withAnalog);
        b.TakeTunerTransfers();
        b.serial.calls.clear();
        return *tuner;
    }
    // A chip in the analog set-up, started (TunePll waits for the ready bit
    // that the start raises).
    void StartAnalogSetup() {
        ASSERT_EQ(tuner->ApplyStandardSetup(RQT2131_SETUP_ANALOG), RES_OK);
        b.TakeTunerTransfers();
    }
    RESULT TuneAtsc(ULONG frequency, ULONG modulation = 23, ULONG size = 8) {
        TuneRequest request{};
        request.Atsc = {frequency, modulation};
        return tuner->Tune(&request, size, TUNER_STANDARD_ATSC);
    }
    RESULT TuneAnalog(ULONG frequency, ULONG standard, ULONG videoStandard = 1) {
        TuneRequest request{};
        request.Analog = {frequency, 1, videoStandard, 0};
        return tuner->Tune(&request, 16, standard);
    }
    ULONG Status(ULONG kind, RESULT expected = RES_OK) {
        ULONG out = 0xDEAD;
        EXPECT_EQ(tuner->GetStatus(kind, &out), expected);
        return out;
    }
    // The sub-addresses of the write transfers since the last call.
    Bytes WrittenRegisters() {
        Bytes registers;
        for (const Bytes& t : b.TakeTunerTransfers()) registers.push_back(t.at(0));
        return registers;
    }

    Rqt2131Bench b;
    std::unique_ptr<CRqt2131> tuner;
};

TEST_F(Rqt2131Test, StartUpChecksTheChipIdAndWritesTheImageWithEachIdsExtras) {
    struct Case {
        uint8_t id;
        RESULT result;
        std::vector<Bytes> extras;   // the writes after the image
    } cases[] = {
        {0x3A, RES_NOT_INITIALIZED, {}},
        {0x40, RES_NOT_INITIALIZED, {}},
        {0x3B, RES_OK, {{0x12, 0xBA}}},
        {0x3D, RES_OK, {}},
        {0x3E, RES_OK, {}},
        {0x3F, RES_OK, {{0x0B, 0x41}, {0x15, 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Rqt2131Bench bench({c.id});
        auto t = bench.MakeTuner();
        ASSERT_TRUE(t->Ready());
        EXPECT_EQ(t->Initialize(), c.result);
        std::vector<Bytes> transfers = bench.TakeTunerTransfers();
        if (c.result != RES_OK) {
            EXPECT_TRUE(transfers.empty()) << "a wrong id writes nothing";
            t.reset();
            bench.vsb.reset();
            continue;
        }
        ASSERT_GE(transfers.size(), 2u);
        Bytes image(RQT2131_INIT_IMAGE, RQT2131_INIT_IMAGE + RQT2131_IMAGE_SIZE);
        image.insert(image.begin(), 0x01);
        EXPECT_EQ(transfers.front(), image);
        // Last, register 0x15 with bit 1 cleared and bit 0 set.
        const uint8_t control = c.id == 0x3F ? 0x11 : 0x01;
        EXPECT_EQ(transfers.back(), (Bytes{0x15, control}));
        EXPECT_EQ(std::vector<Bytes>(transfers.begin() + 1, transfers.end() - 1), c.extras);
        EXPECT_EQ(t->SetupMode(), RQT2131_SETUP_QAM256);
        t.reset();
        bench.vsb.reset();
    }
}

TEST_F(Rqt2131Test, TheCalibrationValueMovesTheBandEdgesOnlyWithinItsRange) {
    for (uint8_t calibration : {uint8_t{99}, uint8_t{100}, uint8_t{128}, uint8_t{160}, uint8_t{161}}) {
        SCOPED_TRACE(calibration);
        Rqt2131Bench bench;
        bench.chip.SetCalibration(calibration);
        auto t = bench.MakeInitializedTuner();
        const bool used = calibration >= 100 && calibration <= 160;
        for (ULONG k = 0; k < RQT2131_BAND_EDGE_COUNT; ++k) {
            const LONG edge = 82500000 + (LONG)k * 55000000;
            const LONG expected = used ? edge + (calibration - 128) * (edge / 128) : edge;
            EXPECT_EQ(t->BandEdge(k), (ULONG)expected) << k;
        }
        if (calibration == 100) {
            EXPECT_EQ(t->BandEdge(0), 82500000u - 28u * (82500000u / 128));
        }
        t.reset();
        bench.vsb.reset();
    }
}

TEST_F(Rqt2131Test, FortyEightMegahertzProgramsBothSynthesisersAtTheRequestedFirstIf) {
    Make();
    StartAnalogSetup();
    ASSERT_EQ(tuner->TunePll(48 * kMhz), RES_OK);
    EXPECT_EQ(tuner->Synth().Lo1, 1265500183u);
    EXPECT_EQ(tuner->Synth().FirstIfRequest, 1217500000u);
    const std::vector<Bytes> transfers = b.TakeTunerTransfers();
    ASSERT_GE(transfers.size(), 2u);
    EXPECT_EQ(transfers[0], (Bytes{0x01, 0x18, 0x00, 0x4F, 0x3C, 0x00, 0x49}));
    EXPECT_EQ(transfers[1], (Bytes{0x0B, (uint8_t)((0x61 & 0xE0) | 0)})) << "band 0";
    // The chip stands where the driver computed it.
    EXPECT_EQ(b.chip.Lo1Hz(), 1265500183u);
    EXPECT_EQ(b.chip.Lo2Hz(), tuner->Synth().Lo2);
    ASSERT_TRUE(b.chip.TunedFrequencyHz());
    EXPECT_NEAR((double)*b.chip.TunedFrequencyHz(), 48e6, 1000.0);
    EXPECT_EQ(tuner->CurrentFrequency(), 48 * kMhz);
}

TEST_F(Rqt2131Test, TheInputRangeAndTheVcoBands) {
    Make();
    StartAnalogSetup();
    EXPECT_EQ(tuner->TunePll(1000 * kMhz), RES_OK);
    EXPECT_EQ(tuner->Register(RQT2131_REG_BAND) & 0x1F, 17) << "edge 17 is 1017.5 MHz";
    EXPECT_EQ(tuner->TunePll(1000 * kMhz + 1), RES_INVALID_ARG);
    EXPECT_EQ(tuner->TunePll(48 * kMhz - 1), RES_INVALID_ARG);
    EXPECT_EQ(tuner->TunePll(82500001), RES_OK);
    EXPECT_EQ(tuner->Register(RQT2131_REG_BAND) & 0x1F, 1);
    // 82.5 MHz right after it has the same synthesiser values: only a restart.
    EXPECT_EQ(tuner->TunePll(48 * kMhz), RES_OK);
    EXPECT_EQ(tuner->TunePll(82500000), RES_OK);
    EXPECT_EQ(tuner->Register(RQT2131_REG_BAND) & 0x1F, 0);
}

TEST_F(Rqt2131Test, AFirstIfOnAReferenceSpurMovesOneGridStepOffIt) {
    Make();
    StartAnalogSetup();
    // 414.5 MHz + 1217.5 MHz is 102 x 16 MHz: LO1 would sit on a multiple
    // of the reference, inside the wide zone around it.
    ASSERT_EQ(tuner->TunePll(414500000), RES_OK);
    ASSERT_EQ(tuner->ZoneCount(), 2u) << "the LO2 spur at 1213.75 MHz and the LO1 spur";
    ULONG low = 0, high = 0;
    ASSERT_TRUE(tuner->Zone(0, &low, &high));
    EXPECT_EQ(low, 1213750000u - 191);
    EXPECT_EQ(high, 1213750000u + 191);
    ASSERT_TRUE(tuner->Zone(1, &low, &high));
    EXPECT_EQ(low, 1217500000u - 511);
    EXPECT_EQ(high, 1217500000u + 511);
    EXPECT_EQ(tuner->ChooseFirstIf(1217500000), 1217250000u);
    EXPECT_NEAR((double)tuner->Synth().Lo1, 1631.75e6, 2000.0) << "LO1 = 414.5 MHz + 1217.25 MHz";
    EXPECT_NEAR((double)*b.chip.TunedFrequencyHz(), 414.5e6, 1000.0);
    // Away from the zones the request stands.
    EXPECT_EQ(tuner->ChooseFirstIf(1217000000), 1217000000u);
}

TEST_F(Rqt2131Test, TheZoneStoreMergesOverlapsAndDropsWhatDoesNotFit) {
    Make();
    // Zones outside the first IF passband (1208.5 to 1226.5 MHz) or empty are ignored.
    tuner->AddExclusionZone(1200000000, 1208500000);
    tuner->AddExclusionZone(1226500000, 1230000000);
    tuner->AddExclusionZone(1210000000, 1210000000);
    EXPECT_EQ(tuner->ZoneCount(), 0u);
    // Out of order, then one that bridges two.
    tuner->AddExclusionZone(1212000000, 1212001000);
    tuner->AddExclusionZone(1210000000, 1210001000);
    tuner->AddExclusionZone(1214000000, 1214001000);
    tuner->AddExclusionZone(1210000500, 1212000500);
    ASSERT_EQ(tuner->ZoneCount(), 2u);
    ULONG low = 0, high = 0;
    ASSERT_TRUE(tuner->Zone(0, &low, &high));
    EXPECT_EQ(low, 1210000000u);
    EXPECT_EQ(high, 1212001000u);
    // The store holds 18 zones: the merged record is reused, further zones are dropped.
    for (ULONG i = 0; i < 20; ++i) tuner->AddExclusionZone(1220000000 + i * 10000, 1220000000 + i * 10000 + 100);
    EXPECT_EQ(tuner->ZoneCount(), RQT2131_ZONE_CAPACITY);
    ASSERT_TRUE(tuner->Zone(17, &low, &high));
    EXPECT_EQ(low, 1220000000u + 15 * 10000);
    EXPECT_FALSE(tuner->Zone(18, &low, &high));
}

// The set-up of each mode, register by register, for each chip id; the modes
// follow one another so that each starts from another's values.
TEST_F(Rqt2131Test, EachSetUpModeSetsItsRegistersByChipId) {
    using Registers = std::array<uint8_t, 32>;
    // What a mode makes of registers 0x07, 0x0B and 0x10-0x15.
    auto expected = [](uint8_t id, ULONG mode, Registers r) {
        auto set = [&](int reg, int bits) { r[reg] = (uint8_t)(r[reg] | bits); };
        auto clear = [&](int reg, int bits) { r[reg] = (uint8_t)(r[reg] & ~bits); };
        if (mode == 1) clear(0x07, 0x10), set(0x07, 0x08);
        if (mode == 2) clear(0x07, 0x08), set(0x07, 0x10);
        if (mode == 3) set(0x07, 0x18);
        if (mode == 2) {
            clear(0x0B, 0x60);
            if (id > 0x3E) set(0x15, 0x04);
            if (id < 0x3D) clear(0x15, 0x10);
            r[0x10] = (uint8_t)(r[0x10] | 0x7F);
            r[0x11] = 0xC8;
            r[0x12] = (uint8_t)(id < 0x3D ? (r[0x12] & 0x07) | 0x18 : (r[0x12] & 0x17) | 0x08);
            r[0x13] = (uint8_t)(id < 0x3D ? 0x1C : (r[0x13] & 0x10) | 0x4C);
        } else {
            if (id < 0x3E) set(0x0B, 0x60);
            else clear(0x0B, 0x20), set(0x0B, 0x40);
            if (id >= 0x3E) clear(0x15, 0x04);
            if (mode == 3 && id < 0x3D) clear(0x15, 0x10);
            r[0x10] = (uint8_t)((r[0x10] & 0xB2) | 0x32);
            r[0x11] = 0x7F;
            r[0x12] = (uint8_t)(id < 0x3D ? (r[0x12] & 0x07) | 0xB8 : (r[0x12] & 0x17) | 0xC8);
            r[0x13] = (uint8_t)(id < 0x3D ? 0x5C : (r[0x13] & 0x10) | 0x4C);
        }
        if (mode != 1) clear(0x14, 0x40);
        return r;
    };
    for (uint8_t id : {uint8_t{0x3B}, uint8_t{0x3D}, uint8_t{0x3E}, uint8_t{0x3F}}) {
        Rqt2131Bench bench({id});
        auto t = bench.MakeInitializedTuner();
        for (ULONG mode : {1u, 2u, 3u, 1u, 3u, 2u}) {
            SCOPED_TRACE(testing::Message() << "id " << std::hex << (int)id << " mode " << mode);
            Registers before{};
            for (int reg = 0; reg < 32; ++reg) before[reg] = bench.chip.GetRegister(reg);
            bench.TakeTunerTransfers();
            ASSERT_EQ(t->ApplyStandardSetup(mode), RES_OK);
            EXPECT_EQ(t->SetupMode(), mode);
            const Registers want = expected(id, mode, before);
            // 0x07, 0x0B, 0x10-0x15 in one transfer, then 0x15 with the start bit.
            const std::vector<Bytes> transfers = bench.TakeTunerTransfers();
            ASSERT_EQ(transfers.size(), 4u);
            EXPECT_EQ(transfers[0], (Bytes{0x07, want[0x07]}));
            EXPECT_EQ(transfers[1], (Bytes{0x0B, want[0x0B]}));
            EXPECT_EQ(transfers[2], (Bytes{0x10, want[0x10], want[0x11], want[0x12], want[0x13],
                                           want[0x14], want[0x15]}));
            EXPECT_EQ(transfers[3], (Bytes{0x15, (uint8_t)(want[0x15] | 0x40)}));
        }
        t.reset();
        bench.vsb.reset();
    }
}

// The first IF: the request when no zone holds it; else the grid point
// nearest the centre (on the request's 250 kHz grid) when no zone holds
// that; else the free grid point nearest the centre.
TEST_F(Rqt2131Test, TheFirstIfLeavesTheZonesByTheNearestFreeGridPoint) {
    struct Case {
        std::vector<std::pair<ULONG, ULONG>> zones;
        ULONG request, chosen;
    } cases[] = {
        {{{1212000000, 1212001000}}, 1217375000, 1217375000},
        // The request in a zone, the centre's grid point (1217.625 MHz) free.
        {{{1217370000, 1217380000}}, 1217375000, 1217625000},
        // Both in one zone reaching two steps up and one down: one step down.
        {{{1217400000, 1217600000}, {1217700000, 1217800000}}, 1217500000, 1217250000},
        // Reaching two steps down and one up: one step up.
        {{{1217200000, 1217600000}}, 1217500000, 1217750000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Rqt2131Bench bench;
        auto t = bench.MakeInitializedTuner();
        for (const auto& [low, high] : c.zones) t->AddExclusionZone(low, high);
        EXPECT_EQ(t->ChooseFirstIf(c.request), c.chosen);
        t.reset();
        bench.vsb.reset();
    }
}

TEST_F(Rqt2131Test, TheSameAtscChannelWhileLockedOnlyRestartsTheChip) {
    Make();
    ASSERT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz), RES_OK);
    EXPECT_EQ(WrittenRegisters(), (Bytes{0x07, 0x0B, 0x10, 0x15, 0x01, 0x0B, 0x14}));
    EXPECT_EQ(tuner->SetupMode(), RQT2131_SETUP_DIGITAL);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);

    // TunePll alone: one write of register 0x15 with the start bit, then the ready polls.
    b.serial.calls.clear();
    ASSERT_EQ(tuner->TunePll(Rqt2131Bench::kQuality40Hz), RES_OK);
    ASSERT_FALSE(b.serial.calls.empty());
    EXPECT_FALSE(b.serial.calls[0].read);
    EXPECT_EQ(b.serial.calls[0].written, (Bytes{0x15, (uint8_t)(tuner->Register(0x15))}));
    EXPECT_TRUE(tuner->Register(0x15) & 0x40);
    EXPECT_TRUE(b.serial.calls[1].read);
    EXPECT_EQ(b.serial.calls[1].written, Bytes{0x09}) << "the ready wait";
    b.TakeTunerTransfers();

    // Through Tune: the set-up, the restart and the toggle; no synthesiser word.
    ASSERT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz), RES_OK);
    EXPECT_EQ(WrittenRegisters(), (Bytes{0x07, 0x0B, 0x10, 0x15, 0x15, 0x14}));
}

// A synthesiser word that never reached the chip is not "already there": the
// same tune again programs it instead of only restarting the chip.
TEST_F(Rqt2131Test, AFailedSynthesiserWriteIsWrittenAgainByTheNextTune) {
    Make();
    StartAnalogSetup();
    ASSERT_EQ(tuner->TunePll(100 * kMhz), RES_OK);
    const uint32_t lo1Before = *b.chip.Lo1Hz();
    b.serial.Inject(9, 0, 1);   // the write of registers 0x01-0x06
    EXPECT_EQ(tuner->TunePll(200 * kMhz), 9u);
    ASSERT_EQ(*b.chip.Lo1Hz(), lo1Before);
    ASSERT_EQ(tuner->TunePll(200 * kMhz), RES_OK);
    EXPECT_NE(*b.chip.Lo1Hz(), lo1Before);
    EXPECT_EQ(*b.chip.Lo1Hz(), tuner->Synth().Lo1);
    EXPECT_EQ(*b.chip.Lo2Hz(), tuner->Synth().Lo2);
}

TEST_F(Rqt2131Test, AtscTunesWakeDemodulatorDAndTakeItsStatusWithoutItsPllWord) {
    Make();
    ASSERT_EQ(TuneAtsc(57 * kMhz), RES_OK) << "an empty channel tunes";
    // Demodulator D: digital mode, awake, the 8VSB set-up and the soft reset;
    // the tuner saw only its own registers.
    for (const Bytes& t : b.TakeTunerTransfers()) EXPECT_NE(t.at(0), 0x06) << "no PLL word of D";
    const std::vector<sim::RegisterWrite> demod = b.demodChip.Writes().Entries();
    ASSERT_GE(demod.size(), 4u);
    EXPECT_EQ(demod.back(), (sim::RegisterWrite{0x02, 0x01}));
    EXPECT_EQ(b.demodChip.GetRegister(0x00), 0x03) << "8VSB, awake";
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 0u);

    struct Case {
        ULONG hz;
        ULONG quality;
        ULONG strength;
    } cases[] = {{Rqt2131Bench::kQuality40Hz, 40, 60}, {Rqt2131Bench::kQuality80Hz, 80, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(TuneAtsc(c.hz), RES_OK);
        EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT), 1u);
        EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
        EXPECT_EQ(Status(FE_STATUS_QUALITY), c.quality);
        EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), c.strength);
    }
    EXPECT_EQ(Status(FE_STATUS_AFC, RES_WRONG_STATE), 0xDEADu);
    EXPECT_EQ(tuner->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);

    // 256-QAM takes set-up mode 3; 49 MHz has no channel.
    ASSERT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz, 11), RES_OK);
    EXPECT_EQ(tuner->SetupMode(), RQT2131_SETUP_QAM256);
    EXPECT_EQ(b.vsb->Modulation, 11u);
    EXPECT_EQ(TuneAtsc(49 * kMhz), RES_BUS_FAILURE);
    EXPECT_EQ(TuneAtsc(40 * kMhz), RES_NOT_INITIALIZED) << "outside the tuner's range";
    EXPECT_EQ(TuneAtsc(57 * kMhz, 23, 7), RES_INVALID_ARG);
}

TEST_F(Rqt2131Test, AnalogTunesSwitchTheDemodulatorsAndBlankThePicture) {
    Make();
    b.analog.locked = 1;
    b.video.probe = [this] { return b.chip.Transfers().Size(); };
    ASSERT_EQ(TuneAnalog(67250000, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(b.analog.calls,
              (std::vector<std::string>{"SetActive", "SetOutputSelect", "SetReceptionMode",
                                        "ForwardControl", "SetVideoStandard", "GetModeByte",
                                        "GetIfCenter", "ConfigureVideoPath", "GetCarrierLock",
                                        "GetCarrierLock", "GetCarrierLock", "SetLoopSpeed",
                                        "GetAfcOffset", "CheckInitialized", "ForwardControl"}));
    ASSERT_EQ(b.video.calls.size(), 2u);
    EXPECT_EQ(b.video.calls[0], (AdapterCall{"SetBlank", 1, 64, 0}));
    EXPECT_EQ(b.video.calls[1].on, 0u);
    EXPECT_GT(b.video.calls[1].marker, 0u) << "unblanked after the tuner was written";
    EXPECT_TRUE(b.demodChip.GetRegister(0x00) & 0x80) << "demodulator D asleep";
    EXPECT_EQ(b.vsb->DigitalMode(), 0u);
    EXPECT_EQ(tuner->SetupMode(), RQT2131_SETUP_ANALOG);
    EXPECT_EQ(tuner->Register(0x13) & 0xE0, 0x40) << "67.25 MHz lies outside 79..85 MHz";

    // The same standard again skips the switch; 80 MHz sets the input band.
    b.analog.calls.clear();
    ASSERT_EQ(TuneAnalog(80 * kMhz, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(b.analog.calls.front(), "ForwardControl");
    EXPECT_EQ(tuner->Register(0x13) & 0xE0, 0x60);

    // Failing steps still release the picture and the mute.
    struct Case {
        const char* failing;
        RESULT result;
    } cases[] = {{"ConfigureVideoPath", RES_TUNE_STEP_FAILED}, {"CheckInitialized", RES_TUNE_STEP_FAILED}};
    for (const Case& c : cases) {
        b.analog.results = {{c.failing, RES_BUS_FAILURE}};
        b.analog.calls.clear();
        b.video.calls.clear();
        EXPECT_EQ(TuneAnalog(67250000, TUNER_STANDARD_ANALOG_TV), c.result) << c.failing;
        EXPECT_EQ(b.analog.calls.back(), "ForwardControl");
        ASSERT_FALSE(b.video.calls.empty());
        EXPECT_EQ(b.video.calls.back().on, 0u);
    }
    b.analog.results.clear();
    EXPECT_EQ(TuneAnalog(20 * kMhz, TUNER_STANDARD_ANALOG_TV), RES_NOT_INITIALIZED);

    // FM: the switch to reception mode 16 and the analog set-up.
    b.analog.calls.clear();
    ASSERT_EQ(TuneAnalog(98100000, TUNER_STANDARD_FM), RES_OK);
    EXPECT_EQ(b.analog.calls, (std::vector<std::string>{"SetActive", "SetOutputSelect",
                                                        "SetReceptionMode", "GetIfOffset"}));
    EXPECT_EQ(tuner->CurrentStandard(), (ULONG)TUNER_STANDARD_FM);
    b.analog.results = {{"GetIfOffset", RES_BUS_FAILURE}};
    EXPECT_EQ(TuneAnalog(98100000, TUNER_STANDARD_FM), RES_TUNE_STEP_FAILED);
}

// A failed change of standard has already switched the demodulators: the
// next tune of the standard before it switches them back.
TEST_F(Rqt2131Test, AFailedSwitchToAtscLeavesNoDemodulatorAwakeForTheNextAnalogTune) {
    Make();
    b.analog.locked = 1;
    ASSERT_EQ(TuneAnalog(67250000, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(TuneAtsc(30 * kMhz), RES_NOT_INITIALIZED) << "below the input range";
    EXPECT_EQ(b.vsb->DigitalMode(), 1u);
    ASSERT_EQ(TuneAnalog(67250000, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(b.vsb->DigitalMode(), 0u);
    EXPECT_TRUE(b.demodChip.GetRegister(0x00) & 0x80) << "demodulator D asleep";
    EXPECT_EQ(tuner->CurrentStandard(), (ULONG)TUNER_STANDARD_ANALOG_TV);
}

TEST_F(Rqt2131Test, TheBlankVideoSettingAndAMissingAnalogDemodulator) {
    b.registry.values[{"Parameters", "RQT2131_BlankVideo"}] = 0;
    Make(false);
    EXPECT_EQ(tuner->BlankVideo(), 0u);
    ULONG value = 7;
    EXPECT_EQ(tuner->ReadSetting("Missing", &value, 5), RES_READ_FAILED);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(tuner->ReadSetting(nullptr, &value, 5), RES_NULL_ARG);
    EXPECT_EQ(TuneAnalog(67250000, TUNER_STANDARD_ANALOG_TV), RES_NULL_ARG);
    EXPECT_EQ(TuneAnalog(98100000, TUNER_STANDARD_FM), RES_NULL_ARG);
    TuneRequest request{};
    EXPECT_EQ(tuner->Tune(&request, 15, TUNER_STANDARD_FM), RES_INVALID_ARG);
    EXPECT_EQ(tuner->Tune(&request, 44, TUNER_STANDARD_DVBT), RES_OK) << "not its standard";
    EXPECT_EQ(tuner->Tune(nullptr, 8, TUNER_STANDARD_ATSC), RES_NULL_ARG);
    ULONG caps[7] = {};
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, caps), RES_INVALID_ARG);
}

TEST_F(Rqt2131Test, CapabilitiesByStandardAndSize) {
    Make();
    ULONG caps[8] = {};
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ATSC, 3, caps), RES_INVALID_ARG);
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ATSC, 4, caps), RES_OK);
    EXPECT_EQ(caps[0], 15u);
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, caps), RES_INVALID_ARG);
    ASSERT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, caps), RES_OK);
    EXPECT_EQ(std::vector<ULONG>(caps, caps + 7),
              (std::vector<ULONG>{48000000, 1000000000, 62500, 150, 3, 20, 1}));
    ASSERT_EQ(tuner->GetCapabilities(TUNER_STANDARD_FM, 28, caps), RES_OK);
    EXPECT_EQ(std::vector<ULONG>(caps, caps + 7),
              (std::vector<ULONG>{87500000, 108000000, 62500, 50, 0xFFFFFFFF, 52, 1}));
    // After an NTSC-M-J tune, the Japanese FM band.
    b.analog.locked = 1;
    ASSERT_EQ(TuneAnalog(91250000, TUNER_STANDARD_ANALOG_TV, 2), RES_OK);
    ASSERT_EQ(tuner->GetCapabilities(TUNER_STANDARD_FM, 28, caps), RES_OK);
    EXPECT_EQ(caps[0], 76000000u);
    EXPECT_EQ(caps[1], 90000000u);
    caps[0] = 0xAA;
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_DVBC, 28, caps), RES_OK);
    EXPECT_EQ(caps[0], 0xAAu) << "another standard: nothing written";
    EXPECT_EQ(tuner->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr), RES_NULL_ARG);
}

TEST_F(Rqt2131Test, PowerUpInitialisesAndReTunesTheRememberedRequest) {
    tuner = b.MakeTuner();
    EXPECT_EQ(tuner->SetPowerState(0), RES_OK) << "nothing tuned yet";
    const std::vector<Bytes> startUp = b.TakeTunerTransfers();
    ASSERT_FALSE(startUp.empty());
    EXPECT_EQ(startUp.front().size(), 32u) << "the image";
    EXPECT_EQ(b.analog.calls.front(), "Reinitialize");

    ASSERT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz), RES_OK);
    // Standby keeps bit 0 of register 0x07 and sleeps the analog demodulator.
    b.analog.calls.clear();
    EXPECT_EQ(tuner->SetPowerState(3), RES_OK);
    EXPECT_EQ(b.chip.GetRegister(0x07), tuner->Register(0x07));
    EXPECT_EQ(tuner->Register(0x07) & 0xFE, 0);
    EXPECT_EQ(b.analog.calls, std::vector<std::string>{"SetActive"});
    EXPECT_EQ(tuner->SetPowerState(7), RES_OK);

    // Power-up: the chip starts over and the ATSC request is tuned again.
    b.TakeTunerTransfers();
    ASSERT_EQ(tuner->SetPowerState(0), RES_OK);
    const std::vector<Bytes> again = b.TakeTunerTransfers();
    bool synthesisers = false;
    for (const Bytes& t : again) synthesisers |= t.at(0) == 0x01 && t.size() == 7;
    EXPECT_TRUE(synthesisers) << "the start-up forgot the old synthesiser values";
    EXPECT_EQ(tuner->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    platform::PlatformSleepMs(50);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
}

TEST_F(Rqt2131Test, BusResultsBelowNineCountAsSuccessAndAChipThatNeverGetsReadyGives31) {
    Make();
    b.serial.Inject(8);
    EXPECT_EQ(tuner->WriteRegisters(0x07, 1), RES_OK);
    UCHAR value = 0;
    EXPECT_EQ(tuner->ReadRegister(0x00, &value), RES_OK);
    b.serial.Inject(9, 0, 1);
    EXPECT_EQ(tuner->WriteRegisters(0x07, 1), 9u);
    b.serial.ClearInjection();
    EXPECT_EQ(tuner->WriteRegisters(0x1F, 2), RES_INVALID_ARG);
    EXPECT_EQ(tuner->ReadRegister(0x00, nullptr), RES_NULL_ARG);
    b.chip.SetNeverReady(true);
    EXPECT_EQ(tuner->WaitReady(true), RES_BUS_FAILURE);
    EXPECT_EQ(tuner->ApplyStandardSetup(RQT2131_SETUP_ANALOG), RES_BUS_FAILURE);
    EXPECT_EQ(tuner->ApplyStandardSetup(4), RES_INVALID_ARG);
}

TEST_F(Rqt2131Test, WithoutServicesTheObjectIsNotReady) {
    CRqt2131 noBus(&b.config, &b.tunerConfig, nullptr, nullptr, &b.gpio, &b.video, &b.os, &b.registry);
    EXPECT_FALSE(noBus.Ready());
    EXPECT_EQ(noBus.Initialize(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noBus.SetPowerState(0), RES_NULL_ARG);
    ULONG out = 0;
    EXPECT_EQ(noBus.GetStatus(FE_STATUS_LOCKED, &out), RES_NOT_INITIALIZED);
    b.os.failDelay = true;
    CRqt2131 noDelay(&b.config, &b.tunerConfig, nullptr, &b.serial, &b.gpio, &b.video, &b.os, &b.registry);
    EXPECT_FALSE(noDelay.Ready());
}

} // namespace
} // namespace ocq::test
