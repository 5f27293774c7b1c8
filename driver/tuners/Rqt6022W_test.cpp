// The RQT6022 driver of the multi-standard front end on the chip model:
// construction, exact request sizes, the mode of each tune, the IF it hands
// the demodulator for DVB-C, capability answers, the wake, and start-up
// waits that hold the processor.
#include "driver/tuners/Rqt6022W.h"
#include "driver/tuners/tests/Rqt6022Bench.h"

#include "driver/frame/tests/FrameTestSupport.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

constexpr ULONG kMhz = 1000000;

// A delay object that counts its sleeps and stalls.
class CountingDelay : public COsDelay {
public:
    // Both overrides count and then forward to the real delay, so the waits behave as usual while
    // being counted.
    RESULT SleepMs(LONG ms) override {
        ++sleeps;
        return COsDelay::SleepMs(ms);
    }
    void StallUs(USHORT us) override {
        ++stalls;
        COsDelay::StallUs(us);
    }
    int sleeps = 0;
    int stalls = 0;
};

class CountingDelayServices : public FakeOsServices {
public:
    COsDelay* CreateDelay() override { return last = new CountingDelay(); }
    // The latest delay object handed out, from which a test reads the counters while the tuner
    // using it still exists.
    CountingDelay* last = nullptr;
};

class Rqt6022WTest : public frame_test::PoolCheckedTest {
protected:
    Rqt6022WTest() {
        // The multi-standard front end's record: no demodulators, no gate.
        b.tunerConfig = {};
        b.tunerConfig.GateMode = TUNER_GATE_NONE;
        b.tunerConfig.ScanSupported = 1;
    }
    // Builds a tuner on the bench's chip, with the bench's own services unless others are passed.
    // The record is copied at construction, so a test must change b.tunerConfig before calling
    // this.
    std::unique_ptr<CRqt6022W> Make(COsServicesBase* os = nullptr) {
        auto tuner = std::make_unique<CRqt6022W>(&b.config, &b.tunerConfig, &b.master,
                                                 os ? os : &b.os, &b.registry);
        // The start-up runs only on a constructed tuner and must succeed; a failed construction is
        // left for the test to judge.
        if (tuner->Constructed()) {
            EXPECT_EQ(RES_OK, tuner->Initialize());
        }
        return tuner;
    }
    // Fields not named here stay zero, so a bandwidth of 0 stands for one the driver does not
    // know.
    static TuneRequest Ofdm(ULONG frequency, ULONG bandwidth) {
        TuneRequest request{};
        request.Ofdm.Frequency = frequency;
        request.Ofdm.Bandwidth = bandwidth;
        return request;
    }

    Rqt6022Bench b;
};

TEST_F(Rqt6022WTest, ConstructionNeedsTheChipAndItsServices) {
    auto tuner = Make();
    EXPECT_TRUE(tuner->Constructed());
    EXPECT_EQ(0u, b.registry.Get("Parameters", "ATSCColumnSelection"));
    EXPECT_EQ(1u, b.registry.Get("Parameters", "DCABLEColumnSelection"));
    EXPECT_EQ(1u, b.registry.Get("Parameters", "RQT6021_IFVoltageDevider"));
    // This setting is read without write-back, so its default must not appear in the registry.
    EXPECT_FALSE(b.registry.Has("Parameters", "RQT6022_DbgEnable"));
    // Everything but the registry is present, so the null check alone must stop the construction.
    CRqt6022W noRegistry(&b.config, &b.tunerConfig, &b.master, &b.os, nullptr);
    EXPECT_FALSE(noRegistry.Constructed());
    // The services object is there but yields no delay, which stops the constructor before it
    // identifies the chip.
    b.os.failDelay = true;
    CRqt6022W noDelay(&b.config, &b.tunerConfig, &b.master, &b.os, &b.registry);
    EXPECT_FALSE(noDelay.Constructed());
}

TEST_F(Rqt6022WTest, TunesChooseTheirModeAndSizesAreExact) {
    auto tuner = Make();
    ASSERT_TRUE(tuner->Constructed());
    // The first two rows leave the bandwidth unknown, so the 300 MHz limit decides. The last two
    // show that a stated bandwidth wins over the frequency: 177.5 MHz with 8 keeps the 8 MHz row.
    struct Case {
        ULONG frequency;
        ULONG bandwidth;
        ULONG mode;
    } cases[] = {
        {474 * kMhz, 0, RQT6022_MODE_DVBT_8MHZ},
        {177500000, 0, RQT6022_MODE_DVBT_7MHZ},
        {474 * kMhz, 6, RQT6022_MODE_DVBT_6MHZ},
        {177500000, 8, RQT6022_MODE_DVBT_8MHZ},
    };
    for (const Case& c : cases) {
        TuneRequest request = Ofdm(c.frequency, c.bandwidth);
        // 44 bytes are the eleven 4-byte words of an OFDM request.
        ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_DVBT)) << c.frequency;
        EXPECT_EQ(c.mode, tuner->ModeIndex()) << c.frequency << "/" << c.bandwidth;
        EXPECT_EQ(c.frequency, tuner->RfFrequency());
        EXPECT_FALSE(tuner->Busy());
    }
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBT, tuner->RememberedStandard());
    TuneRequest request = Ofdm(474 * kMhz, 8);
    // One byte less and one byte more are both refused, so the size is matched exactly and not
    // taken as a minimum.
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 43, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_INVALID_ARG, tuner->Tune(&request, 45, TUNER_STANDARD_DVBT));
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->Tune(&request, 88, TUNER_STANDARD_DVBS));
    EXPECT_EQ(RES_NULL_ARG, tuner->Tune(nullptr, 44, TUNER_STANDARD_DVBT));

    // 8-VSB at the channel's table frequency; analog by video standard.
    request.Atsc = {61 * kMhz, 23};
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 8, TUNER_STANDARD_ATSC));
    EXPECT_EQ(RQT6022_MODE_8VSB, tuner->ModeIndex());
    // The tuned frequency is the one looked up for the channel, 63 MHz, and not the 61 MHz of the
    // request.
    EXPECT_EQ(63 * kMhz, tuner->RfFrequency());
    request.Analog = {480 * kMhz, 0, 0x10, 0};
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_ANALOG_TV));
    // Even at 480 MHz, standard 0x10 keeps the row its table entry names; the frequency plays no
    // part in the choice.
    EXPECT_EQ(RQT6022_MODE_ANALOG_B, tuner->ModeIndex()) << "no PAL-B/G change here";
    request.Analog = {98 * kMhz, 0, 0, 0};
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_FM));
    EXPECT_EQ(RQT6022_MODE_FM, tuner->ModeIndex());
}

TEST_F(Rqt6022WTest, DvbcAndDmbthTellTheDemodulatorTheirIf) {
    auto tuner = Make();
    TuneRequest request{};
    request.Cable.Frequency = 450 * kMhz;
    EXPECT_EQ(RES_NULL_ARG, tuner->Tune(&request, 36, TUNER_STANDARD_DVBC)) << "no demodulator bound";
    // The first tuner keeps its own copy without a demodulator, so a second one has to be made
    // after binding.
    b.tunerConfig.DigitalDemod = &b.digital;
    auto bound = Make();
    ASSERT_EQ(RES_OK, bound->Tune(&request, 36, TUNER_STANDARD_DVBC));
    EXPECT_EQ(RQT6022_MODE_DVBC, bound->ModeIndex());
    // Comparing with a one-element list checks both the value and that the IF was sent once. It
    // must match the DVB-C row, which shows the mode was selected before the IF was read.
    EXPECT_EQ(std::vector<ULONG>{bound->IfFrequency()}, b.digital.Values(FE_PARAM_IF));
    EXPECT_EQ((ULONG)TUNER_STANDARD_DVBC, bound->RememberedStandard());
}

TEST_F(Rqt6022WTest, CapabilityAnswers) {
    auto tuner = Make();
    // Eight words hold the 32-byte record, the largest size asked for below.
    ULONG record[8] = {};
    // Four bytes would suit the other digital standards, so this refusal comes from the standard;
    // the next one comes from the size.
    EXPECT_EQ(RES_INVALID_ARG, tuner->GetCapabilities(TUNER_STANDARD_ISDBT, 4, record));
    EXPECT_EQ(RES_INVALID_ARG, tuner->GetCapabilities(TUNER_STANDARD_ATSC, 8, record));
    EXPECT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_DMBTH, 4, record));
    EXPECT_EQ(15u, record[0]);
    EXPECT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 32, record));
    // The 32-byte record carries this driver's own settling time in word 3, while the 28-byte one
    // holds 150 in the same word.
    EXPECT_EQ(75u, record[3]);
    EXPECT_EQ(RES_OK, tuner->GetCapabilities(TUNER_STANDARD_ANALOG_TV, 28, record));
    EXPECT_EQ(150u, record[3]);
    EXPECT_EQ(RES_NULL_ARG, tuner->GetCapabilities(TUNER_STANDARD_FM, 28, nullptr));
}

TEST_F(Rqt6022WTest, AWakeRetunesFmOnlyForTheAnalogPart) {
    auto tuner = Make();
    TuneRequest request{};
    request.Analog = {98 * kMhz, 0, 0, 0};
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 16, TUNER_STANDARD_FM));
    ASSERT_EQ(RES_OK, tuner->SetPowerState(3, FE_PART_ALL));
    // The log holds writes to the chip, so an unchanged size later proves that a wake programmed
    // nothing.
    const size_t before = b.chip.Transfers().Size();
    // FM belongs to the analog part: waking the digital part succeeds and keeps the standard
    // remembered, but must not touch the chip.
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_DIGITAL));
    EXPECT_EQ((ULONG)TUNER_STANDARD_FM, tuner->RememberedStandard());
    EXPECT_EQ(before, b.chip.Transfers().Size());
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ANALOG));
    EXPECT_EQ((ULONG)TUNER_STANDARD_FM, tuner->RememberedStandard());
    // Waking the analog part does program the chip again, seen as new writes.
    EXPECT_GT(b.chip.Transfers().Size(), before);
    EXPECT_EQ(RES_NOT_SUPPORTED, tuner->SetPowerState(4, FE_PART_ALL));

    request = Ofdm(474 * kMhz, 8);
    ASSERT_EQ(RES_OK, tuner->Tune(&request, 44, TUNER_STANDARD_ISDBT));
    // Here a wake with ISDB-T remembered succeeds and keeps the standard.
    EXPECT_EQ(RES_OK, tuner->SetPowerState(0, FE_PART_ALL));
    EXPECT_EQ((ULONG)TUNER_STANDARD_ISDBT, tuner->RememberedStandard());
}

TEST_F(Rqt6022WTest, TheStartUpHoldsTheProcessorInsteadOfSleeping) {
    // Declared before the tuner, so it is destroyed after it.
    CountingDelayServices os;
    auto tuner = Make(&os);
    ASSERT_TRUE(tuner->Constructed());
    // Zero sleeps covers construction and Initialize together, because Make runs both. The stall
    // count below shows that waits did take place, so the zero is not just a start-up without
    // waiting.
    EXPECT_EQ(0, os.last->sleeps);
    EXPECT_GT(os.last->stalls, 0);
}

} // namespace
} // namespace ocq::test
