/*
 * Runs the scene lookup and two chip models, a PLL tuner and an analog IF demodulator, against
 * known register bytes. The fixture wires them as a board would: bytes written over the bus tune
 * the PLL, the demodulator takes its frequency from the PLL, and both look for carriers in the
 * shared scene. Status bytes read back then show whether a carrier was found.
 */
#include "sim/i2c/I2cBus.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::sim {
namespace {

TEST(RfSceneTest, FindsTheNearestTransmitterOfTheStandardInsideTheWindow) {
    RfScene scene;
    scene.Add({67250000, RfStandard::AnalogTv, 60});
    scene.Add({67600000, RfStandard::AnalogTv, 60});
    scene.Add({67300000, RfStandard::Atsc8Vsb, 60});
    scene.Add({67260000, RfStandard::AnalogTv, 10});   // too weak to count
    // From 67.45 MHz, 67.6 MHz is 150 kHz away and 67.25 MHz is 200 kHz. The ATSC carrier is also
    // 150 kHz away, but its standard excludes it.
    auto found = scene.Find(67450000, RfStandard::AnalogTv, 500000);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->frequencyHz, 67600000u);
    EXPECT_FALSE(scene.Find(70000000, RfStandard::AnalogTv, 500000));
    EXPECT_FALSE(scene.Find(67300000, RfStandard::DvbT, 500000));
    // With the minimum level lowered to 0 the weak transmitter counts; the 5 kHz window keeps out
    // its neighbour 10 kHz below.
    EXPECT_EQ(scene.Find(67260000, RfStandard::AnalogTv, 5000, 0)->levelDbuV, 10);
    scene.Clear();
    EXPECT_TRUE(scene.Transmitters().empty());
}

class RfModelsTest : public ::testing::Test {
protected:
    RfModelsTest() {
        bus.Attach(0xC2, pll);
        bus.Attach(0x86, ifDemod);
    }
    uint8_t Read(uint8_t address) {
        uint8_t value = 0;
        EXPECT_EQ(bus.Read(address, std::span<uint8_t>(&value, 1)), I2cResult::Ok);
        return value;
    }
    // Expects success, so tests of refused bytes call bus.Write themselves.
    void Write(uint8_t address, std::vector<uint8_t> bytes) {
        EXPECT_EQ(bus.Write(address, bytes), I2cResult::Ok);
    }

    // Declaration order matters: the PLL takes a reference to the scene, and the demodulator takes
    // both the scene and the PLL, so each must be built after what it uses.
    RfScene scene;
    I2cBus bus;
    PllTunerChip pll{scene};
    AnalogIfDemodChip ifDemod{scene, pll};
};

TEST_F(RfModelsTest, ThePllPlacesDividerTimesStepMinusThePictureIf) {
    EXPECT_FALSE(pll.TunedFrequencyHz());
    Write(0xC2, {0x07, 0x10, 0xCE, 0x01});
    // Divider 0x0710 is 1808; at 62.5 kHz a step that is 113 MHz, less the 45.75 MHz picture IF.
    EXPECT_EQ(pll.TunedFrequencyHz(), 67250000u);
    EXPECT_EQ(pll.Programming(), (PllProgramming{1808, 0xCE, 0x01}));
    // Control and band first is the other accepted order.
    Write(0xC2, {0xCE, 0x08, 0x20, 0xB0});
    // Here the last two bytes are the divider: 0x20B0 is 8368, so 523 MHz less 45.75 MHz.
    EXPECT_EQ(pll.TunedFrequencyHz(), 477250000u);
    // A band byte that does not hold the frequency gives no output.
    Write(0xC2, {0xCE, 0x01});
    EXPECT_FALSE(pll.TunedFrequencyHz());
    EXPECT_EQ(pll.Transfers().Size(), 3u);
}

TEST_F(RfModelsTest, ThePllStatusShowsPowerOnResetOnceThenLockAndLevel) {
    EXPECT_EQ(Read(0xC2), 0x80);
    EXPECT_EQ(Read(0xC2), 0x00);
    scene.Add({67250000, RfStandard::AnalogTv, 70});
    Write(0xC2, {0x07, 0x10, 0xCE, 0x01});
    EXPECT_EQ(Read(0xC2), 0x40 | 5);
}

TEST_F(RfModelsTest, TheIfDemodLocksOnlyWhenProgrammedAndNearACarrier) {
    scene.Add({67250000, RfStandard::AnalogTv, 60});
    Write(0xC2, {0x07, 0x10, 0xCE, 0x01});
    EXPECT_EQ(Read(0x86), AnalogIfDemodChip::kStatusPowerOnReset);   // not programmed yet
    Write(0x86, {0x00, 0xD6, 0x2C, 0x84});
    EXPECT_EQ(ifDemod.Register(AnalogIfDemodChip::kRegE), 0x84);
    EXPECT_EQ(Read(0x86), AnalogIfDemodChip::kStatusVifLevel | AnalogIfDemodChip::kStatusAfcWindow);
    // 2 MHz away: outside the lock window.
    Write(0xC2, {0x07, 0x30, 0xCE, 0x01});
    // Divider 0x0730 is 1840: 115 MHz less 45.75 MHz puts the tuner at 69.25 MHz.
    EXPECT_EQ(Read(0x86), 0);
    // A digital transmitter is no carrier for it.
    scene.Clear();
    scene.Add({69250000, RfStandard::Atsc8Vsb, 60});
    EXPECT_EQ(Read(0x86), 0);
}

TEST_F(RfModelsTest, TheAfcFieldSaturatesOutsideItsWindow) {
    Write(0x86, {0x00, 0xD6, 0x2C, 0x84});
    Write(0xC2, {0x07, 0x10, 0xCE, 0x01});
    scene.Add({67250000 + 400000, RfStandard::AnalogTv, 60});
    EXPECT_EQ(ifDemod.PeekStatus(), AnalogIfDemodChip::kStatusVifLevel | (7 << 1) | 0x01);
}

TEST_F(RfModelsTest, TheIfDemodRefusesSubAddressesBeyondItsRegisters) {
    EXPECT_EQ(bus.Write(0x86, std::vector<uint8_t>{0x03, 0x00}), I2cResult::DataNak);
    Write(0x86, {0x02, 0x11});
    EXPECT_EQ(ifDemod.Register(AnalogIfDemodChip::kRegE), 0x11);
    // The first data byte fits register 2, the last one; the second would run on to 3 and is
    // refused.
    EXPECT_EQ(bus.Write(0x86, std::vector<uint8_t>{0x02, 0x11, 0x22}), I2cResult::DataNak);
}

} // namespace
} // namespace ocq::sim
