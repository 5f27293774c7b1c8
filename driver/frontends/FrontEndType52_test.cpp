// Type 52 on the RQT2131 bench: the chips its option byte and services
// choose, an ATSC tune through the tuner driver that keeps demodulator D's PLL
// word away from the tuner, analog status through the I2C analog IF
// demodulator of the decoder chip (its model behind the RQT2131 model), one
// power-up per standby, and the answers of a front end that is not ready.
#include "driver/frontends/FrontEndType52.h"

#include "driver/demods/I2cIfDemod.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/tests/SimI2c.h"
#include "driver/frame/tests/TestOsServices.h"
#include "driver/tuners/tests/Rqt2131Bench.h"
#include "platform/device/Clock.h"
#include "sim/rf/DecoderIfDemodGroup.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The vision carrier of channel 7 in hertz: the channel starts at 174 MHz and the carrier lies
// 1.25 MHz above that.
constexpr uint32_t kChannel7Hz = 175250000;

// The decoder chip's analog IF demodulator at 0x88 behind the decoder's bus
// handle, listening to the RQT2131 model's output.
struct DecoderIfRig {
    DecoderIfRig(const sim::RfScene& scene, const sim::RfTunerOutput& tuner) {
        bus.Attach(kAddress, group);
        group.SetRfInput(&scene, &tuner);
        HalBus_Create(&handle, &device);
    }
    // The handle refers to the device, so it is destroyed here, before the members are.
    ~DecoderIfRig() { HalBus_Destroy(&handle); }
    static constexpr UCHAR kAddress = 0x88;
    // The declaration order matters: master is built on bus and device on master, so each must
    // exist before the next. The handle is filled last, in the constructor body.
    sim::I2cBus bus;
    sim::DecoderIfDemodGroup group;
    SimI2cMaster master{bus};
    CI2cDevice device{&master, kAddress, nullptr};
    HalBusFunctionTable handle{};
};

// Fixture that joins the tuner bench, the decoder chip's demodulator and one front end. Build must
// run before the tune and status helpers, which use frontEnd without checking it.
class Type52Test : public frame_test::RegistryBoundTest {
protected:
    void SetUp() override {
        frame_test::RegistryBoundTest::SetUp();
        // Puts an NTSC M station on channel 7 for the analog test to find. The rig receives
        // pointers to this scene and to the tuner model, so both see the same signal.
        b.scene.Add({kChannel7Hz, sim::RfStandard::AnalogTv, 60, sim::kVideoNtscM});
        rig = std::make_unique<DecoderIfRig>(b.scene, b.chip);
    }
    // The front end goes first because its IF demodulator was given the rig's bus handle; the rig
    // must outlive it.
    void TearDown() override {
        frontEnd.reset();
        rig.reset();
        frame_test::RegistryBoundTest::TearDown();
    }
    // The option bytes are kept in a member because the configuration stores only a raw pointer to
    // them. On a second call the new front end is fully built before the assignment deletes the
    // old one.
    CFrontEndType52& Build(std::vector<UCHAR> optionBytes, bool withDecoder = true) {
        options = std::move(optionBytes);
        b.config.OptionCount = (UCHAR)options.size();
        b.config.Options = options.empty() ? nullptr : options.data();
        frontEnd = std::make_unique<CFrontEndType52>(&b.config, &b.serial, &b.gpio, &services, &audio,
                                                     &b.video, &b.registry,
                                                     withDecoder ? &rig->handle : nullptr);
        return *frontEnd;
    }
    RESULT TuneAtsc(ULONG frequency, ULONG modulation = 23) {
        TuneRequest request{};
        request.Atsc = {frequency, modulation};
        return frontEnd->Tune(&request, TUNE_REQUEST_SIZE_ATSC, TUNER_STANDARD_ATSC);
    }
    RESULT TuneAnalog(ULONG frequency, ULONG standard = TUNER_STANDARD_ANALOG_TV) {
        TuneRequest request{};
        // An FM request carries 0 in the field where analog TV names its video standard.
        request.Analog = {frequency, 1, standard == TUNER_STANDARD_FM ? 0u : (ULONG)sim::kVideoNtscM, 0};
        return frontEnd->Tune(&request, TUNE_REQUEST_SIZE_ANALOG, standard);
    }
    std::pair<RESULT, ULONG> Status(ULONG kind, ULONG standard) {
        // The starting value 0xDEAD tells an output that was never written from a real reading of
        // 0.
        ULONG out = 0xDEAD;
        const RESULT result = frontEnd->GetStatus(kind, standard, &out);
        return {result, out};
    }
    static std::pair<RESULT, ULONG> Reading(ULONG value) { return {RES_OK, value}; }
    // Whether a transfer to the tuner could be one of demodulator D's PLL
    // words (four bytes from a divider byte below 0x80, or the auxiliary
    // pair {0x9E, 0xC0}).
    bool TunerSawAPllWord() {
        // Taking the transfers also empties the record, so each call judges only the traffic since
        // the last one. As an example, {0x06, x, 0x86, y} counts as a PLL word: four bytes, a
        // first byte below 0x80 and 0x86 in third place.
        for (const Bytes& t : b.TakeTunerTransfers())
            if ((t.size() == 4 && t[0] < 0x80 && t[2] == 0x86) || t == Bytes{0x9E, 0xC0}) return true;
        return false;
    }

    Rqt2131Bench b;
    std::unique_ptr<DecoderIfRig> rig;
    RecordingAudioAdapter audio;
    std::vector<UCHAR> options;
    std::unique_ptr<CFrontEndType52> frontEnd;
};

// Covers both ways to miss byte 2: an empty list, which also makes the Options pointer null, and
// two bytes, where a count of 2 is not greater than the index 2. The 0x3F bytes must not be
// mistaken for the standards byte.
TEST_F(Type52Test, FewerThanThreeOptionBytesOfferAnalogTvOnlyWithoutDemodulatorD) {
    for (const std::vector<UCHAR>& few : {std::vector<UCHAR>{}, std::vector<UCHAR>{0x3F, 0x3F}}) {
        Build(few);
        ASSERT_TRUE(frontEnd->IsReady());
        EXPECT_EQ(frontEnd->GetSupportedStandards(), (ULONG)TUNER_STANDARD_ANALOG_TV);
        EXPECT_EQ(frontEnd->VsbDemod(), nullptr);
        ASSERT_NE(frontEnd->IfDemod(), nullptr);
        EXPECT_EQ(frontEnd->Tuner()->AnalogDemod(), frontEnd->IfDemod());
        EXPECT_EQ(b.demodChip.Transfers().Size(), 0u) << "demodulator D never spoken to";
        ULONG out = 0;
        // The front end has a tuner, so it passes the request on; this answer comes from the tuner
        // driver.
        EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &out), RES_NOT_INITIALIZED)
            << "no demodulator D behind the tuner";
    }
    // Option bytes that name only FM and analog TV, but no decoder bus: no
    // analog IF demodulator either.
    Build({0x3F, 0x3F, 0x30}, false);
    // The standards follow the option byte alone, so 0x30 stays in full although no IF demodulator
    // was built.
    EXPECT_EQ(frontEnd->GetSupportedStandards(), 0x30u);
    EXPECT_EQ(frontEnd->IfDemod(), nullptr);
    // Both standards end at the same null check in AnalogStatus, before the kind is looked at.
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV).first, RES_NULL_ARG);
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_FM).first, RES_NULL_ARG);
}

TEST_F(Type52Test, AnAtscTuneKeepsDemodulatorDsPllWordAwayFromTheTuner) {
    Build({0x3F, 0x3F, 0x01});
    ASSERT_TRUE(frontEnd->IsReady());
    EXPECT_EQ(frontEnd->GetSupportedStandards(), (ULONG)TUNER_STANDARD_ATSC);
    ASSERT_NE(frontEnd->VsbDemod(), nullptr);
    EXPECT_EQ(frontEnd->IfDemod(), nullptr);
    // Drops the transfers of the initialisation, so that the check below sees only those of the
    // tune.
    b.TakeTunerTransfers();

    // Channel 2: the first byte of demodulator D's PLL word would be 0x06,
    // LO2's integer register.
    ASSERT_EQ(TuneAtsc(57000000), RES_OK);
    EXPECT_FALSE(TunerSawAPllWord());
    // The driver's own record of registers 1 to 6 must match what the chip model holds. A stray
    // word that reached the tuner would alter the chip but not the record.
    for (uint8_t reg = 0x01; reg <= 0x06; ++reg)
        EXPECT_EQ(b.chip.GetRegister(reg), frontEnd->Tuner()->Register(reg)) << (int)reg;
    // If the chip model has no LO frequency, value_or gives 0, which cannot match a real frequency
    // in the driver's plan.
    EXPECT_EQ(b.chip.Lo1Hz().value_or(0), frontEnd->Tuner()->Synth().Lo1);
    EXPECT_EQ(b.chip.Lo2Hz().value_or(0), frontEnd->Tuner()->Synth().Lo2);
    EXPECT_EQ(b.demodChip.GetRegister(0x00), 0x03) << "8VSB set up, awake";
    const std::vector<sim::RegisterWrite> demod = b.demodChip.Writes().Entries();
    ASSERT_FALSE(demod.empty());
    // Only the final write is pinned: the reset has to follow the other demodulator writes of the
    // tune.
    EXPECT_EQ(demod.back(), (sim::RegisterWrite{0x02, 0x01})) << "the soft reset";

    // Status through the tuner driver: quality 40 gives strength 60.
    ASSERT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz), RES_OK);
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC), Reading(1));
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_ATSC), Reading(40));
    EXPECT_EQ(Status(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ATSC), Reading(60));
    // DVB-T falls to the default branch of GetStatus, which returns success without writing, so
    // the 0xDEAD of the helper survives.
    EXPECT_EQ(Status(FE_STATUS_LOCKED, TUNER_STANDARD_DVBT), Reading(0xDEAD)) << "not served: untouched";

    // Capabilities through the tuner driver; parameters are not served.
    ULONG record[7] = {0xAA};
    // A size of 4 covers one word. The record starts at 0xAA, so the 15 read next must have been
    // written by this call.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, record), RES_OK);
    EXPECT_EQ(record[0], 15u);
    // Type 52 tests readiness and the record pointer together, so a null record gets the
    // not-initialised code even on a ready front end.
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, nullptr), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_TS_OUTPUT, record, 4), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, record, 4), RES_NOT_SUPPORTED);
    TuneRequest request{};
    // The standard is filtered before the tuner sees the request or its size, so the empty request
    // does no harm.
    EXPECT_EQ(frontEnd->Tune(&request, 36, TUNER_STANDARD_DVBC), RES_OK) << "not served";
}

// Option byte 0x31 sets all three standard bits, so both demodulators are built and analog calls
// must pick the right one.
TEST_F(Type52Test, AnalogStatusComesFromTheDecoderChipsIfDemodulator) {
    Build({0x3F, 0x3F, 0x31});
    ASSERT_TRUE(frontEnd->IsReady());
    EXPECT_EQ(frontEnd->GetSupportedStandards(), 0x31u);
    ASSERT_NE(frontEnd->IfDemod(), nullptr);
    ASSERT_NE(frontEnd->VsbDemod(), nullptr);

    ASSERT_EQ(TuneAnalog(kChannel7Hz), RES_OK);
    // Gives the demodulator 100 ms after the tune before its lock is read.
    platform::PlatformSleepMs(100);
    const std::pair<RESULT, ULONG> locked = Status(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV);
    ASSERT_EQ(locked.first, RES_OK);
    // The raw lock reading is only required to be nonzero; the analog signal kind checked next
    // turns it into exactly 2.
    EXPECT_NE(locked.second, 0u);
    EXPECT_EQ(Status(FE_STATUS_ANALOG_SIGNAL, TUNER_STANDARD_ANALOG_TV), Reading(2));
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), Reading(kChannel7Hz));
    // An empty channel: no signal.
    ASSERT_EQ(TuneAnalog(83250000), RES_OK);
    platform::PlatformSleepMs(100);
    EXPECT_EQ(Status(FE_STATUS_ANALOG_SIGNAL, TUNER_STANDARD_ANALOG_TV), Reading(0));
    // The frequency follows the last tune even where there is no station to lock on.
    EXPECT_EQ(Status(FE_STATUS_FREQUENCY, TUNER_STANDARD_ANALOG_TV), Reading(83250000));
    // FM asks the demodulator's quality operation, which this one does not serve.
    EXPECT_EQ(Status(FE_STATUS_QUALITY, TUNER_STANDARD_FM).first, RES_WRONG_STATE);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ANALOG_TV, nullptr), RES_NULL_ARG);
}

// The Initialize run by the constructor does not set m_powered, so the first power-on after Build
// still reaches the tuner.
TEST_F(Type52Test, PowerOnTwiceReachesTheTunerOnceUntilAStandby) {
    Build({0x3F, 0x3F, 0x01});
    b.TakeTunerTransfers();
    // The part mask is ignored: the analog part is named on a board with ATSC only, and the tuner
    // is powered on all the same.
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ANALOG), RES_OK);
    const std::vector<Bytes> first = b.TakeTunerTransfers();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().size(), 32u) << "the tuner started over with its image";
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    // The second power-on is answered from m_powered alone, with no bus traffic.
    EXPECT_TRUE(b.TakeTunerTransfers().empty());

    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_DIGITAL), RES_OK);
    EXPECT_FALSE(b.TakeTunerTransfers().empty()) << "the chip stood by";
    // The standby cleared the flag, so this power-on goes to the chip again.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(b.TakeTunerTransfers().empty());
}

TEST_F(Type52Test, APowerOnThatFailsIsTriedAgainByTheNext) {
    Build({0x3F, 0x3F, 0x01});
    ASSERT_EQ(frontEnd->SetPowerState(FE_POWER_STANDBY, FE_PART_ALL), RES_OK);
    // Refuses a single address phase at the tuner, so the next power-on fails and the one after it
    // finds the bus working.
    b.bus.InjectNak(Rqt2131Bench::kTunerAddress, sim::I2cNakPhase::Address, 1);
    EXPECT_NE(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    b.TakeTunerTransfers();
    // The failed attempt left m_powered at 0; had it been set, this call would return success
    // without any transfer.
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_OK);
    const std::vector<Bytes> again = b.TakeTunerTransfers();
    ASSERT_FALSE(again.empty()) << "the failed power-on had counted as done";
    EXPECT_EQ(again.front().size(), 32u);
}

// Tells apart two kinds of not ready: a missing service, which leaves no tuner object, and a
// failed initialisation, which leaves one behind.
TEST_F(Type52Test, WithoutItsServicesOrTheChipItIsNotReady) {
    // The null argument is the registry; everything else is supplied, so it alone stops the
    // constructor.
    frontEnd = std::make_unique<CFrontEndType52>(&b.config, &b.serial, &b.gpio, &services, &audio, &b.video,
                                                 nullptr, &rig->handle);
    EXPECT_FALSE(frontEnd->IsReady());
    EXPECT_EQ(frontEnd->Tuner(), nullptr);
    TuneRequest request{};
    ULONG out = 0;
    // Readiness is checked before the size and the request, so their contents do not matter here.
    EXPECT_EQ(frontEnd->Tune(&request, 8, TUNER_STANDARD_ATSC), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_ATSC, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_ATSC, 4, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->SetPowerState(FE_POWER_ON, FE_PART_ALL), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_TS_OUTPUT, &out, 4), RES_NOT_INITIALIZED);

    // A chip that answers another id: built, but its initialisation fails.
    b.bus.Detach(Rqt2131Bench::kTunerAddress);
    Build({0x3F, 0x3F, 0x01});
    EXPECT_FALSE(frontEnd->IsReady());
    // The constructor lowers m_ready but keeps the tuner, so Tune has to refuse by the flag and
    // not by a null pointer.
    EXPECT_NE(frontEnd->Tuner(), nullptr);
    EXPECT_EQ(TuneAtsc(Rqt2131Bench::kQuality40Hz), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TS_OUTPUT, &out, 4), RES_NOT_INITIALIZED);
}

} // namespace
} // namespace ocq::test
