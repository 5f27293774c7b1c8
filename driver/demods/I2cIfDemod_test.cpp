/*
 * Checks the IF demodulator that sits in the video decoder chip's register space, using a
 * simulated chip that logs register writes and bus traffic. Constructing the object runs the
 * set-up and deleting it writes 0x5AC back, so tests clear the log after either one before they
 * compare writes. Registers and driver settings that the constructor reads have to be in place
 * before Make is called. The last test leaves the demodulator out and exercises its register map
 * and the 16-bit address adapter directly.
 */
#include "driver/demods/I2cIfDemod.h"

#include "driver/demods/I2cIfDemodRegisters.h"
#include "driver/demods/Subaddr16RegisterBus.h"
#include "driver/demods/tests/IfDemodRigs.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using sim::RegisterWrite;

class I2cIfDemodTest : public IfDemodTest {
protected:
    // The defaults are set-up variant 1 with the AGC bit 7 option off. The handle, services and
    // audio adapter belong to the fixture and outlive the object.
    std::unique_ptr<CI2cIfDemod> Make(ULONG variant = 1, ULONG clearAgcBit7 = 0) {
        return std::make_unique<CI2cIfDemod>(variant, clearAgcBit7, &rig.handle, &services, &audio);
    }
    // Empties the log as well, so that the next call starts from here.
    std::vector<RegisterWrite> TakeWrites() {
        std::vector<RegisterWrite> writes = rig.group.Writes().Entries();
        rig.group.Writes().Clear();
        return writes;
    }
    // Looks for the register whatever value was written and wherever it stands in the list.
    static bool Wrote(const std::vector<RegisterWrite>& writes, uint16_t reg) {
        for (const RegisterWrite& w : writes)
            if (w.reg == reg) return true;
        return false;
    }

    DecoderGroupRig rig{scene, tuner};
};

TEST_F(I2cIfDemodTest, SetUpVariantsSendTheirValuesHighAddressByteFirst) {
    auto demod = Make(1);
    ASSERT_EQ(demod->CheckInitialized(), RES_OK);
    const std::string wire = rig.bus.LogText();
    // After the device byte 88 come the two address bytes, 05 before A8, and then the value. 1A is
    // 26, variant 1's value for 0x5AA.
    EXPECT_NE(wire.find("S 88+ 05+ A8+ 03+ P S 88+ 05+ AA+ 1A+ P S 88+ 05+ AC+ 02+ P"),
              std::string::npos)
        << wire;
    // The first object is deleted before the second is built, and the write its destructor makes
    // is dropped from the log.
    demod.reset();
    TakeWrites();
    auto variant0 = Make(0);
    const std::vector<RegisterWrite> writes = TakeWrites();
    const std::vector<RegisterWrite> expected = {{0x5A8, 4}, {0x5AA, 43}, {0x5AC, 3}};
    // Other set-up writes surround these three, so they are searched for as one unbroken run.
    EXPECT_NE(std::search(writes.begin(), writes.end(), expected.begin(), expected.end()), writes.end());
    ULONG fmIf = 0;
    variant0->GetIfOffset(&fmIf);
    EXPECT_EQ(fmIf, 1300000u);
}

// The set-up overwrites 0x5AC, so the board's value has to be saved beforehand. Reinitialize runs
// the set-up again when the register no longer holds 0x47, and 0x47 must still be what comes back.
TEST_F(I2cIfDemodTest, DeletionRestoresTheBoardsSetupValue) {
    rig.group.SetRegister(0x5AC, 0x47);
    auto demod = Make();
    demod->Reinitialize();
    TakeWrites();
    demod.reset();
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x5AC, 0x47}}));
}

// 0x08 has bit 3 set, which selects the alternate configuration. The set-up then adds bit 5 to
// 0x06B: 0x81 | 0x20 = 0xA1. Output selection writes 0x5A6 first and 0x590 second in both
// directions.
TEST_F(I2cIfDemodTest, TheAlternateConfigurationFollowsBit3OfTheSetupValue) {
    rig.group.SetRegister(0x5AC, 0x08);
    rig.group.SetRegister(0x06B, 0x81);
    auto demod = Make();
    EXPECT_EQ(rig.group.GetRegister(0x06B), 0xA1);
    TakeWrites();
    demod->SetOutputSelect(true);
    demod->SetOutputSelect(false);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x5A6, 3}, {0x590, 0x11}, {0x5A6, 2}, {0x590, 0x91}}));
}

TEST_F(I2cIfDemodTest, SecamLOnBoardVariant1WritesTheOption) {
    for (UCHAR variant : {0, 1}) {
        SCOPED_TRACE(variant);
        auto demod = Make();
        demod->SetBoardVariant(variant);
        // Also drops the 0x5AC write left by the object of the previous round.
        TakeWrites();
        ASSERT_EQ(demod->SetVideoStandard(KS_AnalogVideo_SECAM_L), RES_OK);
        const std::vector<RegisterWrite> writes = TakeWrites();
        EXPECT_EQ(Wrote(writes, 0x59F), variant == 1);
        EXPECT_EQ(writes.front(), (RegisterWrite{0x580, 32}));
        EXPECT_EQ(writes.back(), (RegisterWrite{0x59B, 0x62}));
    }
}

// The option is SECAM-L's: leaving SECAM-L puts the register back as it
// was, so the next standard is demodulated as it is after a fresh start.
TEST_F(I2cIfDemodTest, LeavingSecamLPutsTheOptionRegisterBack) {
    rig.group.SetRegister(0x59F, 0x03);
    auto demod = Make();
    demod->SetBoardVariant(1);
    const ULONG sequence[] = {KS_AnalogVideo_SECAM_L, KS_AnalogVideo_SECAM_L1, KS_AnalogVideo_PAL_B,
                              KS_AnalogVideo_SECAM_L, KS_AnalogVideo_PAL_D};
    // The second 8 matters: going from SECAM-L to SECAM-L1 must not save the 8 as the old value,
    // or PAL-B would not get 0x03 back. The second visit to SECAM-L shows that saving and
    // restoring can be repeated.
    const uint8_t expected[] = {8, 8, 0x03, 8, 0x03};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        ASSERT_EQ(demod->SetVideoStandard(sequence[i]), RES_OK);
        EXPECT_EQ(expected[i], rig.group.GetRegister(0x59F)) << i;
    }
    // Board variant 0 never touches it.
    auto plain = Make();
    TakeWrites();
    for (ULONG standard : {KS_AnalogVideo_SECAM_L, KS_AnalogVideo_PAL_B})
        ASSERT_EQ(plain->SetVideoStandard(standard), RES_OK);
    EXPECT_FALSE(Wrote(TakeWrites(), 0x59F));
}

// The first part feeds raw AFC bytes and checks the small step each one maps to: 0x13 gives 1 and
// 0x40 gives -2, while 0x6E and 0x80 give 0.
TEST_F(I2cIfDemodTest, AfcLadderAndTheOffsetSetting) {
    auto demod = Make();
    const struct {
        uint8_t afc;
        LONG step;
    } cases[] = {{0x13, 1}, {0x40, -2}, {0x6E, 0}, {0x80, 0}};
    for (const auto& c : cases) {
        rig.group.QueueReads(0x5A1, {c.afc});
        LONG step = 99;
        UCHAR locked = 9;
        EXPECT_EQ(demod->GetAfcStep(&step, &locked), RES_OK);
        EXPECT_EQ(step, c.step) << std::hex << (int)c.afc;
    }
    SetParameter("Ignore_AFC_Mapping", 1);
    // The old object goes first, because a plain assignment would build the new one while the old
    // set-up value was still in 0x5AC, and the old destructor would then write over the new
    // set-up.
    demod.reset();
    demod = Make();
    rig.group.QueueReads(0x5A1, {0xFF, 0xFF});  // the step read, then GetAfcOffset's
    LONG step = 0;
    UCHAR locked = 0;
    EXPECT_EQ(demod->GetAfcStep(&step, &locked), RES_OK);
    // With the setting on, the step is taken from the offset, which costs a second read of the
    // register.
    EXPECT_EQ(step, -13);
}

// Gain step 3 succeeds without a write, whereas 32 is written. Control mode 32 is refused before
// anything is sent, and 16 is accepted and read back.
TEST_F(I2cIfDemodTest, GainStepAndControlModeSets) {
    auto demod = Make();
    TakeWrites();
    EXPECT_EQ(demod->SetGainStep(3), RES_OK);
    EXPECT_TRUE(TakeWrites().empty());
    EXPECT_EQ(demod->SetControlMode(32), RES_INVALID_ARG);
    EXPECT_EQ(demod->SetGainStep(32), RES_OK);
    EXPECT_EQ(demod->SetControlMode(16), RES_OK);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x583, 32}, {0x584, 16}}));
    UCHAR mode = 0;
    EXPECT_EQ(demod->GetControlMode(&mode), RES_OK);
    EXPECT_EQ(mode, 16);
    // The null output is reported ahead of the unsupported request.
    EXPECT_EQ(demod->GetQuality(FE_STATUS_LOCKED, nullptr), RES_NULL_ARG);
    ULONG out = 7;
    EXPECT_EQ(demod->GetQuality(FE_STATUS_LOCKED, &out), RES_WRONG_STATE);
}

// The standard is already in force, so its code is not sent again, yet bit 7 of 0x591 is still
// cleared: 0xC3 & 0x7F = 0x43.
TEST_F(I2cIfDemodTest, TheClearAgcBit7FlagActsEvenOnTheSameStandard) {
    auto demod = Make(1, 1);
    demod->SetVideoStandard(KS_AnalogVideo_NTSC_M);
    rig.group.SetRegister(0x591, 0xC3);
    TakeWrites();
    EXPECT_EQ(demod->SetVideoStandard(KS_AnalogVideo_NTSC_M), RES_OK);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x591, 0x43}}));
}

TEST_F(I2cIfDemodTest, SettingsAtConstruction) {
    // The value is non-zero as a whole but its low byte is 0. That is why the first logged write
    // is the AGC speed, 192 or 0xC0, and not the gain.
    SetParameter("DAC_VideoGain", 0x100);
    SetParameter("Fast_AGC_Speed", 1);
    auto demod = Make();
    const std::vector<RegisterWrite> writes = TakeWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], (RegisterWrite{0x591, 192})) << "a gain with low byte 0 is not written first";
    EXPECT_TRUE(Wrote(writes, 0x5B2)) << "the set-up writes the low byte";
    EXPECT_EQ(rig.group.GetRegister(0x5B2), 0);
    TakeWrites();
    demod->ConfigureAcquisitionPath();
    EXPECT_EQ(rig.group.GetRegister(0x593), 0x80);
    EXPECT_EQ(rig.group.GetRegister(0x591), 0xC0);
}

TEST_F(I2cIfDemodTest, LocksOnTheSceneWithTheOffsetOfTheCarrier) {
    auto demod = Make();
    tuner.Set(kChannel13Hz);
    demod->SetActive(true);
    demod->SetOutputSelect(true);
    demod->SetReceptionMode(TUNER_STANDARD_ANALOG_TV);
    ASSERT_EQ(demod->SetVideoStandard(KS_AnalogVideo_NTSC_M), RES_OK);
    ULONG out = 0;
    EXPECT_EQ(demod->GetStatus(FE_STATUS_LOCKED, &out), RES_OK);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(demod->GetStatus(FE_STATUS_AFC, &out), RES_OK);
    EXPECT_EQ((LONG)out, 1);
    LONG offset = 0;
    demod->GetAfcOffset(&offset);
    EXPECT_EQ(offset, 303);
    demod->GetVideoPresent(&out);
    EXPECT_EQ(out, 1u);
    demod->GetSignalPresent(&out);
    EXPECT_EQ(out, 1u);
    // Tuning 800 kHz below the channel is enough to lose both the carrier lock and the signal,
    // with no new set-up of the demodulator.
    tuner.Set(kChannel13Hz - 800000);
    demod->GetCarrierLock(&out);
    EXPECT_EQ(out, 0u);
    demod->GetSignalPresent(&out);
    EXPECT_EQ(out, 0u);
}

// A missing bus handle leaves the object usable and reads as 0, so the 9 is replaced. Missing
// audio makes CheckInitialized fail, yet the NCO word still goes out; its top byte 0x12 lands in
// 0x589.
TEST_F(I2cIfDemodTest, WithoutABusHandleItWorksOnZeros) {
    CI2cIfDemod demod(1, 0, nullptr, &services, &audio);
    EXPECT_EQ(demod.CheckInitialized(), RES_OK);
    ULONG out = 9;
    EXPECT_EQ(demod.GetCarrierLock(&out), RES_OK);
    EXPECT_EQ(out, 0u);
    CI2cIfDemod noAudio(1, 0, &rig.handle, &services, nullptr);
    EXPECT_EQ(noAudio.CheckInitialized(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noAudio.SetIfNcoWord(0x123456), RES_OK) << "the register map exists";
    EXPECT_EQ(rig.group.GetRegister(0x589), 0x12);
}

TEST_F(I2cIfDemodTest, TheMapHas55RegistersAndTheAdapterTakesTwoAddressBytes) {
    CSubaddr16RegisterBus adapter(&rig.handle);
    CI2cIfDemodRegisters map(&adapter);
    EXPECT_EQ(map.Count(), I2C_IF_REGISTER_COUNT);
    map.Write(I2C_IF_AFC, 5);  // read-only: nothing sent
    EXPECT_EQ(map.Write(0x519, 5), RES_INVALID_ARG) << "not in the map";
    EXPECT_TRUE(TakeWrites().empty());

    const ULONG address = 0x5B2;
    const ULONG value = 0x77;
    // The adapter takes address and value as 4-byte numbers here and puts 0x77 into 0x5B2. An
    // address length of 1 is refused below.
    EXPECT_EQ(adapter.Write(&address, 4, &value, 4), RES_OK);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x5B2, 0x77}}));
    EXPECT_EQ(adapter.Write(&address, 1, &value, 4), RES_INVALID_ARG);
    EXPECT_EQ(adapter.SetBusLock(nullptr), RES_NOT_SUPPORTED);
    // Powering down blocks transfers with a result of its own until the matching power-up.
    adapter.SetPowerState(BUS_POWER_EVENT_DOWN);
    EXPECT_EQ(adapter.Write(&address, 4, &value, 4), RES_POWERED_DOWN);
    adapter.SetPowerState(BUS_POWER_EVENT_UP);
    EXPECT_EQ(adapter.Status(), RES_OK);
    CSubaddr16RegisterBus unbound(nullptr);
    EXPECT_EQ(unbound.Read(&address, 4, nullptr, 1), RES_NOT_INITIALIZED);
}

} // namespace
} // namespace ocq::test
