/*
 * Runs the demodulator object against a simulated chip and compares the register writes, results
 * and elapsed time with exact values. Constructing the object already runs its set-up on the bus,
 * so most tests build one with Make, drop those writes with TakeWrites and then check what a
 * single operation sends. Faults come from the rig: a bus result injected into chosen transfers, a
 * chip detached from the bus, or a service passed as null.
 */
#include "driver/demods/I2cIfDemodB.h"

#include "driver/demods/tests/IfDemodRigs.h"
#include "driver/tuning/TuningTypes.h"
#include "platform/device/Clock.h"
#include "platform/ks.h"

#include <gtest/gtest.h>

namespace ocq::test {
namespace {

using sim::RegisterWrite;

// Nanoseconds in a millisecond, for comparing with the clock's nanosecond counts.
constexpr uint64_t kMs = 1000000;

class I2cIfDemodBTest : public IfDemodTest {
protected:
    // The configuration is kept in the fixture because the demodulator borrows it, so it has to
    // outlive the object built here. A second call overwrites the configuration given to the first
    // object.
    std::unique_ptr<CI2cIfDemodB> Make(UCHAR optionCount = 5, ULONG variant = 1) {
        config = rig.Config(optionCount);
        return std::make_unique<CI2cIfDemodB>(&config, variant, &rig.serial, &services, &audio,
                                              &rig.gpio);
    }
    // Copies the log before clearing it, so a call returns just the writes made since the previous
    // one.
    std::vector<RegisterWrite> TakeWrites() {
        std::vector<RegisterWrite> writes = rig.chip.Writes().Entries();
        rig.chip.Writes().Clear();
        return writes;
    }

    ChipBRig rig{scene, tuner};
    FrontEndConfig config{};
};

// The variant changes three of the six values: variant 1 writes 3, 26 and 2 where variant 0 writes
// 4, 43 and 3. The order is part of the check.
TEST_F(I2cIfDemodBTest, SetUpWritesItsControlRegistersInOrder) {
    auto demod = Make(5, 1);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{
                                {0x30, 1}, {0xFF, 0}, {0x41, 3}, {0x40, 26}, {0xFF, 2}, {0x34, 0}}));
    EXPECT_TRUE(rig.gpio.calls.empty()) << "five option bytes: no reset line";
    EXPECT_EQ(demod->ResetLine(), 0);
    EXPECT_EQ(demod->Reinitialize(), RES_OK);
    const std::vector<RegisterWrite> again = TakeWrites();
    ASSERT_EQ(again.size(), 6u);
    auto variant0 = Make(0, 0);
    const std::vector<RegisterWrite> writes = TakeWrites();
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(writes[2], (RegisterWrite{0x41, 4}));
    EXPECT_EQ(writes[3], (RegisterWrite{0x40, 43}));
    EXPECT_EQ(writes[4], (RegisterWrite{0xFF, 3}));
}

TEST_F(I2cIfDemodBTest, ASixthOptionByteNamesTheResetLine) {
    const uint64_t start = platform::ClockNowNs();
    auto demod = Make(6);
    EXPECT_EQ(demod->ResetLine(), ChipBRig::kResetPin);
    EXPECT_EQ(rig.gpio.calls, (std::vector<std::string>{"dir 0x40", "pin 6=0", "pin 6=1"}));
    const std::optional<uint64_t> low = rig.pins.LastPulseNs(ChipBRig::kResetPin, false);
    ASSERT_TRUE(low);
    EXPECT_EQ(*low, 100 * kMs);
    EXPECT_EQ(platform::ClockNowNs() - start, 200 * kMs);
    EXPECT_EQ(TakeWrites().size(), 6u) << "the chip answers after its reset";
}

// The standard code goes out first, then the reset pulse on 0x01, whose last write comes 50 ms
// after the 1, and the write to 0x12 closes the change.
TEST_F(I2cIfDemodBTest, SecamL1WritesItsCodeWithAResetPulse) {
    auto demod = Make();
    TakeWrites();
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(demod->SetVideoStandard(KS_AnalogVideo_SECAM_L1), RES_OK);
    EXPECT_EQ(platform::ClockNowNs() - start, 50 * kMs);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{
                                {0x00, 0x40}, {0x01, 0}, {0x01, 1}, {0x01, 0}, {0x12, 0xE0}}));
    ULONG value = 0;
    demod->GetIfCenterFrequency(&value);
    EXPECT_EQ(value, 1750000u);
    // Asking for the standard already in force sends nothing, so it costs no further reset pulse.
    EXPECT_EQ(demod->SetVideoStandard(KS_AnalogVideo_SECAM_L1), RES_OK);
    EXPECT_TRUE(TakeWrites().empty());
}

// The word goes out low byte first behind the register number: 0x123456 becomes 0x56, 0x34, 0x12.
// Checking the bus calls rather than the register log proves that it is a single transfer.
TEST_F(I2cIfDemodBTest, TheNcoWordIsOneFourByteWrite) {
    auto demod = Make();
    rig.serial.calls.clear();
    EXPECT_EQ(demod->SetIfNcoWord(0x123456), RES_OK);
    ASSERT_EQ(rig.serial.calls.size(), 1u);
    EXPECT_EQ(rig.serial.calls[0].address, ChipBRig::kAddress);
    EXPECT_EQ(rig.serial.calls[0].written, (std::vector<UCHAR>{0x09, 0x56, 0x34, 0x12}));
}

TEST_F(I2cIfDemodBTest, BusWarningsBelow9CountAsSuccess) {
    auto demod = Make();
    TakeWrites();
    rig.serial.Inject(8);
    EXPECT_EQ(demod->SetActive(false), RES_OK);
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x30, 3}}));
    // 9 is the lowest result treated as a failure, and it comes back unchanged; the 8 above was
    // turned into RES_OK.
    rig.serial.Inject(9);
    EXPECT_EQ(demod->SetActive(true), RES_INVALID_ARG);
    EXPECT_TRUE(TakeWrites().empty());
    rig.serial.Inject(RES_BUS_FAILURE, 2, 1);  // the third write of the set-up
    EXPECT_EQ(demod->Reinitialize(), RES_BUS_FAILURE);
    // The two writes before the failing one reached the chip, and nothing was sent after it.
    EXPECT_EQ(TakeWrites(), (std::vector<RegisterWrite>{{0x30, 1}, {0xFF, 0}}));
    // The standard-done write counts any non-zero result.
    rig.serial.Inject(8, 4, 1);
    // The four transfers let through are the code write and the three of the reset pulse, so the
    // injected 8 meets the fifth.
    EXPECT_EQ(demod->SetVideoStandard(KS_AnalogVideo_PAL_I), 8u);
}

// Detaching the chip before construction makes the constructor's set-up fail, which must not count
// as a missing service. Once the chip is attached again, Reinitialize sends the full set-up.
TEST_F(I2cIfDemodBTest, ASilentChipStillLeavesTheObjectUsable) {
    rig.bus.Detach(ChipBRig::kAddress);
    auto demod = Make();
    EXPECT_EQ(demod->CheckInitialized(), RES_OK);
    EXPECT_EQ(demod->Reinitialize(), RES_BUS_FAILURE);
    ULONG present = 0;
    EXPECT_EQ(demod->GetSignalPresent(&present), RES_OK);
    EXPECT_EQ(present, 1u) << "a failed read counts as present";
    rig.bus.Attach(ChipBRig::kAddress, rig.chip);
    EXPECT_EQ(demod->Reinitialize(), RES_OK);
    EXPECT_EQ(TakeWrites().size(), 6u);
}

// The same byte is queued twice, once for each call. As an unsigned 128 it gives an offset of
// 1687; as a signed -128 it gives step 0 and not locked. The 9s show that both outputs are really
// written.
TEST_F(I2cIfDemodBTest, AfcRegisterReadsUnsignedForTheOffsetAndSignedForTheStep) {
    auto demod = Make();
    rig.chip.QueueReads(0x25, {0x80, 0x80});
    LONG offset = 0;
    EXPECT_EQ(demod->GetAfcOffset(&offset), RES_OK);
    EXPECT_EQ(offset, 1687);
    LONG step = 9;
    UCHAR locked = 9;
    EXPECT_EQ(demod->GetAfcStep(&step, &locked), RES_OK);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(locked, 0);
}

TEST_F(I2cIfDemodBTest, OutputSelectDrivesBit0InverselyAndBandwidthKeepsHighBits) {
    auto demod = Make();
    rig.chip.SetRegister(0x3E, 0xF1);
    EXPECT_EQ(demod->SetOutputSelect(true), RES_OK);
    EXPECT_EQ(rig.chip.GetRegister(0x3E), 0xF0);
    EXPECT_EQ(demod->SetOutputSelect(false), RES_OK);
    EXPECT_EQ(rig.chip.GetRegister(0x3E), 0xF1);
    // All bits are set beforehand to show which survive: 7 MHz puts 2 into bits 0-4 and leaves
    // bits 5-7, giving 0xE0 + 0x02 = 0xE2.
    rig.chip.SetRegister(0x0F, 0xFF);
    demod->SetChannelBandwidth(7);
    EXPECT_EQ(rig.chip.GetRegister(0x0F), 0xE2);
}

TEST_F(I2cIfDemodBTest, LocksOnTheSceneAndReportsItsLevels) {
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
    // The AFC status carries a signed step in an unsigned output, so it is cast back before
    // comparing.
    EXPECT_EQ((LONG)out, 1);
    demod->GetVideoPresent(&out);
    EXPECT_EQ(out, 1u);
    demod->GetAgcLevel(&out);
    EXPECT_EQ(out, 17u);
    EXPECT_EQ(demod->SetReceptionMode(TUNER_STANDARD_FM), RES_OK);
    tuner.Set(98100000);
    demod->GetCarrierLock(&out);
    EXPECT_EQ(out, 1u) << "FM on the FM transmitter";
    EXPECT_EQ(demod->GetQuality(FE_STATUS_LOCKED, &out), RES_WRONG_STATE);
}

// One object lacks the GPIO and the other the configuration; either gap is enough to keep both the
// bus and the GPIO untouched.
TEST_F(I2cIfDemodBTest, MissingServicesMakeItUnusable) {
    config = rig.Config(6);
    CI2cIfDemodB noGpio(&config, 1, &rig.serial, &services, &audio, nullptr);
    CI2cIfDemodB noConfig(nullptr, 1, &rig.serial, &services, &audio, &rig.gpio);
    EXPECT_EQ(noGpio.CheckInitialized(), RES_NOT_INITIALIZED);
    EXPECT_EQ(noGpio.Reinitialize(), RES_OK);
    EXPECT_EQ(noGpio.SetIfNcoWord(1), RES_NOT_INITIALIZED);
    EXPECT_EQ(noConfig.SetVideoStandard(KS_AnalogVideo_NTSC_M), RES_NOT_INITIALIZED);
    EXPECT_TRUE(rig.serial.calls.empty());
    EXPECT_TRUE(rig.gpio.calls.empty());
    // These two calls still answer RES_OK on an unusable object.
    EXPECT_EQ(noGpio.SetBoardVariant(1), RES_OK);
    ULONG value = 0;
    EXPECT_EQ(noGpio.GetVideoStandard(&value), RES_OK);
}

} // namespace
} // namespace ocq::test
