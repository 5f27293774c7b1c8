// The ISDB-T PLL tuner and OFDM demodulator pair on the chip models: the
// divider and its rounding, the 12-byte message, the init table, the lock
// wait's 101st-poll rule, the status readout and power-up.
#include "driver/tuners/IsdbOfdmDemod.h"
#include "driver/tuners/IsdbPllTuner.h"

#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frontends/tests/IsdbBench.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using namespace ocq;
using Bytes = std::vector<uint8_t>;

// The ten leading bytes stay the same in every message expected here. The last two hold the
// divider shifted left by 3: 1658 * 8 = 13,264 = 0x33D0.
Bytes Message(uint8_t b7, uint8_t b8) {
    return {0x02, 0x01, 0xC0, 0x00, 0x10, 0xF1, 0xDA, 0x17, 0x09, 0x38, b7, b8};
}

// A smaller count gives the leading part of the table, for a set-up that was cut short.
std::vector<sim::RegisterWrite> InitTableWrites(size_t count = ISDBT_OFDM_INIT_PAIR_COUNT) {
    std::vector<sim::RegisterWrite> writes;
    for (size_t i = 0; i < count; ++i)
        writes.push_back({ISDBT_OFDM_INIT_TABLE[i].Register, ISDBT_OFDM_INIT_TABLE[i].Value});
    return writes;
}

// Builds the demodulator and tuner pair on the simulated bus. Tests call Build themselves, so that
// they can look at the traffic of construction or discard it first.
class IsdbPairTest : public frame_test::PoolCheckedTest {
protected:
    // The tuner goes first because it was given a plain pointer to the demodulator, and both must
    // be gone before the base class tears down.
    void TearDown() override {
        tuner.reset();
        demod.reset();
        frame_test::PoolCheckedTest::TearDown();
    }
    void Build() {
        demod.reset(new CIsdbOfdmDemod(&b.master, &b.os, &b.config));
        tuner.reset(new CIsdbPllTuner(&b.master, demod.get()));
    }
    RESULT TuneTo(ULONG frequency) {
        OfdmTuneRequest request{};
        request.Frequency = frequency;
        return tuner->Tune(&request);
    }
    // The seed value comes back unchanged when GetStatus leaves its output alone, which the test
    // of an unserved kind relies on.
    ULONG Status(ULONG kind, RESULT expected = RES_OK) {
        ULONG out = 0xDEADBEEF;
        EXPECT_EQ(demod->GetStatus(kind, &out), expected);
        return out;
    }

    // Declared ahead of the two pointers so that it is destroyed after them; both objects hold
    // pointers into it.
    test::IsdbBench b;
    std::unique_ptr<CIsdbOfdmDemod> demod;
    std::unique_ptr<CIsdbPllTuner> tuner;
};

TEST_F(IsdbPairTest, TheDividerRoundsUpAtHalfOfTheRemaindersLeadingPlace) {
    struct Case {
        ULONG frequency;
        ULONG divider;
    };
    // The rounding point follows the size of the remainder: 9,856 is above 5,000 and goes up,
    // while the larger 19,656 is below 50,000 and does not. The last two requests are 1 Hz apart
    // yet give 892 and 894, because the quotient steps and the rounding sets in together.
    const Case cases[] = {
        {473142857, 1658},   // r = 92,792: up
        {100000000, 351},    // r = 19,656: below 50,000
        {50000000, 177},     // r = 9,856: k = 3, up
        {254571857, 892},    // r = 49,952
        {254571858, 894},    // N = 893, r = 50,008: up
    };
    for (const Case& c : cases) EXPECT_EQ(CIsdbPllTuner::Divider(c.frequency), c.divider) << c.frequency;
}

// The default PLL message equals the one for 473,142,857 Hz, yet the state stays ISDBT_TUNED_NONE:
// the default does not count as a tune.
TEST_F(IsdbPairTest, ConstructionWritesTheInitTableAndTheDefaultPllAndTuningSendsTwelveBytes) {
    Build();
    EXPECT_EQ(b.DemodWrites(), InitTableWrites());
    EXPECT_EQ(b.PllTransfers(), (std::vector<Bytes>{Message(0x33, 0xD0)}));
    EXPECT_EQ(tuner->TunedState(), ISDBT_TUNED_NONE);
    b.ForgetTraffic();

    EXPECT_EQ(tuner->SetFrequency(473142857), RES_OK);
    EXPECT_EQ(tuner->SetFrequency(50000000), RES_OK);
    EXPECT_EQ(tuner->SetFrequency(100000000), RES_OK);
    // Dividers 1658, 177 and 351, shifted left by 3, give 0x33D0, 0x0588 and 0x0AF8.
    EXPECT_EQ(b.PllTransfers(), (std::vector<Bytes>{Message(0x33, 0xD0), Message(0x05, 0x88),
                                                     Message(0x0A, 0xF8)}));
    EXPECT_EQ(b.pll.Divider(), 351);
}

// Counts reads and simulated time together, so a change to either the number of polls or their
// spacing shows up: 101 * 5 = 505 ms with lock, 150 * 5 = 750 ms without.
TEST_F(IsdbPairTest, ALockIsTakenAtThe101stPollAndNoLockAfterThe150th) {
    Build();
    tuner->SetFrequency(473142857);
    b.ForgetTraffic();
    ULONG locked = 7;
    uint64_t start = b.NowMs();
    EXPECT_EQ(demod->WaitLock(&locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(b.master.reads, 101);
    EXPECT_EQ(b.NowMs() - start, 505u);

    // The second pass lets the chip lock again but refuses the reads of the lock register, so a
    // failed read alone must keep the result at 0 without ending the wait early.
    for (bool nak : {false, true}) {
        SCOPED_TRACE(nak ? "failing reads" : "never locks");
        b.demod.SetNeverLocks(!nak);
        b.demod.NakRegister(ISDBT_OFDM_REG_LOCK, nak);
        b.ForgetTraffic();
        start = b.NowMs();
        EXPECT_EQ(demod->WaitLock(&locked), RES_OK);
        EXPECT_EQ(locked, 0u);
        EXPECT_EQ(b.master.reads, 150);
        EXPECT_EQ(b.NowMs() - start, 750u);
    }
}

TEST_F(IsdbPairTest, StatusReadsQualityOnlyAfterALockAndAnswersEveryKindAfterTwoWaits) {
    Build();
    ASSERT_EQ(TuneTo(473142857), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_PRESENT), 1u);
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 80u - 40u);   // s = 100 - 60 dBuV
    EXPECT_EQ(Status(FE_STATUS_QUALITY), 60u);
    // The readout control brackets the quality readout.
    const std::vector<sim::RegisterWrite> readout = {{0x60, 0x01}, {0x60, 0x00}};
    // Every status call on a locked channel adds such a pair of writes; the last two belong to the
    // quality request just above.
    const std::vector<sim::RegisterWrite> writes = b.DemodWrites();
    EXPECT_EQ(std::vector<sim::RegisterWrite>(writes.end() - 2, writes.end()), readout);

    // An unserved kind still waits twice and reads, then leaves out alone.
    const uint64_t start = b.NowMs();
    // The doubled 505 ms shows that both lock waits ran to a lock before the kind was refused.
    EXPECT_EQ(Status(FE_STATUS_AFC, RES_WRONG_STATE), 0xDEADBEEFu);
    EXPECT_EQ(b.NowMs() - start, 2 * 505u);

    // Off the channel: no readout, quality 0, strength still from the level.
    ASSERT_EQ(TuneTo(473142857 + 6000000), RES_OK);
    b.ForgetTraffic();
    EXPECT_EQ(Status(FE_STATUS_QUALITY), 0u);
    // The quality readout is the only part of a status call that writes to the chip, so no writes
    // means that it was skipped.
    EXPECT_TRUE(b.DemodWrites().empty());
    EXPECT_EQ(Status(FE_STATUS_LOCKED), 0u);
    // No carrier at all reads s = 0xFF: a strength of 0, not 80 - 255.
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH), 0u);

    ULONG out = 0;
    EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, nullptr), RES_NULL_ARG);
    // Asking for the lock still fails when the level register does, because the level is read for
    // every kind.
    b.demod.NakRegister(ISDBT_OFDM_REG_LEVEL);
    EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &out), RES_BUS_FAILURE);
}

TEST_F(IsdbPairTest, TuneKeepsTheRequestLockedOrNotAndAFailedPllWriteIsReturned) {
    Build();
    EXPECT_EQ(tuner->Tune(nullptr), RES_NULL_ARG);
    // Tune returns RES_OK and keeps the request even though the chip never locks; a caller has to
    // ask for the status to learn about the lock.
    b.demod.SetNeverLocks(true);
    EXPECT_EQ(TuneTo(473142857), RES_OK);
    EXPECT_EQ(tuner->TunedState(), ISDBT_TUNED);
    EXPECT_EQ(tuner->KeptRequest().Frequency, 473142857u);

    // The tune to 100 MHz fails at the PLL, so the kept request must remain the last one that was
    // written successfully.
    b.bus.InjectNak(ISDBT_PLL_DEVICE_ADDRESS, sim::I2cNakPhase::Address, 1);
    EXPECT_EQ(TuneTo(100000000), RES_BUS_FAILURE);
    EXPECT_EQ(tuner->KeptRequest().Frequency, 473142857u);
}

// State 0 is the power-up: it writes the init table, then the default PLL message, then tunes the
// kept request again. States 1 to 3 succeed without touching the bus.
TEST_F(IsdbPairTest, PowerUpReinitialisesBothChipsAndRetunesTheKeptRequest) {
    Build();
    b.ForgetTraffic();
    for (ULONG state : {1u, 2u, 3u}) EXPECT_EQ(tuner->SetPowerState(state), RES_OK);
    EXPECT_EQ(b.Traffic(), 0u);

    // Right after construction: table, default PLL, nothing to re-tune.
    EXPECT_EQ(tuner->SetPowerState(0), RES_WRONG_STATE);
    EXPECT_EQ(b.DemodWrites(), InitTableWrites());
    EXPECT_EQ(b.PllTransfers(), (std::vector<Bytes>{Message(0x33, 0xD0)}));

    ASSERT_EQ(TuneTo(100000000), RES_OK);
    b.ForgetTraffic();
    EXPECT_EQ(tuner->SetPowerState(0), RES_OK);
    // The default message comes first and the kept 100 MHz (divider 351) after it, so the order on
    // the bus matters as well as the content.
    EXPECT_EQ(b.PllTransfers(), (std::vector<Bytes>{Message(0x33, 0xD0), Message(0x0A, 0xF8)}));
    EXPECT_EQ(tuner->TunedState(), ISDBT_TUNED);

    // A refused table write ends the table there; the next power-up starts
    // again at the first pair.
    b.ForgetTraffic();
    // Register 0x40 is the 18th pair of the table, so 17 writes are recorded before the refusal,
    // and the PLL is not written after it.
    b.demod.NakRegister(0x40);
    EXPECT_EQ(tuner->SetPowerState(0), RES_BUS_FAILURE);
    EXPECT_EQ(b.DemodWrites(), InitTableWrites(17));
    EXPECT_TRUE(b.PllTransfers().empty());
    b.demod.NakRegister(0x40, false);
    b.ForgetTraffic();
    EXPECT_EQ(tuner->SetPowerState(0), RES_OK);
    EXPECT_EQ(b.DemodWrites(), InitTableWrites());

    // A tuner without a bus can be built, but power-up and the PLL write must answer RES_NULL_ARG.
    CIsdbPllTuner unbound(nullptr, demod.get());
    EXPECT_EQ(unbound.SetPowerState(0), RES_NULL_ARG);
    EXPECT_EQ(unbound.WritePll(), RES_NULL_ARG);
}

} // namespace
