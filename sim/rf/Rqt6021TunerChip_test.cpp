// The RQT6021 model on its own bus: its transfers, the set-up bits, the
// thermometer and the output it publishes.
#include "sim/rf/Rqt6021TunerChip.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/i2c/I2cBus.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kAddress = 0xC0;

class Rqt6021TunerChipTest : public ::testing::Test {
protected:
    Rqt6021TunerChipTest() { bus.Attach(kAddress, chip); }

    I2cResult Write(std::vector<uint8_t> bytes) { return bus.Write(kAddress, bytes); }
    std::array<uint8_t, 39> ReadAll() {
        std::array<uint8_t, 39> buffer{};
        EXPECT_EQ(I2cResult::Ok, bus.Read(kAddress, buffer));
        return buffer;
    }
    void StartUp() {
        for (uint8_t value : {0x00, 0x03, 0x43, 0x4C}) ASSERT_EQ(I2cResult::Ok, Write({0x20, value}));
    }

    I2cBus bus;
    Rqt6021TunerChip chip;
};

TEST_F(Rqt6021TunerChipTest, ReadsStartAtTheIdAndWritesStayInsideTheRegisterFile) {
    ASSERT_EQ(I2cResult::Ok, Write({0x05, 0x11, 0x22}));
    auto registers = ReadAll();
    EXPECT_EQ(0x84, registers[0x00]);
    EXPECT_EQ(0x11, registers[0x05]);
    EXPECT_EQ(0x22, registers[0x06]);
    // A second read starts at 0x00 again.
    EXPECT_EQ(0x84, ReadAll()[0x00]);

    std::vector<uint8_t> whole(40, 0x00);   // sub-address 0 and 39 registers
    EXPECT_EQ(I2cResult::Ok, Write(whole));
    whole.push_back(0x00);
    EXPECT_EQ(I2cResult::DataNak, Write(whole));
    EXPECT_EQ(I2cResult::DataNak, Write({0x26, 0x01, 0x02}));
    EXPECT_NE(I2cResult::Ok, Write({0x27, 0x01}));
}

TEST_F(Rqt6021TunerChipTest, TheStartSequenceSetsTheSetUpBitUntilThePowerFails) {
    EXPECT_EQ(0, ReadAll()[0x03] & 0x08);
    ASSERT_EQ(I2cResult::Ok, Write({0x20, 0x03}));   // out of order first
    StartUp();
    EXPECT_EQ(0x08, ReadAll()[0x03] & 0x08);
    ASSERT_EQ(I2cResult::Ok, Write({0x03, 0x00}));    // a write does not clear it
    EXPECT_EQ(0x08, ReadAll()[0x03] & 0x08);
    chip.InjectPowerLoss();
    EXPECT_EQ(0, ReadAll()[0x03] & 0x08);
    EXPECT_FALSE(chip.SetupPresent());
}

TEST_F(Rqt6021TunerChipTest, TheThermometerReadsTheSetTemperatureInTheChosenRange) {
    struct Case {
        int temperature;
        uint8_t range;   // register 0x01 bit 5
        uint8_t code;
    } cases[] = {{64, 0x00, 3}, {65, 0x00, 3}, {95, 0x00, 8}, {10, 0x00, 0},
                 {100, 0x20, 6}, {50, 0x20, 0}, {122, 0x20, 8}};
    for (const Case& c : cases) {
        chip.SetTemperature(c.temperature);
        ASSERT_EQ(I2cResult::Ok, Write({0x01, (uint8_t)(0x10 | c.range)}));
        const uint8_t value = ReadAll()[0x01];
        EXPECT_EQ(c.code, value & 0x0F) << c.temperature;
        EXPECT_EQ(0x10 | c.range, value & 0xF0);
    }
}

TEST_F(Rqt6021TunerChipTest, TheOutputFollowsTheSynthesiserTheStandardFieldAndThePowerMode) {
    StartUp();
    // Main synthesiser at 67 MHz (band 0x4E, N 0x754000), standard field 0x1D
    // (4 MHz IF), power on, main synthesiser selected.
    ASSERT_EQ(I2cResult::Ok, Write({0x0C, 0xC6, 0x75, 0x40, 0x00, 0x04}));
    ASSERT_EQ(I2cResult::Ok, Write({0x05, 0x1D}));
    EXPECT_EQ(67000000u, chip.LocalOscillatorHz());
    EXPECT_EQ(63000000u, chip.TunedFrequencyHz());
    // Field 0x0D serves PAL-B, -G/H, -D/K and SECAM-L: its nominal IF.
    ASSERT_EQ(I2cResult::Ok, Write({0x05, 0x0D}));
    EXPECT_EQ(6400000u, chip.StandardIfHz());
    ASSERT_EQ(I2cResult::Ok, Write({0x05, 0x13}));
    EXPECT_FALSE(chip.TunedFrequencyHz()) << "no standard has field 0x13";
    ASSERT_EQ(I2cResult::Ok, Write({0x05, 0x9D}));
    EXPECT_FALSE(chip.LocalOscillatorHz()) << "standby";
}

// Codes that share a field differ only in the oscillator: a demodulator on
// its own IF receives oscillator minus that IF while the field's filter
// passes it, nothing outside the filter.
TEST_F(Rqt6021TunerChipTest, ADemodulatorOnItsOwnIfReceivesWhatTheFieldsFilterPasses) {
    struct Case {
        bool revisionB;
        uint8_t field;
        uint8_t digital;     // register 0x0C bit 7
        uint32_t ifHz;       // the demodulator's IF
        bool received;
    } cases[] = {
        {false, 0x1D, 0x80, 3250000, true},  {false, 0x1D, 0x80, 3300000, true},
        {false, 0x1D, 0x80, 4570000, true},  {false, 0x1F, 0x80, 3250000, false},
        {false, 0x1F, 0x80, 5380000, true},  {false, 0x0C, 0x00, 4000000, false},
        {false, 0x0E, 0x00, 1250000, true},  {false, 0x0E, 0x00, 7250000, true},
        {true, 0x18, 0x80, 3250000, true},   {true, 0x18, 0x00, 3250000, true},
        {true, 0x19, 0x80, 3300000, true},   {true, 0x1D, 0x80, 5750000, false},
        {true, 0x1D, 0x00, 5750000, true},   {true, 0x1B, 0x80, 4000000, false},
    };
    for (const Case& c : cases) {
        I2cBus own;
        Rqt6021TunerChip tuner(c.revisionB ? Rqt6021TunerChip::RevisionB() : Rqt6021TunerChip::RevisionA());
        own.Attach(kAddress, tuner);
        for (uint8_t value : {0x00, 0x03, 0x43, 0x4C})
            ASSERT_EQ(I2cResult::Ok, own.Write(kAddress, std::vector<uint8_t>{0x20, value}));
        // 67 MHz on the main synthesiser, the case's filter kind.
        ASSERT_EQ(I2cResult::Ok, own.Write(kAddress, std::vector<uint8_t>{0x0C, (uint8_t)(0x46 | c.digital),
                                                                          0x75, 0x40, 0x00, 0x04}));
        ASSERT_EQ(I2cResult::Ok, own.Write(kAddress, std::vector<uint8_t>{0x05, c.field}));
        const std::optional<uint32_t> rf = tuner.FrequencyAtIfHz(c.ifHz);
        EXPECT_EQ(c.received, rf.has_value()) << (int)c.field << " " << c.ifHz;
        if (c.received) {
            EXPECT_EQ(67000000u - c.ifHz, rf) << (int)c.field;
        }
    }
}

} // namespace
} // namespace ocq::sim
