// The chip models behind the ISDB-T PLL front end and the DMB-TH/analog tuner
// module: where each tuner stands, which oscillator it reports, and when each
// demodulator locks.
#include "sim/i2c/I2cBus.h"
#include "sim/rf/AnalogIfDemodChip.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/DmbThDemodChip.h"
#include "sim/rf/IsdbOfdmDemodChip.h"
#include "sim/rf/IsdbPllChip.h"
#include "sim/rf/PllTunerChip.h"
#include "sim/rf/RfScene.h"
#include "sim/rf/Rqt3340ATunerChip.h"
#include "sim/rf/Rqt6022TunerChip.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

class BusTest : public ::testing::Test {
protected:
    void Write(uint8_t address, Bytes bytes, I2cResult expected = I2cResult::Ok) {
        EXPECT_EQ(bus.Write(address, bytes), expected);
    }
    uint8_t ReadRegister(uint8_t address, uint8_t reg, I2cResult expected = I2cResult::Ok) {
        uint8_t value = 0;
        EXPECT_EQ(bus.WriteRead(address, Bytes{reg}, std::span<uint8_t>(&value, 1)), expected);
        return value;
    }

    RfScene scene;
    I2cBus bus;
};

// --- ISDB-T pair -------------------------------------------------------------

class IsdbModelsTest : public BusTest {
protected:
    static constexpr uint8_t kDemod = 0x30;
    IsdbModelsTest() {
        scene.Add({473142857, RfStandard::IsdbT, 60});
        bus.Attach(IsdbPllChip::kAddress, pll);
        bus.Attach(kDemod, demod);
    }
    // The PLL message with the divider N in b7/b8.
    static Bytes PllMessage(uint16_t n) {
        return {0x02, 0x01, 0xC0, 0x00, 0x10, 0xF1, 0xDA, 0x17, 0x09, 0x38,
                (uint8_t)(n >> 5), (uint8_t)(n << 3)};
    }
    void SetUpDemod() { Write(kDemod, {IsdbOfdmDemodChip::kRegLastSetUp, 0x03}); }

    IsdbPllChip pll;
    IsdbOfdmDemodChip demod{scene, pll};
};

TEST_F(IsdbModelsTest, ThePllStandsOnNTimes16MHzOver56Minus571kHz) {
    EXPECT_FALSE(pll.TunedFrequencyHz());
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    EXPECT_EQ(pll.Divider(), 1658);
    EXPECT_EQ(pll.LocalOscillatorHz(), 473714285u);
    EXPECT_EQ(pll.TunedFrequencyHz(), 473143285u);
    // A short message and one with another header are logged and ignored.
    Bytes wrongHeader = PllMessage(1700);
    wrongHeader[2] = 0xC2;
    Write(IsdbPllChip::kAddress, wrongHeader);
    const Bytes full = PllMessage(1700);
    Write(IsdbPllChip::kAddress, Bytes(full.begin(), full.begin() + 11));
    EXPECT_EQ(pll.Divider(), 1658);
    EXPECT_EQ(pll.Transfers().Size(), 3u);
    EXPECT_EQ(pll.Transfers().Entries()[1], wrongHeader);
}

TEST_F(IsdbModelsTest, ThePllLocksOnlyWithItsOperatingSetUp) {
    for (size_t index : {4u, 6u, 9u}) {   // b1, b3, b6
        Bytes message = PllMessage(1658);
        message[index] ^= 0x01;
        Write(IsdbPllChip::kAddress, message);
        EXPECT_EQ(pll.Divider(), 1658) << index;
        EXPECT_FALSE(pll.Locked()) << index;
        EXPECT_FALSE(pll.TunedFrequencyHz()) << index;
    }
    Bytes lowBits = PllMessage(1658);
    lowBits[11] |= 0x02;
    Write(IsdbPllChip::kAddress, lowBits);
    EXPECT_FALSE(pll.Locked());
    uint8_t status = 0xFF;
    EXPECT_EQ(bus.Read(IsdbPllChip::kAddress, std::span<uint8_t>(&status, 1)), I2cResult::Ok);
    EXPECT_EQ(status, 0x00);
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    EXPECT_TRUE(pll.Locked());
    EXPECT_EQ(bus.Read(IsdbPllChip::kAddress, std::span<uint8_t>(&status, 1)), I2cResult::Ok);
    EXPECT_EQ(status, 0x40);
}

TEST_F(IsdbModelsTest, TheDemodLocksOnlyAfterItsSetUpAndWithin250kHzOfAnIsdbTTransmitter) {
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLock) & 0x0F, 0x03);
    SetUpDemod();
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLock) & 0x0F, 0x0B);
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLevel), 100 - 60);
    // N = 1659 stands 285 kHz higher: outside the lock window, still near.
    Write(IsdbPllChip::kAddress, PllMessage(1659));
    EXPECT_FALSE(demod.Locked());
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLevel), 40);
    // 6 MHz away there is no signal at all.
    Write(IsdbPllChip::kAddress, PllMessage(1679));
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLevel), 0xFF);
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    demod.SetNeverLocks(true);
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLock) & 0x0F, 0x03);
}

TEST_F(IsdbModelsTest, ACarrierBelowItsCnThresholdGivesLevelButNoLock) {
    scene.Clear();
    Transmitter weak{473142857, RfStandard::IsdbT, 60};
    weak.modulation = kMod64Qam;
    weak.cnDb = 12.0;   // 64QAM needs 15 dB at least
    scene.Add(weak);
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    SetUpDemod();
    EXPECT_FALSE(demod.Locked());
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegLevel), 40);
}

TEST_F(IsdbModelsTest, TheQualityWordIsReadableOnlyUnderReadoutControlOne) {
    Write(IsdbPllChip::kAddress, PllMessage(1658));
    SetUpDemod();
    EXPECT_EQ(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegQualityHigh), 0);
    Write(kDemod, {IsdbOfdmDemodChip::kRegReadout, 0x01});
    const uint16_t word = (uint16_t)(ReadRegister(kDemod, IsdbOfdmDemodChip::kRegQualityHigh) << 8 |
                                     ReadRegister(kDemod, IsdbOfdmDemodChip::kRegQualityLow));
    EXPECT_EQ(word >> 10, 60);   // 1.5 x the default C/N of 40 dB
}

TEST_F(IsdbModelsTest, ANakedRegisterFailsItsWritesAndReadsAndEveryWriteIsLogged) {
    demod.NakRegister(0x40);
    Write(kDemod, {0x40, 0x0D}, I2cResult::DataNak);
    ReadRegister(kDemod, 0x40, I2cResult::DataNak);
    Write(kDemod, {0x41, 0x00});
    demod.NakRegister(0x40, false);
    Write(kDemod, {0x40, 0x0D});
    EXPECT_EQ(demod.Writes().Entries(), (std::vector<RegisterWrite>{{0x41, 0x00}, {0x40, 0x0D}}));
    // The refused transfers are logged as far as they went.
    EXPECT_EQ(demod.Transfers().Entries(),
              (std::vector<Bytes>{{0x40}, {0x40}, {0x41, 0x00}, {0x40, 0x0D}}));
}

// --- RQT3340A ------------------------------------------------------------------

// 200 MHz: W = 12800 (VCO 800 MHz) with M = 4. The loop locks only on the VCO
// sub-band that holds 800 MHz (3) and the mixer sees the oscillator only
// through an input filter that passes 200 MHz (2).
TEST_F(BusTest, Rqt3340AVcoSubBandAndInputFilter) {
    scene.Add({200000000, RfStandard::AnalogTv, 70});
    Rqt3340ATunerChip chip(&scene);
    bus.Attach(0xC0, chip);
    Write(0xC0, {0x00, 0x32});
    Write(0xC0, {0x10, 0x00});
    struct Case {
        uint8_t reg40;
        bool locked, output;
    } cases[] = {
        {0x5A, true, true},     // B 2, sub-band 3, filter 2
        {0x52, false, false},   // sub-band 2 (650-780 MHz)
        {0x59, true, false},    // filter 1 (97.5-183 MHz)
        {0x5B, true, false},    // filter 3 (290-554 MHz)
        {0x5D, true, false},    // no filter 5
    };
    for (const Case& c : cases) {
        Write(0xC0, {0x40, c.reg40});
        EXPECT_EQ(chip.PhaseLocked(), c.locked) << (int)c.reg40;
        EXPECT_EQ(chip.LocalOscillatorHz().has_value(), c.output) << (int)c.reg40;
        uint8_t status[3] = {};
        ASSERT_EQ(bus.Read(0xC0, status), I2cResult::Ok);
        EXPECT_EQ(status[0], c.locked ? 0x40 : 0x00) << (int)c.reg40;
        EXPECT_EQ(status[1] != 0, c.output) << "the AGC reads the carrier only through the filter";
    }
    EXPECT_EQ(chip.LocalOscillatorHz(), std::nullopt);
    Write(0xC0, {0x40, 0x5A});
    EXPECT_EQ(chip.LocalOscillatorHz(), 200000000u);
}

// --- RQT6022 -------------------------------------------------------------------

// An 8 MHz DVB-T channel at 474 MHz passes only the 8 MHz channel filters
// (codes 2 and 3); an analog channel (no stated width) passes every filter.
TEST_F(BusTest, Rqt6022ChannelFilterAgainstTheChannelWidth) {
    Transmitter dvbt{474000000, RfStandard::DvbT, 60};
    dvbt.bandwidthMhz = 8;
    scene.Add(dvbt);
    scene.Add({175250000, RfStandard::AnalogTv, 60});
    Rqt6022TunerChip chip;
    chip.SetScene(&scene);
    bus.Attach(0xC0, chip);
    Write(0xC0, {0x06, 0x00});                 // power mode 0
    Write(0xC0, {0x16, 0x07, 0x3B, 0x90});     // 474,000 kHz
    for (uint8_t code = 0; code < 8; ++code) {
        Write(0xC0, {0x13, (uint8_t)(0x40 | code)});
        EXPECT_EQ(chip.TunedFrequencyHz().has_value(), code == 2 || code == 3) << (int)code;
    }
    Write(0xC0, {0x16, 0x02, 0xAC, 0x92});     // 175,250 kHz
    for (uint8_t code = 0; code < 8; ++code) {
        Write(0xC0, {0x13, code});
        EXPECT_EQ(chip.TunedFrequencyHz().has_value(), code < 5) << (int)code;
    }
}

// --- the tuner module ----------------------------------------------------------

class ModuleModelsTest : public BusTest {
protected:
    static constexpr uint8_t kPll = 0xC2, kDemod = 0x1C, kIf = 0x86;
    ModuleModelsTest() {
        scene.Add({474000000, RfStandard::DmbTh, 60});
        scene.Add({168250000, RfStandard::AnalogTv, 60, 0x20});
        bus.Attach(kPll, pll);
        bus.Attach(kDemod, demod.LowPort());
        bus.Attach(kDemod + DmbThDemodChip::kHighPortOffset, demod.HighPort());
        bus.Attach(kIf, ifDemod);
    }
    // Carrier mode 3 of the module's search: register 0x04 bits 0-1 = 0, 0x37 bit 7 set.
    static DmbThDemodChip::Config Mode3() {
        DmbThDemodChip::Config config;
        config.modeBits = 0;
        config.pnBit = true;
        return config;
    }
    void SoftReset() {
        Write(kDemod, {DmbThDemodChip::kRegSoftReset, 0x00});
        Write(kDemod, {DmbThDemodChip::kRegSoftReset, 0x01});
    }

    PllTunerChip pll{scene, PllTunerChip::ModuleConfig()};
    DmbThDemodChip demod{scene, pll, Mode3()};
    AnalogIfDemodChip ifDemod{scene, pll, {1000000, 62500, std::nullopt, false, true}};
};

TEST_F(ModuleModelsTest, TheSixByteFormChoosesStepAndIfByTheControlByte) {
    // DMB-TH: 3061 x 166.7 kHz, high band (B bits 0-2 = 4 under other bits).
    Write(kPll, {0x0B, 0xF5, 0xBC, 0x4C, 0x9C, 0x50});
    EXPECT_EQ(pll.LocalOscillatorHz(), 3061u * 166700u);
    EXPECT_EQ(pll.TunedFrequencyHz(), 3061u * 166700u - 36130000u);
    EXPECT_EQ(pll.Programming(), (PllProgramming{3061, 0xBC, 0x4C, 0x9C, 0x50}));
    // Analog: 62.5 kHz steps on the 38.9 MHz IF, mid band.
    const uint16_t divider = 3314;
    Write(kPll, {(uint8_t)(divider >> 8), (uint8_t)divider, 0x8E, 0x52, 0x9E, 0x60});
    EXPECT_EQ(pll.TunedFrequencyHz(), 3314u * 62500u - 38900000u);
    // A four-byte write is no programming of this tuner; a wrong band gives no output.
    Write(kPll, {0x0B, 0xF5, 0xBC, 0x4C});
    EXPECT_EQ(pll.TunedFrequencyHz(), 3314u * 62500u - 38900000u);
    Write(kPll, {(uint8_t)(divider >> 8), (uint8_t)divider, 0x8E, 0x54, 0x9E, 0x60});
    EXPECT_FALSE(pll.TunedFrequencyHz());
    EXPECT_FALSE(pll.LocalOscillatorHz());
    EXPECT_EQ(pll.Transfers().Size(), 4u);
    EXPECT_EQ(pll.Programmings().Size(), 3u);
}

TEST_F(ModuleModelsTest, TheAnalogIfDemodFindsTheCarrierAtTheOscillatorMinusItsOwnIf) {
    Write(kIf, {0x00, 0x16, 0x70, 0x4B});
    // One 62.5 kHz step below the carrier: AFC field +1.
    const uint16_t divider = (168250000 - 62500 + 38900000) / 62500;
    Write(kPll, {(uint8_t)(divider >> 8), (uint8_t)divider, 0x8E, 0x52, 0x9E, 0x60});
    EXPECT_EQ(ifDemod.PeekStatus() & 0xFE,
              AnalogIfDemodChip::kStatusVifLevel | AnalogIfDemodChip::kStatusAfcWindow | (1 << 1));
    // Register E chooses the IF it listens on: 33.9 MHz (SECAM-L1's bytes)
    // or a radio mode find no carrier where the tuner puts it at 38.9 MHz.
    for (uint8_t e : {0x53, 0x18, 0x1C}) {
        Write(kIf, {0x02, e});
        EXPECT_EQ(ifDemod.PeekStatus() & AnalogIfDemodChip::kStatusVifLevel, 0) << (int)e;
    }
    Write(kIf, {0x02, 0x4B});
    EXPECT_TRUE(ifDemod.PeekStatus() & AnalogIfDemodChip::kStatusVifLevel);
    // The digital ratio puts another RF at the analog IF: no carrier there.
    Write(kPll, {(uint8_t)(divider >> 8), (uint8_t)divider, 0x8C, 0x52, 0x9C, 0x60});
    EXPECT_EQ(ifDemod.PeekStatus() & 0xFE, 0);
}

TEST_F(ModuleModelsTest, AnIfDemodThatDecodesItsVisionIfLocksOnlyOnceRegisterEIsWritten) {
    const uint16_t divider = (168250000 + 33900000) / 62500;
    Write(kPll, {(uint8_t)(divider >> 8), (uint8_t)divider, 0x8E, 0x52, 0x9E, 0x60});
    Write(kIf, {0x00, 0x86});   // register B only: no IF chosen yet
    EXPECT_EQ(ifDemod.PeekStatus() & AnalogIfDemodChip::kStatusVifLevel, 0);
    Write(kIf, {0x02, 0x53});   // SECAM-L1: 33.9 MHz
    EXPECT_TRUE(ifDemod.PeekStatus() & AnalogIfDemodChip::kStatusVifLevel);
    EXPECT_EQ(AnalogIfDemodChip::VisionIfHz(0x80), 58750000u);
    EXPECT_EQ(AnalogIfDemodChip::VisionIfHz(0x84), 45750000u);
    EXPECT_EQ(AnalogIfDemodChip::VisionIfHz(0x49), 38900000u);
}

TEST_F(ModuleModelsTest, EachDmbThPortTakesOnlyItsOwnRegisters) {
    Write(kDemod, {0xC2, 0x2A}, I2cResult::DataNak);
    Write(kDemod + 4, {0x07, 0x10}, I2cResult::DataNak);
    Write(kDemod + 4, {0xC2, 0x2A});
    Write(kDemod, {0x07, 0x10});
    EXPECT_EQ(ReadRegister(kDemod + 4, 0xC2), 0x2A);
    EXPECT_EQ(demod.Writes().Entries(), (std::vector<RegisterWrite>{{0xC2, 0x2A}, {0x07, 0x10}}));
}

TEST_F(ModuleModelsTest, TheDmbThDemodLocksInItsCarrierModeSetBeforeTheSoftReset) {
    Write(kPll, {0x0B, 0xF5, 0xBC, 0x4C, 0x9C, 0x50});
    // Mode 0 (0x04 bits 2, 0x37 bit 7 clear): no lock.
    Write(kDemod, {DmbThDemodChip::kRegMode, 0x02});
    SoftReset();
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegSignalSync) & 0x80, 0);
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegStrength), 60);
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegQuality), 0xFF);
    // The transmitter's mode takes effect only with the next soft reset.
    Write(kDemod, {DmbThDemodChip::kRegMode, 0x00});
    Write(kDemod, {DmbThDemodChip::kRegPnMode, 0x80});
    EXPECT_FALSE(demod.Locked());
    SoftReset();
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegSignalSync) & 0x80, 0x80);
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegFrameSync) & 0x03, 0x01);
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegDetectedMode), 0x0E);
    EXPECT_EQ(ReadRegister(kDemod, DmbThDemodChip::kRegQuality), 255 - 6 * 40);
    EXPECT_EQ(demod.Acquisitions(), 2u);
    // In reset, off the transmitter, or switched off: no lock.
    Write(kDemod, {DmbThDemodChip::kRegSoftReset, 0x00});
    EXPECT_FALSE(demod.Locked());
    Write(kDemod, {DmbThDemodChip::kRegSoftReset, 0x01});
    EXPECT_TRUE(demod.Locked());
    demod.SetNeverLocks(true);
    EXPECT_FALSE(demod.Locked());
    demod.SetNeverLocks(false);
    Write(kPll, {0x0B, 0xFB, 0xBC, 0x4C, 0x9C, 0x50});   // 1 MHz higher
    EXPECT_FALSE(demod.Locked());
}

} // namespace
} // namespace ocq::sim
