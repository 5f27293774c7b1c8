#include "driver/tuners/Rqt3190.h"

#include "driver/tuners/tests/Rqt3190Bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = sim::DiseqcEvent::Kind;

// The tone bursts the demodulator sent so far.
std::vector<Kind> Bursts(Rqt3190Bench& b) {
    std::vector<Kind> out;
    for (const auto& e : b.chip.Diseqc().Events().Entries())
        if (e.kind == Kind::BurstA || e.kind == Kind::BurstB) out.push_back(e.kind);
    return out;
}

// A CDigitalDemod back end: its parameters recorded in order, the answer
// of each id scripted.
class BackEndDemod : public FakeDigitalDemod {
public:
    std::vector<std::pair<ULONG, ULONG>> parameters;
    std::map<ULONG, RESULT> answers;
    std::vector<std::string> calls;

    RESULT SetParameter(ULONG id, const VOID* value, ULONG size) override {
        parameters.push_back({id, size >= 4 ? *static_cast<const ULONG*>(value) : *static_cast<const UCHAR*>(value)});
        const auto it = answers.find(id);
        return it == answers.end() ? RES_OK : it->second;
    }
    RESULT StartAcquisition() override {
        calls.push_back("StartAcquisition");
        return RES_OK;
    }
    RESULT SetTsOutput(bool on) override {
        calls.push_back(on ? "SetTsOutput(1)" : "SetTsOutput(0)");
        return RES_OK;
    }
    std::vector<ULONG> Ids(std::initializer_list<ULONG> wanted) const {
        std::vector<ULONG> out;
        for (const auto& [id, value] : parameters)
            if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) out.push_back(id);
        return out;
    }
};

TEST(Rqt3190Test, ADigitalDemodBackEndTakesTheTuneAsParametersAndAnyFailureStopsIt) {
    sim::I2cBus bus;
    sim::Rqt3190TunerChip tuner;
    sim::LnbRegulatorChip regulator(0);
    bus.Attach(Rqt3190Bench::kTuner, tuner);
    bus.Attach(Rqt3190Bench::kRegulator, regulator);
    StatusInjectingBus serial{bus};
    FakeOsServices os;
    FakeRegistry registry;
    BackEndDemod demod;
    demod.statusValue = 1;
    FrontEndConfig frontEnd{65, Rqt3190Bench::kTuner, 0, 0, 0, nullptr};
    SatTunerConfig config{Rqt3190Bench::kRegulator, 0, 0, 0, nullptr, nullptr, &demod, 0, 0};
    CRqt3190 sat(&frontEnd, &config, &serial, &os, &registry);
    ASSERT_EQ(RES_OK, sat.SetPowerState(0, 0));

    SatelliteTuneRequest request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    request.Modulation = 20;
    request.InnerFecRate = 3;
    request.SpectralInversion = 2;
    tuner.Transfers().Clear();
    ASSERT_EQ(RES_OK, sat.Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ("SetTsOutput(1)", demod.calls.front());
    EXPECT_EQ("StartAcquisition", demod.calls.back());
    EXPECT_EQ((std::vector<ULONG>{FE_PARAM_MODULATION, FE_PARAM_SPECTRAL_INVERSION, FE_PARAM_OUTER_FEC_RATE,
                                  FE_PARAM_SYMBOL_RATE}),
              demod.Ids({FE_PARAM_MODULATION, FE_PARAM_SPECTRAL_INVERSION, FE_PARAM_OUTER_FEC_RATE,
                         FE_PARAM_SYMBOL_RATE}));
    EXPECT_EQ(1u, tuner.Transfers().Size()) << "one PLL block, no repeater to open";

    // Any result other than 0 stops the tune, small codes too: the PLL is
    // not programmed and no acquisition starts.
    demod.answers[FE_PARAM_SYMBOL_RATE] = RES_DSP_VERSION_ZERO;
    demod.calls.clear();
    tuner.Transfers().Clear();
    EXPECT_EQ(RES_DSP_VERSION_ZERO, sat.Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(0u, tuner.Transfers().Size());
    EXPECT_EQ((std::vector<std::string>{"SetTsOutput(1)"}), demod.calls);
    demod.answers.clear();
    demod.answers[FE_PARAM_MODULATION] = RES_NOT_SUPPORTED;
    EXPECT_EQ(RES_NOT_SUPPORTED, sat.Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(0u, tuner.Transfers().Size());
}

TEST(Rqt3190Test, AQpskBBackEndIsDrivenThroughItsRegistersAndLocks) {
    Rqt3190Bench b(0, sim::QpskDemodChip::kChipIdB);
    auto tuner = b.MakeB();
    struct Case {
        ULONG inversion;
        UCHAR bits76;   // register 0x0C bits 7-6 after the tune
    } cases[] = {{2, 0x80}, {3, 0xC0}, {0, 0x40}};   // other modes keep bit 6
    for (const Case& c : cases) {
        auto request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
        request.SpectralInversion = c.inversion;
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 88, TUNER_STANDARD_DVBS)) << c.inversion;
        EXPECT_EQ(c.bits76, b.chip.GetRegister(0x0C) & 0xC0) << c.inversion;
        EXPECT_EQ(0, b.chip.GetRegister(0x11) & 0x20) << "the output enabled (active low)";
        EXPECT_EQ(1178u, b.Dividers().back());
        EXPECT_FALSE(b.chip.Repeater().IsOpen());
    }
    EXPECT_TRUE(b.Locked(*tuner));
    // Standby leaves demodulator B running: it has no standby of its own.
    ASSERT_EQ(RES_OK, tuner->SetPowerState(1, 0));
    EXPECT_TRUE(b.tuner.Standby());
}

TEST(Rqt3190Test, CommittedSwitchTuneSelectsBandAndPolarisationAndLocks) {
    Rqt3190Bench b;
    auto tuner = b.Make();
    auto request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    ASSERT_EQ(tuner->Tune(&request, sizeof(request), TUNER_STANDARD_DVBS), RES_OK);
    // High band, vertical, position 0: F1 and one repeat, then burst A.
    EXPECT_EQ(b.dish.Messages(), (std::vector<Bytes>{{0xE0, 0x10, 0x38, 0xF1}, {0xE1, 0x10, 0x38, 0xF1}}));
    EXPECT_EQ(Bursts(b), std::vector<Kind>{Kind::BurstA});
    EXPECT_TRUE(b.dish.Supply());
    EXPECT_FALSE(b.dish.VoltageHigh());
    EXPECT_TRUE(b.dish.Tone());
    EXPECT_EQ(b.Dividers().front(), 1178u);  // 1 MHz steps: the IF 1,178,000 kHz
    EXPECT_TRUE(b.Locked(*tuner));
    EXPECT_FALSE(b.tuner.Standby());

    // Horizontal: 18 V and F3; the vertical carrier is gone.
    request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 1);
    ASSERT_EQ(tuner->Tune(&request, sizeof(request), TUNER_STANDARD_DVBS), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (Bytes{0xE1, 0x10, 0x38, 0xF3}));
    EXPECT_TRUE(b.dish.VoltageHigh());
    EXPECT_FALSE(b.Locked(*tuner));

    // The switch frequency itself is the high band; below it the low band.
    request = Rqt3190Bench::Request(11699999, 2);
    ASSERT_EQ(tuner->TuneSatellite(&request), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (Bytes{0xE1, 0x10, 0x38, 0xF0}));
    EXPECT_FALSE(b.dish.Tone());
    request = Rqt3190Bench::Request(11700000, 2);
    ASSERT_EQ(tuner->TuneSatellite(&request), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (Bytes{0xE1, 0x10, 0x38, 0xF1}));
    EXPECT_TRUE(b.dish.Tone());
    EXPECT_EQ(b.Dividers().back(), 1100u);
}

TEST(Rqt3190Test, SingleCableSendsTheWordFiveTimesFramedByTheVoltageAndTunesTheUserBand) {
    Rqt3190Bench b;
    auto tuner = b.Make();
    b.regulator.Transfers().Clear();
    b.tuner.Transfers().Clear();
    auto request = Rqt3190Bench::Request(10750000, 2);  // IF 1,000,000 kHz
    request.Range = 0x105A0079;
    ASSERT_EQ(tuner->Tune(&request, sizeof(request), TUNER_STANDARD_DVBS), RES_OK);
    EXPECT_EQ(b.dish.Messages(), std::vector<Bytes>(5, Bytes{0xE0, 0x10, 0x5A, 0x00, 0xCA}));
    // Regulator A: on, high (0x66), then on, low (0x62), five times.
    std::vector<Bytes> framing;
    for (int i = 0; i < 5; ++i) {
        framing.push_back({0x66});
        framing.push_back({0x62});
    }
    EXPECT_EQ(b.regulator.Transfers().Entries(), framing);
    EXPECT_FALSE(b.dish.Tone());
    const auto regs = tuner->PllRegisters();
    EXPECT_EQ(regs[2], 0x09);
    EXPECT_EQ(regs[3], 0x74);
    EXPECT_EQ(regs[1] & 0x1F, 7);
    EXPECT_EQ(b.Dividers(), std::vector<ULONG>{1210});

    // A word outside ten bits answers 9 before anything is sent.
    const size_t sent = b.dish.Messages().size();
    request.Frequency = 9800000;  // IF 50,000 kHz, user band 0
    request.Range = 0x105A0000;
    EXPECT_EQ(tuner->TuneSatellite(&request), RES_INVALID_ARG);
    EXPECT_EQ(b.dish.Messages().size(), sent);
}

TEST(Rqt3190Test, DiseqcWordsOfTheRequestPickPositionOptionRepeatsAndBurst) {
    Rqt3190Bench b;
    auto tuner = b.Make();
    auto request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    request.DiseqcEnable = 1;
    request.DiseqcSource = 3;  // position 0, option 1: never a burst
    request.DiseqcRepeats = 7;
    request.ToneBurst = 1;
    ASSERT_EQ(tuner->TuneSatellite(&request), RES_OK);
    EXPECT_EQ(request.DiseqcRepeats, 3u);
    // The first message and three repeats (framing byte E1).
    EXPECT_EQ(b.dish.Messages(), (std::vector<Bytes>{{0xE0, 0x10, 0x38, 0xF9},
                                                     {0xE1, 0x10, 0x38, 0xF9},
                                                     {0xE1, 0x10, 0x38, 0xF9},
                                                     {0xE1, 0x10, 0x38, 0xF9}}));
    EXPECT_TRUE(Bursts(b).empty());
    EXPECT_EQ(b.dish.SwitchInput(), 2);
    EXPECT_FALSE(b.Locked(*tuner));  // the carrier is on input 0

    // Range bit 0 and no bit 8: position 1, burst B.
    request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    request.Range = 0x01;
    ASSERT_EQ(tuner->TuneSatellite(&request), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (Bytes{0xE1, 0x10, 0x38, 0xF5}));
    EXPECT_EQ(Bursts(b), std::vector<Kind>{Kind::BurstB});

    // A repeat count setting above 3: the switch command is refused, the tune goes on.
    Rqt3190Bench c;
    c.registry.values[{"Parameters", "DiSEqCRepeatCount"}] = 4;
    auto refused = c.Make();
    request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    EXPECT_EQ(refused->TuneSatellite(&request), RES_OK);
    EXPECT_TRUE(c.dish.Messages().empty());
    EXPECT_EQ(c.Dividers().back(), 1178u);
}

TEST(Rqt3190Test, ManualOffsetSearchAlternatesAroundTheIfAndStopsAtItsHalfWidth) {
    Rqt3190Bench b;
    b.registry.values[{"Parameters", "ManualOffset"}] = 2;
    b.registry.values[{"Parameters", "RQT3190_RF_ATT"}] = 0;  // one block per step
    auto tuner = b.Make();
    b.tuner.Transfers().Clear();
    auto request = Rqt3190Bench::Request(11790000, 2);  // no carrier within the lock window
    ASSERT_EQ(tuner->TuneSatellite(&request), RES_OK);
    // IF 1,190,000, then +2750 and -2750 kHz on the 1 MHz grid.
    EXPECT_EQ(b.Dividers(), (std::vector<ULONG>{1190, 1193, 1187}));

    // 12 MHz off the carrier, 12 MHz half-width: the search finds it.
    Rqt3190Bench c;
    c.registry.values[{"Parameters", "ManualOffset"}] = 12;
    c.registry.values[{"Parameters", "RQT3190_RF_ATT"}] = 0;
    auto searching = c.Make();
    c.tuner.Transfers().Clear();
    request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz - 8250, 2);
    ASSERT_EQ(searching->TuneSatellite(&request), RES_OK);
    EXPECT_TRUE(c.Locked(*searching));
    EXPECT_EQ(c.Dividers(), (std::vector<ULONG>{1170, 1173, 1167, 1175, 1164, 1178}));

    // A symbol rate of 0 gives no offset: no search (it would never end).
    c.tuner.Transfers().Clear();
    request.SymbolRate = 0;
    ASSERT_EQ(searching->TuneSatellite(&request), RES_OK);
    EXPECT_EQ(c.Dividers().size(), 1u);
}

TEST(Rqt3190Test, PllStepBandCodeAndAttenuator) {
    struct Case {
        ULONG attenuatorMode;
        ULONG fixed;
        ULONG defaultStep;
        ULONG ksps;
        ULONG blocks;     // block writes of one ProgramPll
        bool attenuator;
        UCHAR stepCode;
    } cases[] = {
        {2, 0, 1, 27500, 2, true, 1},    // level 2 at threshold 2: second block
        {0, 0, 1, 27500, 1, false, 1},   // always off
        {1, 0, 1, 27500, 1, true, 1},    // always on
        {2, 0, 4, 12000, 2, true, 2},    // a finer default is replaced
        {2, 0, 1, 4000, 2, true, 4},     // below 5000: 125 kHz
        {2, 1, 1, 4000, 2, true, 1},     // fixed step
    };
    for (const Case& c : cases) {
        Rqt3190Bench b;
        b.registry.values[{"Parameters", "RQT3190_RF_ATT"}] = c.attenuatorMode;
        b.registry.values[{"Parameters", "RQT3190_FIXED_TUNER_STEP_SIZE"}] = c.fixed;
        b.registry.values[{"Parameters", "RQT3190_TUNER_DEFAULT_STEP_SIZE"}] = c.defaultStep;
        auto tuner = b.Make();
        b.dish.SetTone(true);  // the carrier's band
        ASSERT_EQ(tuner->ProgramPll(1178000, c.ksps), RES_OK);
        EXPECT_EQ(b.Dividers().size(), c.blocks) << c.attenuatorMode << " " << c.ksps;
        EXPECT_EQ(b.tuner.Attenuator(), c.attenuator) << c.attenuatorMode << " " << c.ksps;
        EXPECT_EQ(tuner->PllRegisters()[1] >> 5, c.stepCode) << c.ksps;
        EXPECT_FALSE(b.chip.Repeater().IsOpen());
    }
    // The attenuator follows the level the PLL reads at the IF: 1 for a
    // 45 dBuV carrier, 0 where no carrier is, against the threshold.
    struct LevelCase {
        ULONG threshold;
        ULONG ifKhz;
        ULONG blocks;
        bool attenuator;
    } levels[] = {
        {3, 1178000, 1, false},   // level 2 below threshold 3
        {1, 1300000, 2, true},    // level 1 at threshold 1
        {2, 1300000, 1, false},   // level 1 below threshold 2
        {1, 1400000, 1, false},   // level 0 below threshold 1
        {0, 1400000, 2, true},    // level 0 at threshold 0
    };
    for (const LevelCase& c : levels) {
        Rqt3190Bench b;
        b.dish.AddTransmitter({11900000, 2, 0, 27500, 45});
        b.registry.values[{"Parameters", "RQT3190_RF_ATT_Threshold"}] = c.threshold;
        auto tuner = b.Make();
        b.dish.SetTone(true);
        ASSERT_EQ(tuner->ProgramPll(c.ifKhz, 27500), RES_OK);
        EXPECT_EQ(b.Dividers().size(), c.blocks) << c.threshold << " " << c.ifKhz;
        EXPECT_EQ(b.tuner.Attenuator(), c.attenuator) << c.threshold << " " << c.ifKhz;
    }
    // Band codes: the table's edges; nothing maps to 5.
    EXPECT_EQ(Rqt3190BandCode(27), 0);
    EXPECT_EQ(Rqt3190BandCode(34), 4);
    EXPECT_EQ(Rqt3190BandCode(37), 6);
    EXPECT_EQ(Rqt3190BandCode(78), 25);
    EXPECT_EQ(Rqt3190BandCode(79), 26);
}

TEST(Rqt3190Test, RegulatorKindsWriteTheirLayouts) {
    struct Case {
        ULONG kind;
        ULONG optionA;
        ULONG optionB;
        std::vector<Bytes> onThenHigh;   // SetLnbPower(true), SetLnbVoltage(true)
        std::vector<Bytes> off;          // SetLnbPower(false)
    } cases[] = {
        {1, 0, 0, {{0x8C}}, {{0x80}}},
        {7, 0, 0, {{0x8C}}, {{0x80}}},   // unknown kinds act as 1
        {0, 0, 0, {{0x66}}, {{0x60}}},
        {2, 0, 0, {{0x66}}, {{0x60}}},
        {0, 0, 1, {{0x62}, {0xC4}, {0x66}}, {{0x60}}},
        {2, 1, 0, {{0xC4}, {0xCC}}, {{0xC0}}},
        {3, 0, 0, {{0x20}, {0x58}, {0x72}}, {{0x20}, {0x58}, {0x60}}},
    };
    for (const Case& c : cases) {
        Rqt3190Bench b(c.kind <= 3 ? (int)c.kind : 1);
        b.demod = std::make_unique<CQpskDemodA>(&b.frontEnd, &b.demodConfig, &b.serial, &b.gpio, &b.os);
        b.config = SatTunerConfig{0x10, c.kind, c.optionA, c.optionB, b.demod.get(), nullptr, nullptr, 0, 0};
        CRqt3190 tuner(&b.frontEnd, &b.config, &b.serial, &b.os, &b.registry);
        ASSERT_EQ(tuner.SetLnbPower(true), RES_OK);
        ASSERT_EQ(tuner.SetLnbVoltage(true), RES_OK);
        EXPECT_EQ(b.regulator.Transfers().Entries(), c.onThenHigh) << c.kind;
        EXPECT_TRUE(b.regulator.Supply()) << c.kind;
        EXPECT_TRUE(b.regulator.VoltageHigh()) << c.kind;
        b.regulator.Transfers().Clear();
        ASSERT_EQ(tuner.SetLnbPower(false), RES_OK);
        EXPECT_EQ(b.regulator.Transfers().Entries(), c.off) << c.kind;
        EXPECT_FALSE(b.regulator.Supply()) << c.kind;
        EXPECT_TRUE(b.dish.Scene().Transmitters().empty()) << c.kind;
    }
}

TEST(Rqt3190Test, SettingsRequestChecksDiseqcRecordsAndPower) {
    Rqt3190Bench b;
    b.registry.values[{"Parameters", "RQT3190_RF_ATT_Threshold"}] = 9;
    b.registry.values[{"Parameters", "RQT3190_TUNER_DEFAULT_STEP_SIZE"}] = 6;
    b.registry.failWrites = false;
    auto tuner = b.Make();
    // Missing values are written back with their defaults.
    EXPECT_EQ(b.registry.Get("Parameters", "RQT3190_RF_ATT"), 2u);
    EXPECT_EQ(b.registry.Get("Parameters", "DiSEqCRepeatCount"), 1u);
    EXPECT_EQ(b.registry.Get("Parameters", "ManualOffset"), 0u);
    b.tuner.Transfers().Clear();
    ASSERT_EQ(tuner->ProgramPll(1178000, 27500), RES_OK);
    EXPECT_EQ(tuner->PllRegisters()[1] >> 5, 1);  // step 6 read as 1

    auto request = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    b.tuner.Transfers().Clear();
    EXPECT_EQ(tuner->Tune(nullptr, 88, TUNER_STANDARD_DVBS), RES_NULL_ARG);
    EXPECT_EQ(tuner->Tune(&request, 80, TUNER_STANDARD_DVBS), RES_INVALID_ARG);
    EXPECT_EQ(tuner->Tune(&request, 88, TUNER_STANDARD_DVBT), RES_OK);
    EXPECT_TRUE(b.tuner.Transfers().Entries().empty());

    DiseqcMessageRecord record{7, {0xE0, 0x10, 0x38, 0xF3}, 4, {}};
    EXPECT_EQ(tuner->DiseqcCommand(FE_PARAM_DISEQC_MESSAGE, nullptr, 16), RES_NULL_ARG);
    EXPECT_EQ(tuner->DiseqcCommand(FE_PARAM_TONE, &record, 16), RES_NOT_SUPPORTED);
    EXPECT_EQ(tuner->DiseqcCommand(FE_PARAM_DISEQC_MESSAGE, &record, 15), RES_INVALID_ARG);
    record.Length = 9;
    EXPECT_EQ(tuner->DiseqcCommand(FE_PARAM_DISEQC_MESSAGE, &record, 16), RES_INVALID_ARG);
    EXPECT_EQ(record.RepeatCount, 3u);
    record.Length = 4;
    record.RepeatCount = 0;
    EXPECT_EQ(tuner->DiseqcCommand(FE_PARAM_DISEQC_MESSAGE, &record, 16), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (Bytes{0xE0, 0x10, 0x38, 0xF3}));

    // Standby: the demodulator sleeps, the supply goes off, the PLL in its standby form.
    ASSERT_EQ(tuner->SetPowerState(1, 0), RES_OK);
    EXPECT_TRUE(b.chip.Standby());
    EXPECT_FALSE(b.dish.Supply());
    EXPECT_TRUE(b.tuner.Standby());
    EXPECT_EQ(tuner->PllRegisters()[0], 0xFD);

    // Without a back end: no delay, defaults, Tune 40.
    SatTunerConfig none{0x10, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0};
    CRqt3190 empty(&b.frontEnd, &none, &b.serial, &b.os, &b.registry);
    EXPECT_EQ(empty.Tune(&request, 88, TUNER_STANDARD_DVBS), RES_NULL_ARG);
    EXPECT_EQ(empty.DiseqcRepeatCount(), 1);
    EXPECT_EQ(empty.DiseqcCommand(FE_PARAM_DISEQC_MESSAGE, &record, 16), RES_NOT_SUPPORTED);
    CRqt3190 noBus(&b.frontEnd, &b.config, nullptr, &b.os, &b.registry);
    EXPECT_EQ(noBus.SetPowerState(0, 0), RES_NULL_ARG);
}

} // namespace
} // namespace ocq::test
