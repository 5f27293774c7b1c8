// The analog IF demodulator models: the on-chip block of the 5631 bridge,
// the register group of a video decoder chip and the stand-alone chip B.
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/bridge/GpioPins.h"
#include "sim/i2c/I2cBus.h"
#include "sim/rf/BroadcastValues.h"
#include "sim/rf/DecoderIfDemodGroup.h"
#include "sim/rf/IfDemodBChip.h"
#include "sim/rf/SettableTunerOutput.h"

#include <gtest/gtest.h>

#include <vector>

namespace ocq::sim {
namespace {

constexpr uint32_t kNtscCarrierHz = 211550000;

// The tuner starts 300 kHz below the NTSC carrier, inside the 1 MHz lock range but off centre, so
// the AFC readings have a non-zero value to show: 300 / 13.18 rounds to 23.
struct Scene {
    Scene() {
        scene.Add({kNtscCarrierHz, RfStandard::AnalogTv, 60, kVideoNtscM});
        scene.Add({98100000, RfStandard::FmRadio, 60});
    }
    RfScene scene;
    SettableTunerOutput tuner{kNtscCarrierHz - 300000};
};

uint32_t Bar0(Bridge5631& b, uint32_t address) {
    return b.Function().MemoryRead(0, address, AccessWidth::Dword);
}
void Bar0(Bridge5631& b, uint32_t address, uint32_t value) {
    b.Function().MemoryWrite(0, address, AccessWidth::Dword, value);
}

TEST(OnChipIfDemodBlockTest, LocksOnTheProgrammedStandardOutOfResetAndCountsPulses) {
    Scene s;
    Bridge5631 b;
    // Sets the memory space and bus master bits of the PCI command register; a PCI function
    // answers memory accesses only with the former set.
    const uint16_t enable = 0x0006;
    b.Function().ConfigWrite(0x04, &enable, sizeof enable);
    ASSERT_EQ(Bridge5631::kBar0Size, 0x400000u);
    b.Analog().SetRfInput(&s.scene, &s.tuner);

    EXPECT_EQ(Bar0(b, 0x203698), 0u) << "nothing programmed";
    // The tuner is already within range here, so the wrong standard code alone prevents the lock.
    Bar0(b, 0x203600, kIfCodeB);
    EXPECT_EQ(Bar0(b, 0x203698), 0u) << "a PAL-B code on an NTSC carrier";
    Bar0(b, 0x203600, kIfCodeNtsc);
    Bar0(b, 0x203604, 1);
    EXPECT_EQ(Bar0(b, 0x203698), 0u) << "held in reset";
    // Writing 1 and then 0 makes the single reset pulse that IfResetPulses reports below.
    Bar0(b, 0x203604, 0);
    EXPECT_EQ(Bar0(b, 0x203698), 1u);
    EXPECT_EQ(b.Analog().IfResetPulses(), 1u);
    // One hertz past the limit, with code and reset left as they were when it locked.
    s.tuner.Set(kNtscCarrierHz + 1000001);
    EXPECT_EQ(Bar0(b, 0x203698), 0u) << "more than 1 MHz away";
    s.tuner.Set(98100000);
    Bar0(b, 0x203600, kIfCodeFm);
    EXPECT_EQ(Bar0(b, 0x203698), 1u) << "FM on an FM transmitter";

    // Read-only registers ignore writes (but the write is logged); the last
    // register is 0x2037A0, nothing lies beyond it.
    Bar0(b, 0x203690, 0x55);
    EXPECT_EQ(Bar0(b, 0x203690), 0u);
    Bar0(b, 0x2037A0, 0x12);
    EXPECT_EQ(Bar0(b, 0x2037A0), 0x12u);
    Bar0(b, 0x2037A4, 0x12);
    EXPECT_EQ(Bar0(b, 0x2037A4), 0u);
    const std::vector<TimedRegisterWrite> writes = b.Analog().IfWrites().Entries();
    // The seven are three standard codes, two reset writes, the ignored write to 0x203690 and the
    // one to 0x2037A0. The write to 0x2037A4, beyond the block, leaves no entry.
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes[0].address, 0x203600u);
    EXPECT_EQ(writes[5].address, 0x203690u);
    EXPECT_EQ(writes[6].address, 0x2037A0u);
}

TEST(DecoderIfDemodGroupTest, SixteenBitAddressesHighByteFirstAndStatusFromTheScene) {
    Scene s;
    I2cBus bus;
    DecoderIfDemodGroup group;
    bus.Attach(0x88, group);
    group.SetRfInput(&s.scene, &s.tuner);

    // The first two bytes form the address 0x0580; the address then moves on, so the code lands in
    // 0x580 and the zero in 0x581, which leaves the demodulator out of reset.
    const std::vector<uint8_t> program = {0x05, 0x80, kIfCodeNtsc, 0x00};  // 0x580, 0x581
    ASSERT_EQ(bus.Write(0x88, program), I2cResult::Ok);
    EXPECT_EQ(group.Writes().Entries(),
              (std::vector<RegisterWrite>{{0x580, kIfCodeNtsc}, {0x581, 0x00}}));
    // One transfer reads 0x5A0 to 0x5A3 in order, so it also checks that the address advances on
    // reads.
    uint8_t status[4] = {};
    const std::vector<uint8_t> at5a0 = {0x05, 0xA0};
    ASSERT_EQ(bus.WriteRead(0x88, at5a0, status), I2cResult::Ok);
    EXPECT_EQ(status[0], 0) << "video present";
    EXPECT_EQ(status[1], 23) << "+300 kHz in 13.18 kHz steps";
    EXPECT_EQ(status[2], 52) << "60 dBuV";
    EXPECT_EQ(status[3], 1) << "locked";

    // At 1.5 MHz the carrier is out of range: the two lock registers flip in opposite directions
    // and the level reads its maximum.
    s.tuner.Set(kNtscCarrierHz + 1500000);
    EXPECT_EQ(group.ReadRegister(DecoderIfDemodGroup::kLockStatus), 0);
    EXPECT_EQ(group.ReadRegister(DecoderIfDemodGroup::kVideoStatus), 1);
    EXPECT_EQ(group.ReadRegister(DecoderIfDemodGroup::kAgcLevel), 0xFF);
    // The tuner now sits above the carrier, so the offset turns negative: -400 / 13.18 rounds to
    // -30.
    s.tuner.Set(kNtscCarrierHz + 400000);
    EXPECT_EQ(group.ReadRegister(DecoderIfDemodGroup::kAfc), (uint8_t)-30);
    // The tuner is still within range with the right code, so the reset bit alone accounts for the
    // lost lock.
    group.WriteRegister(DecoderIfDemodGroup::kReset, 1);
    EXPECT_EQ(group.ReadRegister(DecoderIfDemodGroup::kLockStatus), 0) << "held in reset";
    EXPECT_TRUE(DecoderIfDemodGroup::Holds(0x06B));
    EXPECT_FALSE(DecoderIfDemodGroup::Holds(0x5B5));
    EXPECT_EQ(group.ReadRegister(0x123), 0);
}

TEST(IfDemodBChipTest, StatusRegistersAndTheResetLine) {
    Scene s;
    I2cBus bus;
    GpioPins pins(32);
    IfDemodBChip chip;
    bus.Attach(0x86, chip);
    chip.SetRfInput(&s.scene, &s.tuner);
    // Nothing drives pin 5 before the first transfers, which succeed only if the line reads high
    // by itself.
    chip.SetResetLine(pins, 5);

    EXPECT_EQ(chip.GetRegister(IfDemodBChip::kOutputControl), 0x01);
    const std::vector<uint8_t> program = {0x00, kIfCodeNtsc, 0x00};
    ASSERT_EQ(bus.Write(0x86, program), I2cResult::Ok);
    // The five bytes cover 0x24 to 0x28 in one transfer.
    uint8_t status[5] = {};
    const std::vector<uint8_t> at24 = {0x24};
    ASSERT_EQ(bus.WriteRead(0x86, at24, status), I2cResult::Ok);
    EXPECT_EQ(status[0], 80) << "video level";
    EXPECT_EQ(status[1], 23) << "AFC";
    EXPECT_EQ(status[2], IfDemodBChip::kLockBits);
    EXPECT_EQ(status[3], 52) << "IF level";
    EXPECT_EQ(status[4], 51) << "AGC x 3";
    s.tuner.Set(kNtscCarrierHz + 300000);
    uint8_t afc = 0;
    const std::vector<uint8_t> at25 = {0x25};
    ASSERT_EQ(bus.WriteRead(0x86, at25, std::span<uint8_t>(&afc, 1)), I2cResult::Ok);
    EXPECT_EQ(afc, 0x80 - 23) << "-300 kHz as a 7-bit two's complement value";

    // Driven low: silent and back to power-on values; high again: it answers.
    pins.Drive(0, 1u << 5, 0);
    EXPECT_EQ(bus.Write(0x86, program), I2cResult::AddressNak);
    // Read directly from the chip because the bus gets no answer now; 0 shows that the falling
    // edge cleared the programmed code.
    EXPECT_EQ(chip.GetRegister(IfDemodBChip::kStandard), 0);
    pins.Drive(0, 1u << 5, 1u << 5);
    EXPECT_EQ(bus.WriteRead(0x86, at24, status), I2cResult::Ok);
    // The tuner is still 300 kHz from the carrier, so the lock is missing because the standard
    // code is back at 0.
    EXPECT_EQ(status[2], 0) << "not programmed since the reset";
}

} // namespace
} // namespace ocq::sim
