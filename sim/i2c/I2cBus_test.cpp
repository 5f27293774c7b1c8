/*
 * Checks the bus against register chips, mostly by comparing the log text and result codes of
 * short transfers. The fixture offers one bus with one chip for byte-level driving and fault
 * counting, while the log table builds its own pair for each case. The last test uses two chips
 * and a gate to follow a register write through to the reachability of another address.
 */
#include "sim/i2c/I2cBus.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/i2c/I2cRegisterChip.h"

namespace ocq::sim {
namespace {

constexpr uint8_t kChip = 0x20;
// Nothing is attached here, so a START to it gets no acknowledgement.
constexpr uint8_t kAbsent = 0x30;

class I2cBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        chip_.SetRegister(0x10, 0x55);
        chip_.SetRegister(0x11, 0xAA);
        bus_.Attach(kChip, chip_);
    }

    I2cBus bus_;
    I2cRegisterChip chip_;
};

// One transfer with the result and the full log text it must leave; the transfer may inject its
// own faults first.
struct LogCase {
    const char* name;
    std::function<I2cResult(I2cBus&)> transfer;
    I2cResult result;
    const char* log;
};

// The plain read expects 00 because a new chip's pointer starts at register 0x00, which is not set
// here. In the write-read case 0x10 only selects the register, and the two reads then return 0x55
// and 0xAA.
TEST_F(I2cBusTest, LogShowsExactConditionsAndBytes) {
    const std::vector<LogCase> cases = {
        {"write", [](I2cBus& b) { const uint8_t d[] = {0x10, 0x01, 0x02}; return b.Write(kChip, d); },
         I2cResult::Ok, "S 20+ 10+ 01+ 02+ P"},
        {"write-read",
         [](I2cBus& b) { const uint8_t d[] = {0x10}; uint8_t r[2]; return b.WriteRead(kChip, d, r); },
         I2cResult::Ok, "S 20+ 10+ Sr 21+ r55+ rAA- P"},
        {"plain read", [](I2cBus& b) { uint8_t r[1]; return b.Read(kChip, r); }, I2cResult::Ok, "S 21+ r00- P"},
        {"absent address", [](I2cBus& b) { const uint8_t d[] = {0x01}; return b.Write(kAbsent, d); },
         I2cResult::AddressNak, "S 30- P"},
        {"address NAK injected",
         [](I2cBus& b) { b.InjectNak(kChip, I2cNakPhase::Address); const uint8_t d[] = {0x10}; return b.Write(kChip, d); },
         I2cResult::AddressNak, "S 20- P"},
        {"data NAK injected",
         [](I2cBus& b) { b.InjectNak(kChip, I2cNakPhase::Data); const uint8_t d[] = {0x10, 0x01}; return b.Write(kChip, d); },
         I2cResult::DataNak, "S 20+ 10- P"},
        {"data NAK after two bytes taken",
         [](I2cBus& b) {
             // The sub-address 0x10 counts as a taken byte too. So 0x10 and 0x01 pass, 0x02 is
             // refused, and 0x03 is not sent because Write stops at the first refusal.
             b.InjectNak(kChip, I2cNakPhase::Data, I2cBus::kForever, 2);
             const uint8_t d[] = {0x10, 0x01, 0x02, 0x03};
             return b.Write(kChip, d);
         },
         I2cResult::DataNak, "S 20+ 10+ 01+ 02- P"},
        {"stuck bus", [](I2cBus& b) { b.SetStuck(true); const uint8_t d[] = {0x10}; return b.Write(kChip, d); },
         I2cResult::BusStuck, "X"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case keeps lasting faults and earlier log entries out of the next
        // one.
        I2cBus bus;
        I2cRegisterChip chip;
        chip.SetRegister(0x10, 0x55);
        chip.SetRegister(0x11, 0xAA);
        bus.Attach(kChip, chip);
        EXPECT_EQ(c.transfer(bus), c.result);
        EXPECT_EQ(bus.LogText(), c.log);
    }
}

TEST_F(I2cBusTest, ByteLevelDriveMatchesWholeTransaction) {
    EXPECT_TRUE(bus_.Start(kChip));
    EXPECT_TRUE(bus_.WriteByte(0x11));
    // No Stop comes before this, which makes it the Sr in the log and keeps the pointer at 0x11.
    EXPECT_TRUE(bus_.Start(kChip | 1));
    EXPECT_EQ(bus_.ReadByte(false), 0xAA);
    bus_.Stop();
    EXPECT_FALSE(bus_.InTransfer());
    EXPECT_EQ(bus_.LogText(), "S 20+ 11+ Sr 21+ rAA- P");
}

TEST_F(I2cBusTest, ReadFromUnaddressedDeviceSeesPullUps) {
    // The refused START leaves no target, so the read below finds nobody driving the line.
    EXPECT_FALSE(bus_.Start(kAbsent | 1));
    EXPECT_EQ(bus_.ReadByte(false), 0xFF);
    bus_.Stop();
}

TEST_F(I2cBusTest, InjectedNakCountsDown) {
    bus_.InjectNak(kChip, I2cNakPhase::Address, 2);
    // A lone sub-address byte moves the pointer and writes no register.
    const uint8_t d[] = {0x00};
    EXPECT_EQ(bus_.Write(kChip, d), I2cResult::AddressNak);
    EXPECT_EQ(bus_.Write(kChip, d), I2cResult::AddressNak);
    EXPECT_EQ(bus_.Write(kChip, d), I2cResult::Ok);
}

TEST_F(I2cBusTest, StuckBusFreedByClockPulses) {
    bus_.SetStuck(true, 9);
    // Eight pulses bring the count from 9 to 1, still stuck; the ninth reaches 0 and frees the
    // line.
    for (int i = 0; i < 8; ++i) {
        bus_.ClockPulse();
    }
    EXPECT_FALSE(bus_.DataLineHigh());
    bus_.ClockPulse();
    EXPECT_TRUE(bus_.DataLineHigh());
    EXPECT_TRUE(bus_.Start(kChip));
}

TEST(I2cGateTest, DeviceBehindGateAnswersOnlyWhileOpen) {
    // A demodulator whose register 0x01 bit 7 is its repeater bit; a tuner behind it.
    constexpr uint8_t kDemod = 0x1C;
    constexpr uint8_t kTuner = 0xC0;
    I2cBus bus;
    I2cRegisterChip demod;
    I2cRegisterChip tuner;
    I2cGate repeater;
    // Register 0x01 holds 0 at this point, so binding leaves the gate closed and the first tuner
    // write is refused.
    demod.BindGate(0x01, 0x80, repeater);
    bus.Attach(kDemod, demod);
    bus.Attach(kTuner, tuner, &repeater);

    const uint8_t tunerWrite[] = {0x00, 0x42};
    EXPECT_EQ(bus.Write(kTuner, tunerWrite), I2cResult::AddressNak);
    const uint8_t open[] = {0x01, 0x80};
    // The demodulator sets the gate while it handles the data byte 0x80, before Write returns, so
    // the very next START already finds the tuner.
    ASSERT_EQ(bus.Write(kDemod, open), I2cResult::Ok);
    EXPECT_EQ(bus.Write(kTuner, tunerWrite), I2cResult::Ok);
    const uint8_t close[] = {0x01, 0x00};
    ASSERT_EQ(bus.Write(kDemod, close), I2cResult::Ok);
    EXPECT_EQ(bus.Write(kTuner, tunerWrite), I2cResult::AddressNak);

    // Of three equal tuner writes, one is recorded: the two refused at the address did not reach
    // the chip.
    EXPECT_EQ(tuner.Writes().Entries(), (std::vector<RegisterWrite>{{0x00, 0x42}}));
}

} // namespace
} // namespace ocq::sim
