// The ISDB-T PLL front end (type 54) on the chip models: its checks, its
// power flag, tuning and status through the pair, and the empty object.
#include "driver/frontends/FrontEndType54.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/FrontEndFactory.h"
#include "driver/frontends/tests/IsdbBench.h"
#include "driver/tuners/IsdbOfdmDemod.h"
#include "driver/tuners/IsdbPllTuner.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace ocq;

// Fixture with the chip models in b and one front end on them. Build, or the factory in the first
// test, must fill frontEnd before the helpers use it.
class Type54Test : public frame_test::PoolCheckedTest {
protected:
    void TearDown() override {
        // Frees the front end before the base class finishes, so that none of its allocations are
        // left by then.
        frontEnd.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    CFrontEndType54* Build() {
        frontEnd.reset(new CFrontEndType54(&b.config, &b.master, &b.os));
        return frontEnd.get();
    }
    RESULT TuneTo(ULONG frequency, ULONG size = TUNE_REQUEST_SIZE_OFDM,
                  ULONG standard = TUNER_STANDARD_ISDBT) {
        TuneRequest request{};
        request.Ofdm.Frequency = frequency;
        return frontEnd->Tune(&request, size, standard);
    }
    ULONG Status(ULONG kind, RESULT expected = RES_OK) {
        // A marker value: an output that was never written fails the comparison instead of passing
        // as 0.
        ULONG out = 0xDEADBEEF;
        EXPECT_EQ(frontEnd->GetStatus(kind, TUNER_STANDARD_ISDBT, &out), expected);
        return out;
    }

    test::IsdbBench b;
    std::unique_ptr<CFrontEndType54> frontEnd;
};

TEST_F(Type54Test, TheFactoryBuildsItAndItTunesAndLocksOnTheIsdbTChannel) {
    CFrontEndFactory factory;
    // The cast is right only while the bench's configuration selects type 54, since the factory
    // returns the base class. The null arguments are services that Create does not pass on for
    // this type.
    frontEnd.reset(static_cast<CFrontEndType54*>(factory.CreateFromTunerConfig(
        &b.config, &b.master, nullptr, &b.os, nullptr, nullptr, nullptr, nullptr)));
    ASSERT_NE(frontEnd, nullptr);
    EXPECT_TRUE(frontEnd->IsSetUp());
    EXPECT_EQ(frontEnd->GetSupportedStandards(), (ULONG)TUNER_STANDARD_ISDBT);
    ULONG current = 0;
    // Type 54 does not override GetCurrentStandard, so this is the base class's answer.
    EXPECT_EQ(frontEnd->GetCurrentStandard(&current), RES_NOT_SUPPORTED);

    // The centre of the 470 to 476 MHz channel with the ISDB-T offset of 1/7 MHz: 473 MHz + 142857
    // Hz.
    EXPECT_EQ(TuneTo(473142857), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 40u);
    EXPECT_EQ(Status(FE_STATUS_QUALITY), 60u);
    // One channel up (6 MHz) there is no ISDB-T transmitter.
    EXPECT_EQ(TuneTo(479142857), RES_OK);
    // Tune returned RES_OK without a signal, so the missing lock shows only in the status.
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);
}

TEST_F(Type54Test, RequestsOfOtherStandardsOrShortSizesTouchNoChip) {
    Build();
    // Building the chip objects writes their set-up; dropping that traffic lets the later count of
    // 0 speak for the requests alone.
    b.ForgetTraffic();
    // A size of 36 is below the OFDM request size, so the tune is refused before the tuner is
    // called.
    EXPECT_EQ(TuneTo(473142857, 36), RES_INVALID_ARG);
    EXPECT_EQ(TuneTo(473142857, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_DVBT), RES_OK);
    ULONG out = 0;
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT, &out), RES_OK);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ISDBT, nullptr), RES_NULL_ARG);
    // All four calls above were settled by the front end's own checks.
    EXPECT_EQ(b.Traffic(), 0u);

    ULONG caps[2] = {0, 0};
    // Size 3 is one byte short of the single word that the record needs; 4 is accepted below.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ISDBT, 3, caps), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ISDBT, 4, nullptr), RES_NULL_ARG);
    // The standard is checked before the pointer, so ATSC gets RES_OK where ISDB-T got
    // RES_NULL_ARG for the same null record.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr), RES_OK);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ISDBT, 4, caps), RES_OK);
    EXPECT_EQ(caps[0], 15u);

    ULONG data = 0;
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, &data, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, nullptr, 4), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &data, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, nullptr, 4), RES_NULL_ARG);
    AnalogScanRequest scan{};
    // Analog scan and antenna power are not overridden here either; the base class gives both
    // answers.
    EXPECT_EQ(frontEnd->ScanAnalog(&scan, 20, TUNER_STANDARD_ANALOG_TV, &data), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_ISDBT), RES_OK);
}

TEST_F(Type54Test, APowerOnReachesTheTunerOnceUntilAStandbyAndRetunesTheKeptRequest) {
    Build();
    b.ForgetTraffic();
    // Nothing tuned yet: the chips are set up again and the answer is 62.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_WRONG_STATE);
    // The code 62 still sets the flag, because the chips were set up and only the re-tune was left
    // out.
    EXPECT_TRUE(frontEnd->Powered());
    EXPECT_EQ(b.demod.Writes().Size(), ISDBT_OFDM_INIT_PAIR_COUNT);
    b.ForgetTraffic();
    // Answered from the flag with no traffic; the different part mask changes nothing.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_DIGITAL), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);

    ASSERT_EQ(TuneTo(473142857), RES_OK);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(frontEnd->Powered());
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_EQ(b.pll.Transfers().Size(), 2u);   // the defaults, then the kept channel
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
}

// A power-on that fails on the bus has powered nothing: the next one tries
// again instead of answering 0 over chips that were never set up.
TEST_F(Type54Test, APowerOnThatFailsIsTriedAgainByTheNext) {
    Build();
    // Gives the tuner a request to keep. Without it the retry below would answer 62 instead of
    // RES_OK.
    ASSERT_EQ(TuneTo(473142857), RES_OK);
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    // One refused address at the PLL, used up by the first power-on, so the second can succeed.
    b.bus.InjectNak(ISDBT_PLL_DEVICE_ADDRESS, sim::I2cNakPhase::Address, 1);
    EXPECT_NE(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(frontEnd->Powered());
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_TRUE(frontEnd->Powered());
    EXPECT_EQ(b.pll.Transfers().Size(), 2u);   // the defaults, then the kept channel
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
}

TEST_F(Type54Test, InitializeRewritesTheTableAndTheDefaultPllAndReports17OnAFailure) {
    Build();
    // Moves the PLL away from its default, so that the divider read after Initialize shows the
    // default was really written again.
    ASSERT_EQ(TuneTo(100000000), RES_OK);
    b.ForgetTraffic();
    EXPECT_EQ(frontEnd->Initialize(), RES_OK);
    EXPECT_EQ(b.demod.Writes().Size(), ISDBT_OFDM_INIT_PAIR_COUNT);
    EXPECT_EQ(b.pll.Divider(), 1658);
    // Fails the second step, the PLL write, after the demodulator's table has gone out.
    b.bus.InjectNak(ISDBT_PLL_DEVICE_ADDRESS, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(frontEnd->Initialize(), RES_NOT_INITIALIZED);
    // Now the first step fails as well, at demodulator register 0x01, and the answer is the same.
    b.demod.NakRegister(0x01);
    EXPECT_EQ(frontEnd->Initialize(), RES_NOT_INITIALIZED);
}

TEST_F(Type54Test, WithoutItsServicesOrDelayTheFrontEndStaysEmptyAndAnswers17) {
    struct Case {
        const char* what;
        bool bus, os, delay;
    };
    // Each case takes away exactly one thing, so each early return of the constructor is tried by
    // itself.
    for (const Case& c : {Case{"no bus", false, true, true}, Case{"no services", true, false, true},
                          Case{"no delay", true, true, false}}) {
        SCOPED_TRACE(c.what);
        b.os.failDelay = !c.delay;
        b.ForgetTraffic();
        // The constructor writes to the chips only through the objects it builds, so stopping
        // early must leave the bus silent; the zero traffic at the end of the loop covers this
        // line as well.
        frontEnd.reset(new CFrontEndType54(&b.config, c.bus ? &b.master : nullptr,
                                           c.os ? &b.os : nullptr));
        EXPECT_FALSE(frontEnd->IsSetUp());
        EXPECT_EQ(TuneTo(473142857), RES_NOT_INITIALIZED);
        ULONG out = 0;
        EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ISDBT, &out), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->Initialize(), RES_NOT_INITIALIZED);
        EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ISDBT, 4, &out), RES_NOT_INITIALIZED);
        EXPECT_EQ(b.Traffic(), 0u);
    }
    // The bench keeps this switch between cases. It must be off here, so that the null request is
    // the only reason left for the refusal.
    b.os.failDelay = false;
    Build();
    EXPECT_EQ(frontEnd->Tune(nullptr, TUNE_REQUEST_SIZE_OFDM, TUNER_STANDARD_ISDBT), RES_NOT_INITIALIZED);
}

} // namespace
