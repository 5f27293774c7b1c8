/*
 * Checks the two bridge models mostly from the host's side: PCI identity and BAR sizes, block
 * registers reached through BAR 0, interrupts arriving at the function's line, and the I2C buses
 * behind the chip. Each test builds its own bridge, and those that read or write BAR 0 call
 * EnableMemory first.
 */
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/bridge/550x/Bridge550x.h"

#include <gtest/gtest.h>

namespace ocq::sim {
namespace {

constexpr uint32_t kCommand = 0x04;

template <class Bridge>
uint32_t Bar0Read(Bridge& b, uint32_t offset) {
    return b.Function().MemoryRead(0, offset, AccessWidth::Dword);
}

template <class Bridge>
void Bar0Write(Bridge& b, uint32_t offset, uint32_t value) {
    b.Function().MemoryWrite(0, offset, AccessWidth::Dword, value);
}

template <class Bridge>
void EnableMemory(Bridge& b) {
    // In the PCI command register, bit 1 turns on memory decoding, which BAR accesses need, and
    // bit 2 bus mastering.
    const uint16_t command = 0x0006;
    b.Function().ConfigWrite(kCommand, &command, sizeof command);
}

TEST(Bridge5631Model, IdentityAndWindows) {
    Bridge5631 b;
    EXPECT_EQ(b.Function().ConfigValue(0x00, 2), 0x1C97u);
    EXPECT_EQ(b.Function().ConfigValue(0x02, 2), 0x5631u);
    EXPECT_EQ(b.Function().BarSize(0), Bridge5631::kBar0Size);
    EXPECT_EQ(b.Function().BarSize(1), Bridge5631::kBar1Size);
    EnableMemory(b);
    EXPECT_EQ(Bar0Read(b, 0x108FFC), InterruptBlock5631::kModuleId);
}

TEST(Bridge5631Model, InterruptBlockDrivesTheFunctionLine) {
    Bridge5631 b;
    EnableMemory(b);
    // Vector 37 is bit 5 of group 1 (37 = 32 + 5), so the enable goes into the second word, 4
    // bytes past the first.
    Bar0Write(b, 0x108FD0 + 4, 1u << 5); // enable vector 37
    b.Interrupts().Raise(37);
    EXPECT_TRUE(b.Function().Interrupt().Level());
    // Vector 37 is the only one raised, so dropping its pending bit must release the line.
    Bar0Write(b, 0x108F90 + 4, 1u << 5);
    EXPECT_FALSE(b.Function().Interrupt().Level());
}

TEST(Bridge5631Model, SystemControlEventsArriveOnVector52) {
    Bridge5631 b;
    EnableMemory(b);
    Bar0Write(b, 0x108FD0 + 4, 0x100000); // vector 52
    Bar0Write(b, 0x100FDC, 3);
    // One signal has to show in three places: bit 20 of the interrupt block's second word (52 - 32
    // = 20), bit 0 of system control's own register, and the function's line.
    b.SystemControl().Signal(1);
    EXPECT_EQ(Bar0Read(b, 0x108F84), 0x100000u);
    EXPECT_EQ(Bar0Read(b, 0x100FE0), 1u);
    EXPECT_TRUE(b.Function().Interrupt().Level());
}

TEST(Bridge5631Model, EepromOnBus0AtA0) {
    Bridge5631 b;
    b.Eeprom().Load({0xAB, 0xCD});
    uint8_t out[2] = {};
    const uint8_t address[2] = {0, 0};
    EXPECT_EQ(b.I2c(0).WriteRead(0xA0, address, out), I2cResult::Ok);
    EXPECT_EQ(out[0], 0xAB);
    // Bus 1 refuses the same address, which shows that the EEPROM sits on bus 0 alone.
    EXPECT_EQ(b.I2c(1).Read(0xA0, out), I2cResult::AddressNak);
}

TEST(Bridge550xModel, DeviceIdsAndBlocks) {
    for (uint16_t id : Bridge550x::kDeviceIds) {
        Bridge550x b(Bridge550x::DefaultIds(id));
        EXPECT_EQ(b.Function().ConfigValue(0x00, 2), 0x1C97u);
        EXPECT_EQ(b.Function().ConfigValue(0x02, 2), id);
    }
    Bridge550x b;
    EnableMemory(b);
    EXPECT_EQ(Bar0Read(b, 0xAFFC), InterruptBlock550x::kModuleId);
    // Comparing the addresses of the logs proves which master sits where. The order is reversed:
    // master 1 is at 0xB000 and master 0 at 0xC000.
    EXPECT_EQ(&b.Bar0().BlockAt(0xB000)->Log(), &b.I2cMaster(1).Log());
    EXPECT_EQ(&b.Bar0().BlockAt(0xC000)->Log(), &b.I2cMaster(0).Log());
    uint8_t out[1] = {};
    EXPECT_EQ(b.I2c(1).Read(0xA0, out), I2cResult::Ok);
}

} // namespace
} // namespace ocq::sim
