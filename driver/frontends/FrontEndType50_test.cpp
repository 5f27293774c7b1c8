// Type 50 on the bench: its own PLL word for the channel, demodulator D's
// extended set-ups, the tune it skips while locked, ATSC current once the
// PLL is written, the advertised ATSC-DC bit, capabilities and power.
#include "driver/frontends/FrontEndType50.h"

#include "driver/demods/VsbDemodD.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/VsbFrontEndBench.h"
#include "platform/device/Clock.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Transfers = std::vector<Bytes>;

// Each test builds its own bench of simulated PLL, demodulator and services, as the option bytes
// differ. The front end keeps plain pointers into the bench, so the bench has to outlive it; tests
// call Build at most once.
class Type50Test : public frame_test::PoolCheckedTest {
protected:
    // The front end is released before the base class's tear-down, so that its demodulator and
    // delay object are gone by then.
    void TearDown() override {
        frontEnd.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    CFrontEndType50& Build(std::vector<UCHAR> options = {}) {
        bench = std::make_unique<VsbFrontEndBench>(50, std::move(options));
        frontEnd = std::make_unique<CFrontEndType50>(&bench->config, &bench->serial, &bench->gpio,
                                                     &bench->os, &bench->registry, &bench->video);
        return *frontEnd;
    }
    // Fills the two words both records share. A size of 0 stands for the full record size of the
    // standard; any other value is passed on as it is, for the short-record checks.
    RESULT Tune(ULONG frequency, ULONG modulation, ULONG standard = TUNER_STANDARD_ATSC,
                ULONG size = 0) {
        TuneRequest request{};
        request.Words[0] = frequency;
        request.Words[1] = modulation;
        return frontEnd->Tune(&request, size ? size : TuneRequestSize(standard), standard);
    }
    // The start value 0xDEAD shows up when the front end answers RES_OK without writing a status.
    ULONG Status(ULONG kind, ULONG standard = TUNER_STANDARD_ATSC) {
        ULONG out = 0xDEAD;
        EXPECT_EQ(frontEnd->GetStatus(kind, standard, &out), RES_OK);
        return out;
    }
    // Means something only after ForgetTraffic, because building the front end and earlier tunes
    // leave transfers behind.
    bool NoWrites() {
        return bench->pll.Transfers().Size() == 0 && bench->demod.Transfers().Size() == 0;
    }

    std::unique_ptr<VsbFrontEndBench> bench;
    std::unique_ptr<CFrontEndType50> frontEnd;
};

TEST_F(Type50Test, TunesItsOwnPllWordAndSkipsTheSameLockedChannel) {
    Build();
    ASSERT_EQ(frontEnd->Status(), RES_OK);
    EXPECT_EQ(frontEnd->GetSupportedStandards(), (ULONG)TUNER_STANDARD_ATSC);
    EXPECT_EQ(frontEnd->Demod()->IfHz(), 4000000u);
    bench->ForgetTraffic();

    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    // 0x2350 is 9040 steps of 62.5 kHz, or 565 MHz: the channel centre of 521 MHz plus the 44 MHz
    // IF. Then follow the control byte and the band byte for the top band.
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), (Transfers{{0x23, 0x50, 0x8E, 0x08}}));
    // Digital mode, awake, then the extended 8VSB set-up on the 4 MHz IF and the soft reset.
    const std::vector<sim::RegisterWrite> writes = bench->demod.Writes().Entries();
    ASSERT_GT(writes.size(), 12u);
    EXPECT_EQ(writes[0], (sim::RegisterWrite{0x33, 0x03}));
    EXPECT_EQ(writes[4], (sim::RegisterWrite{0x00, 0x03})) << "the set-up's mode write";
    EXPECT_EQ(writes[10], (sim::RegisterWrite{0x0E, 0x12}));
    EXPECT_EQ(writes.back(), (sim::RegisterWrite{0x02, 0x01}));
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    // The demodulator needs time after the soft reset before it reports lock, and the skip tested
    // below depends on that lock.
    platform::PlatformSleepMs(150);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT), 1u);
    EXPECT_EQ(Status(FE_STATUS_QUALITY), 100u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 0u);

    bench->ForgetTraffic();
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    EXPECT_TRUE(NoWrites()) << "locked on it already";
    // Another modulation tunes again.
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 11), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll).size(), 1u);
    EXPECT_EQ(frontEnd->Demod()->Modulation, 11u);
    // The PLL's bands follow the requested frequency.
    struct Case {
        ULONG hz;
        Bytes word;
    } cases[] = {{57000000, {0x06, 0x50, 0x8E, 0x01}},
                 {82000000, {0x08, 0x10, 0x8E, 0x01}},   // snaps to channel 6 (85 MHz)
                 {177000000, {0x0D, 0xD0, 0x8E, 0x02}},
                 {213000000, {0x10, 0x10, 0x8E, 0x02}},
                 {473000000, {0x20, 0x50, 0x8E, 0x08}}};
    for (const Case& c : cases) {
        // Each frequency differs from the one before, so none of these tunes is skipped and each
        // leaves exactly one PLL word.
        ASSERT_EQ(Tune(c.hz, 23), RES_OK) << c.hz;
        EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), Transfers{c.word}) << c.hz;
    }
    // The channel lookup refuses 49 MHz, and TuneDigital reports that as RES_BUS_FAILURE before it
    // writes to the PLL.
    EXPECT_EQ(Tune(49000000, 23), RES_BUS_FAILURE) << "no channel";
}

TEST_F(Type50Test, ACableTuneThatFailsAfterThePllLeavesAtscCurrentAndForgetsNothing) {
    Build();
    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    // The demodulator now refuses register 1, so the PLL write still succeeds and the set-up after
    // it fails. That is the point where ATSC has become current but Tune has not yet put cable in
    // its place.
    bench->demod.NakRegister(0x01);
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 3, TUNER_STANDARD_DVBC), RES_BUS_FAILURE);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
    bench->demod.NakRegister(0x01, false);
    // The same request runs in full this time, because the failed attempt left no channel recorded
    // as set up.
    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 3, TUNER_STANDARD_DVBC), RES_OK);
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_DVBC);
    // Short records and a null request.
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23, TUNER_STANDARD_DVBC, 35), RES_INVALID_ARG);
    // An ATSC record takes 8 bytes, so 7 is one too few.
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23, TUNER_STANDARD_ATSC, 7), RES_INVALID_ARG);
    // The size is checked before the pointer, so 8 is passed here to get as far as the null check.
    EXPECT_EQ(frontEnd->Tune(nullptr, 8, TUNER_STANDARD_ATSC), RES_WRONG_STATE);
}

// The skip of a locked channel looks at the channel the chips stand on: after
// a cable tune to another carrier, the ATSC channel tuned before is tuned
// again, although the lock the demodulator reports is the cable carrier's.
TEST_F(Type50Test, AnAtscTuneAfterACableTuneElsewhereProgramsThePllAgain) {
    Build();
    // This second carrier is 8VSB as well, so the demodulator can lock on it with modulation 23
    // although it is tuned as cable. Modulation and lock then match the ATSC request, and only the
    // frequency differs.
    sim::Transmitter cable{473000000, sim::RfStandard::Atsc8Vsb, 60};
    cable.modulation = sim::kMod8Vsb;
    cable.cnDb = 30.0;
    bench->scene.Add(cable);
    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    ASSERT_EQ(Tune(473000000, 23, TUNER_STANDARD_DVBC), RES_OK);
    // The lock has to be there before the next tune; without it the PLL would be written again
    // anyway and the test would prove nothing about the comparison.
    platform::PlatformSleepMs(150);
    ASSERT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DVBC), 1u);
    bench->ForgetTraffic();
    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), (Transfers{{0x23, 0x50, 0x8E, 0x08}}));
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
}

TEST_F(Type50Test, TheAtscDcBitIsAdvertisedOnlyAndCableHasNoCapabilities) {
    // Three option bytes are the fewest that reach byte 2, whose bit 1 adds ATSC-DC to the
    // supported standards; 0x41 is both standards' bits together.
    Build({0xFF, 0xFF, 0x02});
    EXPECT_EQ(frontEnd->GetSupportedStandards(), 0x41u);
    bench->ForgetTraffic();
    // The standard is advertised, yet Tune handles only ATSC and DVB-C and returns RES_OK for
    // others before touching a chip.
    EXPECT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23, TUNER_STANDARD_ATSC_DC, 8), RES_OK);
    EXPECT_TRUE(NoWrites());
    ULONG out = 0xDEAD;
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC_DC, &out), RES_OK);
    // GetStatus likewise returns RES_OK here and leaves the caller's value alone.
    EXPECT_EQ(out, 0xDEADu);

    // The 0xAA marks show which words are written: none for cable, and only the first for ATSC,
    // where 4 bytes are enough.
    ULONG record[7] = {0xAA, 0xAA};
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBC, 28, record), RES_OK);
    EXPECT_EQ(record[0], 0xAAu);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 3, record), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, record), RES_OK);
    EXPECT_EQ(record[0], 15u);
    EXPECT_EQ(record[1], 0xAAu);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr), RES_NULL_ARG);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_MODULATION, &out, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &out, 4), RES_NOT_SUPPORTED);
}

TEST_F(Type50Test, PowerOnOfTheWholeFrontEndReTunesTheRememberedRequest) {
    Build();
    ASSERT_EQ(Tune(VsbFrontEndBench::kVsbHz, 23), RES_OK);
    bench->ForgetTraffic();
    // Neither a power-on of one part nor a standby of the whole reaches Initialize, so no bus
    // traffic may follow.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_DIGITAL), RES_OK);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    EXPECT_TRUE(NoWrites());
    EXPECT_TRUE(bench->serial.calls.empty());
    // Without lock the re-tune writes the PLL again.
    bench->demod.SetNeverLocks(true);
    // The power-on resets the demodulator and forgets the recorded channel, then sends the kept
    // ATSC request through Tune. The PLL word is therefore the one from the first tune.
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_EQ(VsbFrontEndBench::Take(bench->pll), (Transfers{{0x23, 0x50, 0x8E, 0x08}}));
    EXPECT_EQ(frontEnd->CurrentStandard(), (ULONG)TUNER_STANDARD_ATSC);
}

// Covers the two ways construction can stop early: a missing registry, before any object is made,
// and a delay object that cannot be created, after the demodulator exists. In both cases the
// status stays RES_NOT_INITIALIZED.
TEST_F(Type50Test, WithoutAServiceItStaysNotSetUp) {
    bench = std::make_unique<VsbFrontEndBench>(50);
    CFrontEndType50 noRegistry(&bench->config, &bench->serial, &bench->gpio, &bench->os, nullptr,
                               nullptr);
    EXPECT_EQ(noRegistry.Status(), RES_NOT_INITIALIZED);
    TuneRequest request{};
    EXPECT_EQ(noRegistry.Tune(&request, 8, TUNER_STANDARD_ATSC), RES_NOT_INITIALIZED);
    ULONG out = 0;
    EXPECT_EQ(noRegistry.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &out), RES_NOT_INITIALIZED);
    // Calling Initialize again does not help, because the constructor returned before creating the
    // demodulator.
    EXPECT_EQ(noRegistry.Initialize(), RES_NOT_INITIALIZED);
    bench->os.failDelay = true;
    CFrontEndType50 noDelay(&bench->config, &bench->serial, &bench->gpio, &bench->os,
                            &bench->registry, nullptr);
    EXPECT_EQ(noDelay.Status(), RES_NOT_INITIALIZED);
    // Neither object got as far as a tune, so the tuner has seen no transfer.
    EXPECT_EQ(bench->pll.Transfers().Size(), 0u);
}

} // namespace
} // namespace ocq::test
