/*
 * Drives the type 51 front end against a simulated bench and compares the exact bytes that reach
 * the IF demodulator and the PLL, along with the blanking calls. The fixture builds the front end
 * over the bench's bus, registry and video adapter, so bench state set before construction shapes
 * the start, and faults injected later hit the next matching transfer. Most cases build, clear the
 * recorded traffic if the start does not matter, tune or query, then check the traffic and
 * results. A parameterised suite removes one precondition at a time, and the last tests check how
 * the factory builds this type and what its table holds.
 */
#include "driver/frontends/FrontEndType51.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/tests/Type51Bench.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace ocq;
using test::AdapterCall;
using Bytes = std::vector<std::vector<uint8_t>>;

class Type51Test : public frame_test::PoolCheckedTest {
protected:
    // The front end goes first because its destructor still writes to the bench's registry, and
    // because the base class should see the pool after the object is gone. Tests that delete it
    // themselves set the pointer to null, which makes this delete harmless.
    void TearDown() override {
        delete frontEnd;
        frontEnd = nullptr;
        frame_test::PoolCheckedTest::TearDown();
    }

    // The constructor already writes the IF record and may tune, so registry values, option bytes
    // and injected faults have to be in place before this call. A second call in one test would
    // lose the first object.
    CFrontEndType51* Build() {
        frontEnd = new CFrontEndType51(&b.config, &b.master, &b.gpio, &b.os, &b.registry,
                                       &b.video);
        return frontEnd;
    }
    // Construction's traffic is not what the later checks are about.
    void ForgetTraffic() {
        // Only the recordings are cleared. The front end keeps its remembered request and its
        // current adjust value, so a later tune may still skip the IF record.
        b.ifDemod.Transfers().Clear();
        b.pll.Transfers().Clear();
        b.video.calls.clear();
    }
    // The default size of 16 is the one Tune accepts for an analog request; a test passes another
    // size to reach the argument check.
    RESULT TuneTo(ULONG frequency, ULONG standard = KS_AnalogVideo_NTSC_M, ULONG size = 16) {
        TuneRequest request{};
        request.Analog = {frequency, 1, standard, 0};
        return frontEnd->Tune(&request, size, TUNER_STANDARD_ANALOG_TV);
    }
    // The output starts with a marker value, so a status call that leaves it unwritten cannot pass
    // for a zero result.
    ULONG Status(ULONG kind, RESULT expected = RES_OK) {
        ULONG out = 0xDEADBEEF;
        EXPECT_EQ(frontEnd->GetStatus(kind, TUNER_STANDARD_ANALOG_TV, &out), expected);
        return out;
    }

    test::Type51Bench b;
    CFrontEndType51* frontEnd = nullptr;
};

TEST_F(Type51Test, FirstStartProgramsTheIfDemodAndTunes67_25MHzInsideTheBlanking) {
    ASSERT_NE(Build(), nullptr);
    EXPECT_EQ(frontEnd->Status(), RES_OK);
    EXPECT_EQ(frontEnd->GetSupportedStandards(), (ULONG)TUNER_STANDARD_ANALOG_TV);
    // 0x2C is the base 0x20 combined with the normal adjust value 12; 0x84 is the last byte for an
    // NTSC-M board.
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x2C, 0x84}}));
    // N = (67.25 + 45.75) MHz / 62.5 kHz = 1808, low VHF band.
    EXPECT_EQ(b.PllTransfers(), (Bytes{{0x07, 0x10, 0xCE, 0x01}}));
    // The marker is the PLL transfer count when the adapter was called.
    EXPECT_EQ(b.video.calls, (std::vector<AdapterCall>{{"SetBlank", 1, 64, 0},
                                                        {"SetBlank", 0, 64, 1}}));
    EXPECT_EQ(b.pll.TunedFrequencyHz(), 67250000u);
    EXPECT_FALSE(b.registry.Has("Parameters", "ENG_LastFreq"));  // read only
}

TEST_F(Type51Test, StartTunesTheRememberedFrequencyAndDestructionSavesTheLastOne) {
    // Has to be stored before Build, since the constructor is the only place that reads it.
    b.registry.values[{"Parameters", "ENG_LastFreq"}] = 477250000;
    Build();
    // N = (477.25 + 45.75) MHz / 62.5 kHz = 8368 = 0x20B0, UHF band.
    EXPECT_EQ(b.PllTransfers(), (Bytes{{0x20, 0xB0, 0xCE, 0x08}}));
    // N = (211.25 + 45.75) MHz / 62.5 kHz = 4112 = 0x1010. The frequency lies between 170 and 469
    // MHz, which gives band byte 0x02.
    EXPECT_EQ(TuneTo(211250000), RES_OK);
    EXPECT_EQ(b.PllTransfers().back(), (std::vector<uint8_t>{0x10, 0x10, 0xCE, 0x02}));
    // The frequency is saved by the destructor alone, so the object must go before the registry is
    // checked.
    delete frontEnd;
    frontEnd = nullptr;
    EXPECT_EQ(b.registry.Get("Parameters", "ENG_LastFreq"), 211250000u);
}

TEST_F(Type51Test, TheFmBandAdjustRewritesTheIfRecordBeforeThePllAndBackAfterIt) {
    Build();
    ForgetTraffic();
    // 88 MHz lies inside the 82 to 96 MHz window, so the adjust value goes from 12 to 8 and the
    // third byte becomes 0x20 | 8 = 0x28.
    EXPECT_EQ(TuneTo(88000000), RES_OK);
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x28, 0x84}}));
    ASSERT_EQ(b.video.calls.size(), 2u);
    EXPECT_EQ(b.video.calls[0].marker, 0u);   // the IF record went out before the blanking
    EXPECT_EQ(TuneTo(90000000), RES_OK);      // same adjust value: no rewrite
    EXPECT_EQ(b.IfTransfers().size(), 1u);
    // Outside the window the normal value 12 is needed again, which costs one more IF record.
    EXPECT_EQ(TuneTo(100000000), RES_OK);
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x28, 0x84}, {0x00, 0xD6, 0x2C, 0x84}}));
}

TEST_F(Type51Test, AnAdjustValueTheIfDemodulatorDidNotTakeIsWrittenAgainByTheNextTune) {
    Build();
    ForgetTraffic();
    // The single refusal is used up by the IF record of the next tune. That tune still succeeds,
    // because the adjust step returns no result and the PLL write follows regardless. The front
    // end puts its current value back to 12, so the tune to 90 MHz sees a difference and writes
    // the record again.
    b.bus.InjectNak(test::Type51Bench::kIfDemodAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(TuneTo(88000000), RES_OK);
    EXPECT_TRUE(b.IfTransfers().empty());
    EXPECT_EQ(TuneTo(90000000), RES_OK);
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x28, 0x84}})) << "the chip still held 0x2C";
}

TEST_F(Type51Test, BandEdgesAndBadRequests) {
    Build();
    ForgetTraffic();
    // A wrong size, pointer or standard mask is an invalid argument, found before the request is
    // read. A frequency or video standard the board cannot handle gets past that check and is
    // answered with not supported.
    EXPECT_EQ(TuneTo(67250000, KS_AnalogVideo_NTSC_M, 20), RES_INVALID_ARG);
    TuneRequest request{};
    EXPECT_EQ(frontEnd->Tune(nullptr, 16, TUNER_STANDARD_ANALOG_TV), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->Tune(&request, 16, TUNER_STANDARD_FM), RES_INVALID_ARG);
    EXPECT_EQ(TuneTo(805000001), RES_NOT_SUPPORTED);
    EXPECT_EQ(TuneTo(54999999), RES_NOT_SUPPORTED);
    EXPECT_EQ(TuneTo(67250000, KS_AnalogVideo_NTSC_M_J), RES_NOT_SUPPORTED);
    EXPECT_EQ(TuneTo(67250000, KS_AnalogVideo_PAL_B), RES_NOT_SUPPORTED);
    EXPECT_TRUE(b.PllTransfers().empty());
    EXPECT_TRUE(b.video.calls.empty());
    // A request is remembered only after it has passed the checks, so the start's default
    // frequency is still there.
    EXPECT_EQ(frontEnd->RememberedRequest().Frequency, 67250000u);

    // Both limits belong to the range.
    EXPECT_EQ(TuneTo(805000000), RES_OK);
    EXPECT_EQ(TuneTo(55000000), RES_OK);
    EXPECT_EQ(b.PllTransfers().size(), 2u);
}

TEST_F(Type51Test, TheUnblankingsResultIsTheTunesResultAndAFailedPllWriteIsNot) {
    Build();
    // The bus result of the PLL write is dropped, so the tune reports only what the unblanking
    // returned.
    b.bus.InjectNak(test::Type51Bench::kTunerAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(TuneTo(175250000), RES_OK);
    b.video.result = RES_NOT_SUPPORTED;
    EXPECT_EQ(TuneTo(175250000), RES_NOT_SUPPORTED);
}

TEST_F(Type51Test, AnNtscMJBoardIsNotTunedAtStartAndRefusesNtscM) {
    // Option byte 0 selects the NTSC-M-J board; the constructor tunes only an NTSC-M board.
    b.options[0] = 0;
    Build();
    EXPECT_EQ(frontEnd->Status(), RES_OK);
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x2C, 0x80}}));
    EXPECT_TRUE(b.PllTransfers().empty());
    EXPECT_EQ(TuneTo(91250000), RES_NOT_SUPPORTED);
    EXPECT_TRUE(b.PllTransfers().empty());
    // NTSC-M-J: picture IF 58.75 MHz, N = (91.25 + 58.75) MHz / 62.5 kHz = 2400,
    // and no FM-band adjust on this board.
    EXPECT_EQ(TuneTo(91250000, KS_AnalogVideo_NTSC_M_J), RES_OK);
    EXPECT_EQ(b.PllTransfers(), (Bytes{{0x09, 0x60, 0xCE, 0x01}}));
    // 91.25 MHz lies in the FM window, yet the only IF record is still the one from construction.
    EXPECT_EQ(b.IfTransfers().size(), 1u);
    // The IF demodulator listens on the 58.75 MHz its record chose, where the
    // PLL puts the carrier.
    b.scene.Add({91250000, sim::RfStandard::AnalogTv, 60, KS_AnalogVideo_NTSC_M_J});
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0x40u);
}

TEST_F(Type51Test, LockFollowsTheRfScene) {
    Build();
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);   // no transmitter on the air
    // The transmitter is placed on the default frequency, which the start has already tuned.
    b.scene.Add({67250000, sim::RfStandard::AnalogTv, 60, KS_AnalogVideo_NTSC_M});
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0x40u);
    EXPECT_EQ(Status(FE_STATUS_AFC), 0u);
    EXPECT_EQ(TuneTo(77250000), RES_OK);       // 10 MHz away
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);
}

TEST_F(Type51Test, AfcNibblesMapToSteps) {
    Build();
    // The chip reports the offset in 25 kHz steps as a signed nibble.
    const struct {
        LONG offsetHz;
        // The offset divided by 25 kHz, as four-bit two's complement: -175000 Hz is -7, which is
        // stored as 16 - 7 = 9 and maps to step -2.
        UCHAR nibble;
        LONG step;
    } cases[] = {{-175000, 9, -2}, {-100000, 12, -1}, {-25000, 15, 0}, {0, 0, 0},
                 {25000, 1, 0},    {75000, 3, 1},     {150000, 6, 2},  {-200000, 8, -2}};
    for (const auto& c : cases) {
        // Leaves one transmitter per case, so the previous offset cannot influence the reading.
        b.scene.Clear();
        b.scene.Add({(ULONG)(67250000 + c.offsetHz), sim::RfStandard::AnalogTv, 60});
        EXPECT_EQ((b.ifDemod.PeekStatus() >> 1) & 0x0F, c.nibble) << c.offsetHz;
        // Negative steps travel through an unsigned output, so the value has to be cast back
        // before comparing.
        EXPECT_EQ((LONG)Status(FE_STATUS_AFC), c.step) << c.offsetHz;
        EXPECT_EQ(CFrontEndType51::AfcStep(c.nibble), c.step);
    }
}

TEST_F(Type51Test, StatusChecksItsArgumentsAndPassesBusErrorsOn) {
    Build();
    ULONG out = 5;
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, nullptr),
              RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_FM, &out), RES_INVALID_ARG);
    // An unknown kind is rejected only after both chips have been read, and the output is set to
    // zero.
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, RES_NOT_SUPPORTED), 0u);
    // The tuner is read first and answers; the error comes from the second read.
    b.bus.InjectNak(test::Type51Bench::kIfDemodAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, &out),
              RES_BUS_FAILURE);
    // Here the first read fails, so the call returns before it reaches the IF demodulator,
    // although the tuner's byte is never used.
    b.bus.InjectNak(test::Type51Bench::kTunerAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, &out),
              RES_BUS_FAILURE);
}

TEST_F(Type51Test, Capabilities) {
    Build();
    FrontEndCaps caps{};
    // 28 bytes are the seven ULONG fields of the record.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28,
                                        reinterpret_cast<ULONG*>(&caps)),
              RES_OK);
    EXPECT_EQ(caps.MinimumFrequency, 55000000u);
    EXPECT_EQ(caps.MaximumFrequency, 805000000u);
    EXPECT_EQ(caps.Granularity, 62500u);
    EXPECT_EQ(caps.SettlingTimeMs, 200u);
    EXPECT_EQ(caps.VideoStandards, (ULONG)KS_AnalogVideo_NTSC_M);
    EXPECT_EQ(caps.Reserved, 20u);
    EXPECT_EQ(caps.TuningStrategy, 1u);
    ULONG word[8] = {};
    // The standard is checked first, then the size, then the pointer, and each has its own error
    // code.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 16, word), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_FM, 28, word), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, nullptr), RES_NULL_ARG);
}

TEST_F(Type51Test, PowerUpReinitialisesAndRetunesStandbyChangesNothing) {
    Build();
    EXPECT_EQ(TuneTo(88000000), RES_OK);
    ForgetTraffic();
    // States other than power-on return success without touching a chip.
    EXPECT_EQ(frontEnd->SetPowerState(3, FE_PART_ALL), RES_OK);
    EXPECT_TRUE(b.IfTransfers().empty());
    EXPECT_TRUE(b.PllTransfers().empty());
    EXPECT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_OK);
    // Power-up writes the record with the adjust value in force, 8 for 88 MHz. The retune then
    // finds that value already current, so no second record follows.
    EXPECT_EQ(b.IfTransfers(), (Bytes{{0x00, 0xD6, 0x28, 0x84}}));
    EXPECT_EQ(b.PllTransfers(), (Bytes{{0x08, 0x5C, 0xCE, 0x01}}));
    // A failing IF demodulator write on power-up is reported.
    b.bus.InjectNak(test::Type51Bench::kIfDemodAddress, sim::I2cNakPhase::Address, 1);
    // The error ends power-up before the retune, but the stored status stays good, so a later
    // attempt can succeed.
    EXPECT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_BUS_FAILURE);
    EXPECT_EQ(frontEnd->Status(), RES_OK);
}

TEST_F(Type51Test, DefaultSlots) {
    Build();
    ULONG out = 0;
    AnalogScanRequest scan{};
    // Apart from GetParameter and SetParameter, which this class stubs itself, the calls here
    // reach the base class defaults. Antenna power is the one that reports success.
    EXPECT_EQ(frontEnd->GetCurrentStandard(&out), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &out), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->ResetTuningState(TUNER_STANDARD_ANALOG_TV), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, &out, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &out, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_ANALOG_TV), RES_OK);
    EXPECT_EQ(frontEnd->GetTsPort(TUNER_STANDARD_ANALOG_TV, &out, TUNER_STANDARD_ANALOG_TV),
              RES_NOT_SUPPORTED);
}

TEST_F(Type51Test, AFailedFirstIfWriteDisablesTheFrontEnd) {
    // Injected before Build, so it hits the constructor's own IF write, whose result becomes the
    // lasting status.
    b.bus.InjectNak(test::Type51Bench::kIfDemodAddress, sim::I2cNakPhase::Address, 1);
    Build();
    EXPECT_EQ(frontEnd->Status(), RES_BUS_FAILURE);
    EXPECT_TRUE(b.PllTransfers().empty());
    EXPECT_EQ(TuneTo(67250000), RES_BUS_FAILURE);
    EXPECT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_BUS_FAILURE);
    ULONG out;
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, &out),
              RES_BUS_FAILURE);
}

// Each case takes one thing away; the front end then stays not set up,
// touches no chip and saves nothing.
struct MissingCase {
    const char* name;
    // The pointers are passed by reference so that a case can null one of them; other cases change
    // the bench's configuration instead.
    void (*apply)(test::Type51Bench&, CSerialBus*&, CVideoDecoderAdapter*&, CRegistrySettings*&);
};

class Type51NotSetUpTest : public Type51Test, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(Type51NotSetUpTest, StaysAt17) {
    CSerialBus* bus = &b.master;
    CVideoDecoderAdapter* video = &b.video;
    CRegistrySettings* registry = &b.registry;
    // Must run before construction, as the constructor checks its inputs just once.
    GetParam().apply(b, bus, video, registry);
    // Build is not used here because it always passes the bench's own objects.
    frontEnd = new CFrontEndType51(&b.config, bus, &b.gpio, &b.os, registry, video);
    EXPECT_EQ(frontEnd->Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(TuneTo(67250000), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_NOT_INITIALIZED);
    EXPECT_TRUE(b.IfTransfers().empty());
    EXPECT_TRUE(b.PllTransfers().empty());
    delete frontEnd;
    frontEnd = nullptr;
    // The constructor stores the registry pointer only after every check has passed, so the
    // destructor has nothing to write to.
    EXPECT_EQ(b.registry.writes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Type51NotSetUpTest,
    ::testing::Values(
        MissingCase{"NoBus", [](auto&, auto& bus, auto&, auto&) { bus = nullptr; }},
        MissingCase{"NoVideo", [](auto&, auto&, auto& video, auto&) { video = nullptr; }},
        MissingCase{"NoRegistry", [](auto&, auto&, auto&, auto& reg) { reg = nullptr; }},
        MissingCase{"NoTunerAddress", [](auto& b, auto&, auto&, auto&) { b.config.TunerAddress = 0; }},
        MissingCase{"NoIfAddress", [](auto& b, auto&, auto&, auto&) { b.config.AnalogDemodAddress = 0; }},
        MissingCase{"NoOptions", [](auto& b, auto&, auto&, auto&) { b.config.OptionCount = 0; }},
        MissingCase{"Count255", [](auto& b, auto&, auto&, auto&) { b.config.OptionCount = 255; }},
        MissingCase{"System2", [](auto& b, auto&, auto&, auto&) { b.options[0] = 2; }}),
    [](const auto& info) { return std::string(info.param.name); });

// -- The factory -------------------------------------------------------------

class FrontEndFactoryTest : public frame_test::PoolCheckedTest {
protected:
    // The caller owns the returned front end and must delete it.
    CFrontEnd* FromConfig(ULONG type) {
        b.config.FrontEndType = type;
        return CFrontEndFactory().CreateFromTunerConfig(&b.config, &b.master, &b.gpio, &b.os,
                                                        nullptr, &b.video, &b.registry,
                                                        nullptr);
    }
    test::Type51Bench b;
};

TEST_F(FrontEndFactoryTest, Type51IsBuiltFromTheTunerConfiguration) {
    CFrontEnd* fe = FromConfig(51);
    ASSERT_NE(fe, nullptr);
    EXPECT_EQ(fe->GetSupportedStandards(), 0x20u);
    EXPECT_EQ(b.PllTransfers().size(), 1u);
    delete fe;
}

TEST_F(FrontEndFactoryTest, AFrontEndThatDidNotComeUpIsStillReturned) {
    // The factory does not look at the status, so the failure shows only in the first call on the
    // object.
    b.config.TunerAddress = 0;
    CFrontEnd* fe = FromConfig(51);
    ASSERT_NE(fe, nullptr);
    TuneRequest request{};
    EXPECT_EQ(fe->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV), RES_NOT_INITIALIZED);
    delete fe;
}

TEST_F(FrontEndFactoryTest, UnknownUnregisteredAndWrongFactoryCodesGiveNull) {
    EXPECT_EQ(FromConfig(72), nullptr);   // built by type
    EXPECT_EQ(FromConfig(99), nullptr);
    EXPECT_EQ(FromConfig(0), nullptr);
    EXPECT_EQ(CFrontEndFactory().CreateFromTunerConfig(nullptr, &b.master, &b.gpio, &b.os,
                                                       nullptr, &b.video, &b.registry, nullptr),
              nullptr);
    // 51 is in the table but is built from a configuration, so the by-type path refuses it; 77 and
    // 99 are not in the table.
    for (ULONG type : {51u, 77u, 99u})
        EXPECT_EQ(CFrontEndFactory().CreateFromFrontEndType(type, 0, nullptr, nullptr, &b.os),
                  nullptr)
            << type;
    EXPECT_TRUE(b.PllTransfers().empty());
}

TEST_F(FrontEndFactoryTest, OutOfPoolGivesNull) {
    // Armed just before the call, so the first allocation with the driver's tag fails.
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    EXPECT_EQ(FromConfig(51), nullptr);
}

TEST(FrontEndFactoryTableTest, HoldsThe27TypeCodesOnceEach) {
    // 16 codes here and 11 below make up the 27. An entry has a creator for its own way of
    // building and null for the other.
    const ULONG byConfig[] = {28, 41, 44, 45, 46, 48, 50, 51, 52, 54, 55, 62, 63, 64, 68, 69};
    const ULONG byType[] = {65, 67, 70, 71, 72, 73, 74, 75, 76, 78, 79};
    for (ULONG type : byConfig) {
        const FrontEndFactoryEntry* e = FrontEndFactory_Find(type);
        ASSERT_NE(e, nullptr) << type;
        EXPECT_EQ(e->BuiltBy, FRONT_END_BUILT_BY_CONFIG) << type;
        EXPECT_EQ(e->CreateFromType, nullptr) << type;
    }
    for (ULONG type : byType) {
        const FrontEndFactoryEntry* e = FrontEndFactory_Find(type);
        ASSERT_NE(e, nullptr) << type;
        EXPECT_EQ(e->BuiltBy, FRONT_END_BUILT_BY_TYPE) << type;
        EXPECT_EQ(e->CreateFromConfig, nullptr) << type;
    }
    // A lookup cannot reveal a second entry with the same code, so every pair is compared once.
    for (ULONG i = 0; i < FRONT_END_TYPE_COUNT; ++i)
        for (ULONG j = i + 1; j < FRONT_END_TYPE_COUNT; ++j)
            EXPECT_NE(FRONT_END_FACTORY_TABLE[i].Type, FRONT_END_FACTORY_TABLE[j].Type);
    EXPECT_EQ(FrontEndFactory_Find(51)->CreateFromConfig, &CFrontEndType51::Create);
}

} // namespace
