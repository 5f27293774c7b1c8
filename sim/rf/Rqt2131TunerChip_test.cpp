// The RQT2131 model: its register file and the refused bytes past it, the
// status registers it computes (lock, ready after the start, level,
// calibration) and the frequency it places at its output.
#include "sim/rf/Rqt2131TunerChip.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/device/Clock.h"
#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kAddress = 0xC0;

class Rqt2131TunerChipTest : public ::testing::Test {
protected:
    Rqt2131TunerChipTest() {
        scene.Add({521000000, RfStandard::Atsc8Vsb, 60});
        bus.Attach(kAddress, chip);
    }
    uint8_t Read(uint8_t reg) {
        uint8_t value = 0;
        EXPECT_EQ(I2cResult::Ok, bus.WriteRead(kAddress, Bytes{reg}, std::span<uint8_t>(&value, 1)));
        return value;
    }
    // LO1 and LO2 registers for 521 MHz at the first IF's centre: LO1
    // 1738.5 MHz (N 108, F 5375), LO2 1171.75 MHz (N 73, F 1920); the
    // digital set-up and VCO band 11, whose edge (687.5 MHz moved by the
    // calibration value 100 to 537.1 MHz) is the first at or above 521 MHz.
    void Program521() {
        ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x01, 0xA7, 0x1F, 0x6C, 0x3C, 0x00, 0x49, 0x10}));
        SetBand(11);
    }
    void SetBand(uint8_t band) { ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x0B, band})); }
    uint8_t LockBits() { return Read(Rqt2131TunerChip::kRegLock) & 0x88; }

    RfScene scene;
    I2cBus bus;
    Rqt2131TunerChip chip{scene, {0x3E, 100}};
};

TEST_F(Rqt2131TunerChipTest, IdCalibrationAndTheRegisterFileEnd) {
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegId), 0x3E);
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegCalibration), 100);
    // Writes do not move the id or the calibration value.
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x1F, 0x00}));
    EXPECT_EQ(Read(0x1F), 100);
    chip.SetCalibration(140);
    EXPECT_EQ(Read(0x1F), 140);
    // A write that runs past register 0x1F is refused at the first byte beyond it.
    EXPECT_EQ(I2cResult::DataNak, bus.Write(kAddress, Bytes{0x1E, 0x11, 0x22, 0x33}));
    EXPECT_EQ(chip.GetRegister(0x1E), 0x11);
    EXPECT_EQ(chip.GetRegister(0x20), 0x00);
    EXPECT_EQ(I2cResult::DataNak, bus.Write(kAddress, Bytes{0x20, 0x01}));
    // 32 registers in one read from 0x00.
    std::array<uint8_t, 32> all{};
    ASSERT_EQ(I2cResult::Ok, bus.WriteRead(kAddress, Bytes{0x00}, all));
    EXPECT_EQ(all[0], 0x3E);
    EXPECT_EQ(all[0x1E], 0x11);
}

TEST_F(Rqt2131TunerChipTest, ReadyFollowsTheStartBitAfterItsDelay) {
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0) << "never started";
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x15, 0x41}));
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0);
    platform::PlatformSleepMs(20);
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0x80);
    // A write without the start bit leaves it; a new start clears it for a while.
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x15, 0x01}));
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0x80);
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x15, 0x41}));
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0);
    chip.SetNeverReady(true);
    platform::PlatformSleepMs(40);
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegReady) & 0x80, 0);
}

TEST_F(Rqt2131TunerChipTest, LockedSynthesisersPlaceTheInputAtTheOutputIf) {
    EXPECT_FALSE(chip.TunedFrequencyHz());
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLock) & 0x88, 0);
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLevel), 0);
    Program521();
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLock) & 0x88, 0x88);
    ASSERT_TRUE(chip.TunedFrequencyHz());
    EXPECT_NEAR((double)*chip.TunedFrequencyHz(), 521e6, 2000.0);
    EXPECT_EQ(chip.LocalOscillatorHz(), *chip.Lo1Hz() - *chip.Lo2Hz());
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLevel), 120) << "60 dBuV";
    // LO2 below its range: no lock, no output.
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x06, 0x40}));
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLock) & 0x88, 0);
    EXPECT_FALSE(chip.TunedFrequencyHz());
}

// The VCO band must serve the input (its own band or the one below, under
// the calibration value), and nothing runs in standby.
TEST_F(Rqt2131TunerChipTest, TheLoopRunsOnlyOnABandThatServesTheInputAndOutOfStandby) {
    Program521();
    EXPECT_EQ(chip.BandEdgeHz(11), 687500000 - 28 * (687500000 / 128));
    struct Case {
        uint8_t band;
        bool locked;
    } cases[] = {
        {11, true}, {10, true},   // its own band, and the one below it
        {9, false},  {12, false},  // edge 8 (408 MHz) to edge 10; from edge 11 (537 MHz) up
        {13, false},
        {8, false},               // the band of the uncalibrated edges (522.5 MHz)
        {0x1F, false},
    };
    for (const Case& c : cases) {
        SetBand(c.band);
        EXPECT_EQ(LockBits(), c.locked ? 0x88 : 0) << (int)c.band;
        EXPECT_EQ(chip.TunedFrequencyHz().has_value(), c.locked) << (int)c.band;
    }
    SetBand(11);
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x07, 0x01}));   // standby keeps bit 0 only
    EXPECT_EQ(LockBits(), 0);
    EXPECT_FALSE(chip.TunedFrequencyHz());
    EXPECT_EQ(Read(Rqt2131TunerChip::kRegLevel), 0);
    ASSERT_EQ(I2cResult::Ok, bus.Write(kAddress, Bytes{0x07, 0x08}));   // the analog set-up
    EXPECT_EQ(LockBits(), 0x88);
}

} // namespace
} // namespace ocq::sim
