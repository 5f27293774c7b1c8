/*
 * Runs the type 28 and type 45 front ends against a bench of simulated tuner, demodulator, dish
 * and bus. The tests go from option decoding, through tuning and power handling on both types, to
 * front ends that lack a service or a tuner address. Apart from the decoding test and the empty
 * front ends, objects come from the factory, so the choice by type number is exercised too. Checks
 * look both at the result codes and at the state the simulated parts end up in.
 */
#include "driver/frontends/SatTunerFrontEnds.h"

#include "driver/frontends/FrontEndFactory.h"
#include "driver/tuners/tests/Rqt3190Bench.h"

#include <gtest/gtest.h>

#include <memory>

namespace ocq::test {
namespace {

TEST(SatTunerFrontEndTest, OptionBytesGiveRegulatorKindFlagsAddressAndResetLine) {
    // 0x06 is kind 3 with no flags, the zero address byte must fall back to 0x10, and 0x85 must
    // come through unchanged as the reset line.
    const UCHAR kind3[] = {0x06, 0x00, 0x85};
    // 0x11 sets both flags but leaves kind 0. With two bytes only, the reset line must stay 0xFF.
    const UCHAR flags[] = {0x11, 0x20};
    // The first two rows pass real bytes with counts 0 and 255, so a decoder that ignored the
    // count would return kind 3 and fail.
    const struct {
        UCHAR count;
        const UCHAR* options;
        SatTunerOptions expected;
    } cases[] = {
        {0, kind3, {0, 0, 0, 0x10, 0xFF}},
        {255, kind3, {0, 0, 0, 0x10, 0xFF}},
        {3, kind3, {3, 0, 0, 0x10, 0x85}},
        {2, flags, {0, 1, 1, 0x20, 0xFF}},
    };
    for (const auto& c : cases) {
        const FrontEndConfig config{28, 0xC0, 0, 0xD0, c.count, c.options};
        const SatTunerOptions got = DecodeSatTunerOptions(&config);
        EXPECT_EQ(got.RegulatorKind, c.expected.RegulatorKind) << (int)c.count;
        EXPECT_EQ(got.FlagA, c.expected.FlagA) << (int)c.count;
        EXPECT_EQ(got.FlagB, c.expected.FlagB) << (int)c.count;
        EXPECT_EQ(got.RegulatorAddress, c.expected.RegulatorAddress) << (int)c.count;
        EXPECT_EQ(got.ResetLine, c.expected.ResetLine) << (int)c.count;
    }
}

// The bench must outlive the returned front end, whose destructor still switches the supply off
// through it. The cast holds only for types 28 and 45, which derive from CSatTunerFrontEnd.
std::unique_ptr<CSatTunerFrontEnd> Build(Rqt3190Bench& b, ULONG type) {
    b.frontEnd.FrontEndType = type;
    return std::unique_ptr<CSatTunerFrontEnd>(static_cast<CSatTunerFrontEnd*>(
        CFrontEndFactory().CreateFromTunerConfig(&b.frontEnd, &b.serial, &b.gpio, &b.os, nullptr, nullptr,
                                                 &b.registry, nullptr)));
}

TEST(SatTunerFrontEndTest, Type28TunesThroughDemodulatorAAndSwitchesTheSupplyOffWhenDeleted) {
    Rqt3190Bench b;
    auto frontEnd = Build(b, 28);
    ASSERT_NE(frontEnd, nullptr);
    ASSERT_NE(frontEnd->Tuner(), nullptr);
    EXPECT_EQ(frontEnd->Tuner()->Config().RegulatorAddress, 0x10);
    EXPECT_EQ(frontEnd->Tuner()->Config().RegulatorKind, 0u);
    EXPECT_TRUE(b.tuner.Transfers().Entries().empty());  // type 28 does not power the tuner

    EXPECT_EQ(frontEnd->SetPowerState(0, FE_PART_ALL), RES_OK);
    TuneRequest request{};
    request.Satellite = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    ASSERT_EQ(frontEnd->Tune(&request, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS), RES_OK);
    ULONG locked = 0;
    ASSERT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    // The wrong size is refused by the tuner, whereas the DVB-T call after it never gets that far
    // and so answers RES_OK.
    EXPECT_EQ(frontEnd->Tune(&request, 80, TUNER_STANDARD_DVBS), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->Tune(&request, 88, TUNER_STANDARD_DVBT), RES_OK);

    // The 0xAA filling shows whether a call wrote to the record: it must survive the short size
    // and the DVB-T query, and give way to 15 for DVB-S.
    ULONG caps[2] = {0xAA, 0xAA};
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 3, caps), RES_INVALID_ARG);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBT, 4, caps), RES_OK);
    EXPECT_EQ(caps[0], 0xAAu);
    EXPECT_EQ(frontEnd->GetCapabilities(TUNER_STANDARD_DVBS, 4, caps), RES_OK);
    EXPECT_EQ(caps[0], 15u);

    // Mode 3 is neither on nor off, so it is refused, yet the tuner must still remember it.
    EXPECT_EQ(frontEnd->SetAntennaPower(3, TUNER_STANDARD_DVBS), RES_NOT_INITIALIZED);
    EXPECT_EQ(frontEnd->Tuner()->AntennaPower, 3u);
    EXPECT_EQ(frontEnd->SetAntennaPower(2, TUNER_STANDARD_DVBS), RES_OK);
    EXPECT_FALSE(b.chip.LnbSupplyOn());
    // The DVB-T request is refused with the supply still off, so the supply seen on afterwards
    // comes from the DVB-S request that follows.
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_DVBT), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_DVBS), RES_OK);
    EXPECT_TRUE(b.chip.LnbSupplyOn());

    // The message is four bytes long and must reach the dish byte for byte.
    DiseqcMessageRecord record{0, {0xE0, 0x10, 0x38, 0xF7}, 4, {}};
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_DISEQC_MESSAGE, &record, sizeof(record)), RES_OK);
    EXPECT_EQ(b.dish.Messages().back(), (std::vector<uint8_t>{0xE0, 0x10, 0x38, 0xF7}));
    // The tone is refused in two places: setting it by the tuner, reading it by the front end
    // itself, which supports no parameter reads.
    EXPECT_EQ(frontEnd->SetParameter(FE_PARAM_TONE, &record, sizeof(record)), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->GetParameter(FE_PARAM_TONE, &record, sizeof(record)), RES_NOT_SUPPORTED);
    EXPECT_EQ(frontEnd->Initialize(), RES_NOT_INITIALIZED);

    // The supply has to be on at this point, or finding it off after the deletion would prove
    // nothing.
    ASSERT_TRUE(b.dish.Supply());
    frontEnd.reset();
    EXPECT_FALSE(b.dish.Supply());
}

// On a card without power saving nothing calls SetPowerState: the first
// tune of a type-28 front end switches its tuner and LNB supply on itself
// (once), or it could never lock; a tuner switched off again is switched on
// by the next tune, which locks again.
TEST(SatTunerFrontEndTest, Type28PowersAnUnpoweredTunerBeforeItsFirstTune) {
    Rqt3190Bench b;
    auto frontEnd = Build(b, 28);
    ASSERT_NE(frontEnd, nullptr);
    // Checked before the tune so that the supply found on afterwards can only be the work of Tune.
    EXPECT_FALSE(b.chip.LnbSupplyOn());
    TuneRequest request{};
    request.Satellite = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    ASSERT_EQ(frontEnd->Tune(&request, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS), RES_OK);
    EXPECT_TRUE(b.chip.LnbSupplyOn());
    ULONG locked = 0;
    ASSERT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    // Any state but 0 clears the powered flag, so the next tune has to switch the tuner on again
    // before it can lock.
    ASSERT_EQ(frontEnd->SetPowerState(3, FE_PART_ALL), RES_OK);
    ASSERT_EQ(frontEnd->Tune(&request, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS), RES_OK);
    // Cleared so that the 1 from the first tune cannot pass for a new lock.
    locked = 0;
    ASSERT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
}

TEST(SatTunerFrontEndTest, Type45PowersTheTunerOnAtConstructionAndLocksThroughDemodulatorB) {
    // The bench is given demodulator B's chip identity, the one type 45 is built for.
    Rqt3190Bench b(0, sim::QpskDemodChip::kChipIdB);
    auto frontEnd = Build(b, 45);
    ASSERT_NE(frontEnd, nullptr);
    ASSERT_NE(frontEnd->Tuner(), nullptr);
    // The tuner must work through the same object that the front end owns and later deletes.
    EXPECT_EQ(frontEnd->Tuner()->QpskDemodB(), frontEnd->Demod());
    // Tuner options 1, 1: register 0 without the option bits, active.
    EXPECT_EQ(b.tuner.Registers()[0], 0x01);
    TuneRequest request{};
    request.Satellite = Rqt3190Bench::Request(Rqt3190Bench::kCarrierKhz, 2);
    ASSERT_EQ(frontEnd->Tune(&request, TUNE_REQUEST_SIZE_DVBS, TUNER_STANDARD_DVBS), RES_OK);
    ULONG locked = 0;
    ASSERT_EQ(frontEnd->GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &locked), RES_OK);
    EXPECT_EQ(locked, 1u);
    EXPECT_EQ(frontEnd->SetAntennaPower(1, TUNER_STANDARD_DVBS), RES_OK);

    // Standby leaves B running, switches the supply off, the PLL to standby.
    ASSERT_EQ(frontEnd->SetPowerState(1, FE_PART_ALL), RES_OK);
    EXPECT_FALSE(b.chip.Standby());
    EXPECT_FALSE(b.dish.Supply());
    EXPECT_TRUE(b.tuner.Standby());
}

TEST(SatTunerFrontEndTest, WithoutServicesOrTunerAddressTheSlotsAnswerNotSetUp) {
    Rqt3190Bench b;
    // One missing service, here the registry, is enough to make the constructor stop before it
    // builds anything.
    CFrontEndType28 empty(&b.frontEnd, &b.serial, &b.gpio, &b.os, nullptr);
    TuneRequest request{};
    ULONG out = 0;
    EXPECT_EQ(empty.Tune(&request, 88, TUNER_STANDARD_DVBS), RES_NOT_INITIALIZED);
    EXPECT_EQ(empty.GetStatus(FE_STATUS_LOCKED, TUNER_STANDARD_DVBS, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(empty.GetCapabilities(TUNER_STANDARD_DVBS, 4, &out), RES_NOT_INITIALIZED);
    EXPECT_EQ(empty.SetPowerState(0, FE_PART_ALL), RES_NOT_INITIALIZED);
    EXPECT_EQ(empty.SetParameter(FE_PARAM_DISEQC_MESSAGE, &out, 16), RES_NOT_INITIALIZED);
    // This is the one call that answers RES_NOT_SUPPORTED without a tuner; the others answer
    // RES_NOT_INITIALIZED.
    EXPECT_EQ(empty.SetAntennaPower(1, TUNER_STANDARD_DVBS), RES_NOT_SUPPORTED);
    EXPECT_EQ(empty.Initialize(), RES_NOT_INITIALIZED);

    // Only the tuner's address is cleared, so the demodulator is still built, and the constructor
    // must skip powering a tuner that does not exist.
    b.frontEnd.TunerAddress = 0;
    CFrontEndType45 noTuner(&b.frontEnd, &b.serial, &b.gpio, &b.os, &b.registry);
    EXPECT_NE(noTuner.Demod(), nullptr);
    EXPECT_EQ(noTuner.Tuner(), nullptr);
    EXPECT_EQ(noTuner.Tune(&request, 88, TUNER_STANDARD_DVBS), RES_NOT_INITIALIZED);
}

} // namespace
} // namespace ocq::test
