// CI2cDevice and CI2cAddressMux on the I2C bus model, and CRegister.
#include <gtest/gtest.h>

#include "driver/frame/buses/I2cAddressMux.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/buses/Register.h"
#include "driver/frame/tests/SimI2c.h"
#include "sim/i2c/I2cRegisterChip.h"

using namespace ocq;
using ocq::test::FakeDecoderChip;
using ocq::test::MemoryBus;
using ocq::test::SimBusGate;
using ocq::test::SimI2cMaster;

namespace {

// The register chip sits at 0xC0 behind a gate, so a test must open the gate itself or give its
// device a means to do so. The bus has to be declared before the master, which is constructed from
// it.
struct I2cDeviceTest : ::testing::Test {
    sim::I2cBus bus;
    sim::I2cGate gate;
    sim::I2cRegisterChip chip{2};
    SimI2cMaster master{bus};
    I2cDeviceTest() { bus.Attach(0xC0, chip, &gate); }
};

TEST_F(I2cDeviceTest, SubAddressGoesOutMostSignificantByteFirstInsideTheChipGate) {
    FakeDecoderChip decoder(gate);
    CI2cDevice device(&master, 0xC0, &decoder.ops);
    const USHORT subAddress = 0x0102;
    const UCHAR data[] = {0x55, 0x66};

    ASSERT_EQ(device.Write(&subAddress, 2, data, 2, 0), RES_OK);

    // S and P are start and stop, and + marks an acknowledged byte. The sub-address 0x0102, stored
    // as 02 01, appears as 01 02 with the data right behind it in the same transaction.
    EXPECT_EQ(bus.LogText(), "S C0+ 01+ 02+ 55+ 66+ P");
    EXPECT_EQ(decoder.sets, (std::vector<ULONG>{1, 0}));
    EXPECT_FALSE(gate.IsOpen());
    // The gate table taken for the transfer has been given back.
    EXPECT_EQ(decoder.gateTablesOut, 0);
    EXPECT_EQ(chip.GetRegister(0x0102), 0x55);
}

TEST_F(I2cDeviceTest, GateObjectOpensAndClosesAroundRead) {
    SimBusGate gateObject(gate);
    CI2cDevice device(&master, 0xC0, nullptr);
    ASSERT_EQ(device.SetBusLock(&gateObject), RES_OK);
    EXPECT_EQ(device.SetBusLock(&gateObject), RES_BUSY);
    chip.SetRegister(0x0010, 0x42);
    const USHORT subAddress = 0x0010;
    UCHAR value = 0;

    ASSERT_EQ(device.Read(&subAddress, 2, &value, 1, 0), RES_OK);

    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(gateObject.calls, (std::vector<ULONG>{1, 0}));
    // Sr is a repeated start: the sub-address and the read form one transaction, with C1 as the
    // address with its read bit set. The last byte read is not acknowledged, which is how an I2C
    // master ends a read.
    EXPECT_EQ(bus.LogText(), "S C0+ 00+ 10+ Sr C1+ r42- P");
}

TEST_F(I2cDeviceTest, DeviceBehindClosedGateIsNotReached) {
    CI2cDevice device(&master, 0xC0, nullptr);
    const UCHAR data = 1;
    // This device has neither a provider nor a gate object, so the transfer is tried with the
    // chip's gate still closed, and the master's error comes back unchanged.
    EXPECT_EQ(device.Write(nullptr, 0, &data, 1, 0), RES_BUS_FAILURE);
}

TEST_F(I2cDeviceTest, ReadWithoutSubAddressHandsTheMasterAnEmptyWritePart) {
    // Opened by hand because the device under test has no gate of its own to open.
    gate.Open();
    CI2cDevice device(&master, 0xC0, nullptr);
    UCHAR value = 0;
    ASSERT_EQ(device.Read(nullptr, 0, &value, 1, 0), RES_OK);
    EXPECT_EQ(master.lastWriteLength, 0u);
}

TEST_F(I2cDeviceTest, RefusesBadArgumentsAndFailedGates) {
    gate.Open();
    CI2cDevice device(&master, 0xC0, nullptr);
    const USHORT subAddress = 1;
    EXPECT_EQ(device.Write(&subAddress, 2, nullptr, 1, 0), RES_INVALID_ARG);
    EXPECT_EQ(device.Write(nullptr, 2, &subAddress, 1, 0), RES_INVALID_ARG);
    // Five bytes exceed the longest sub-address. The length is refused before any byte is read, so
    // pointing at a two-byte variable does no harm.
    EXPECT_EQ(device.Write(&subAddress, 5, &subAddress, 1, 0), RES_INVALID_ARG);
    EXPECT_EQ(device.ReleaseBusLock(), RES_NOT_SUPPORTED);
    EXPECT_EQ(device.SetBusLock(nullptr), RES_INVALID_ARG);

    FakeDecoderChip decoder(gate);
    decoder.failGetGate = true;
    CI2cDevice behindChip(&master, 0xC0, &decoder.ops);
    EXPECT_EQ(behindChip.Write(&subAddress, 2, &subAddress, 1, 0), RES_NO_RESOURCE);
    // Neither the refused arguments above nor the failed gate caused a write on the master.
    EXPECT_EQ(master.writes, 0);

    CI2cDevice notReady(nullptr, 0xC0, nullptr);
    EXPECT_EQ(notReady.Write(&subAddress, 2, &subAddress, 1, 0), RES_INVALID_ARG);
}

TEST_F(I2cDeviceTest, PowerEventsFollowTheSharedRule) {
    gate.Open();
    CI2cDevice device(&master, 0xC0, nullptr);
    const UCHAR data = 1;
    EXPECT_EQ(device.SetPowerState(BUS_POWER_EVENT_DOWN), RES_OK);
    EXPECT_EQ(device.Status(), RES_POWERED_DOWN);
    // Transfer turns a powered-down status into RES_INVALID_ARG, so the caller does not see
    // RES_POWERED_DOWN here.
    EXPECT_EQ(device.Write(nullptr, 0, &data, 1, 0), RES_INVALID_ARG);
    device.SetPowerState(BUS_POWER_EVENT_UP);
    EXPECT_EQ(device.Status(), RES_OK);
    device.SetPowerState(BUS_POWER_EVENT_REMOVED);
    device.SetPowerState(BUS_POWER_EVENT_UP);
    // An up event only undoes RES_POWERED_DOWN, so a removed device stays removed.
    EXPECT_EQ(device.Status(), RES_DEVICE_REMOVED);
}

struct AddressMuxTest : ::testing::Test {
    // Each bus holds one byte with its own position counted from 1, so the value read tells which
    // device answered. Eleven is one more than the table holds.
    MemoryBus devices[11] = {
        MemoryBus({1}), MemoryBus({2}), MemoryBus({3}), MemoryBus({4}), MemoryBus({5}),
        MemoryBus({6}), MemoryBus({7}), MemoryBus({8}), MemoryBus({9}), MemoryBus({10}),
        MemoryBus({11})};
};

TEST_F(AddressMuxTest, KeepsTheFirstTenDevices) {
    CI2cAddressMux mux;
    // The addresses run from 0x10 in steps of 2: the tenth device is at 0x22, the eleventh at
    // 0x24.
    for (int i = 0; i < 11; ++i) mux.AddDevice((UCHAR)(0x10 + 2 * i), &devices[i]);
    EXPECT_EQ(mux.Count(), 10);
    const UCHAR sub = 0;
    UCHAR value = 0;
    EXPECT_EQ(mux.WriteRead(0x10 + 2 * 9, &sub, 1, &value, 1), RES_OK);
    EXPECT_EQ(value, 10);
    // The eleventh device was dropped by AddDevice, so no slot matches 0x24.
    EXPECT_EQ(mux.WriteRead(0x10 + 2 * 10, &sub, 1, &value, 1), RES_NO_MEMORY);
}

// A device takes its sub-address as a number: a two-byte write part {0x00,
// 0x05} is sub-address 5, as it goes out on the wire.
TEST_F(AddressMuxTest, AWriteReadPartGoesDownInTheOrderGiven) {
    // Each byte equals its offset, so reading 5 shows that sub-address 5 was used. Swapped bytes
    // would ask for 0x0500, far past these seven bytes.
    MemoryBus wide({0, 1, 2, 3, 4, 5, 6});
    CI2cAddressMux mux;
    mux.AddDevice(0x30, &wide);
    const UCHAR address[] = {0x00, 0x05};
    UCHAR value = 0;
    EXPECT_EQ(mux.WriteRead(0x30, address, 2, &value, 1), RES_OK);
    EXPECT_EQ(value, 5);
}

TEST_F(AddressMuxTest, WriteNeedsASubAddressByte) {
    CI2cAddressMux mux;
    mux.AddDevice(0x20, &devices[0]);
    const UCHAR data[] = {0};
    EXPECT_EQ(mux.Write(0x20, data, 0), RES_INVALID_ARG);
    // The address is looked up before the data is checked, and 0x22 is not in this table.
    EXPECT_EQ(mux.Write(0x22, data, 1), RES_NO_MEMORY);
    EXPECT_EQ(mux.SetSpeed(1), RES_NOT_SUPPORTED);
}

TEST(RegisterTest, AccessModes) {
    MemoryBus bus(std::vector<uint8_t>(16, 0));
    bus.bytes[4] = 0x78;
    bus.bytes[5] = 0x56;
    CRegister readOnly(&bus, 4, REGISTER_READ_ONLY);
    // Writing a read-only register still returns the value passed in, and the next check shows
    // that it reads nothing from the bus.
    EXPECT_EQ(readOnly.Write(0x1234), 0x1234u);
    EXPECT_EQ(bus.readCount, 0);
    // The bytes 78 56 at offset 4 read as 0x5678, least significant byte first.
    EXPECT_EQ(readOnly.Read(), 0x5678u);

    CRegister writeOnly(&bus, 8, REGISTER_WRITE_ONLY);
    writeOnly.Write(0xABCD); // the memory bus refuses writes; the shadow keeps the value
    const int reads = bus.readCount;
    EXPECT_EQ(writeOnly.Read(), 0xABCDu);
    // The unchanged count shows that the value came from the shadow and not from the bus.
    EXPECT_EQ(bus.readCount, reads);

    CRegister failing(&bus, 14, REGISTER_READ_WRITE); // runs past the bus
    // A failed read yields 0, which by value alone looks the same as a register holding 0.
    EXPECT_EQ(failing.Read(), 0u);

    CRegister unbound(nullptr, 0, REGISTER_READ_WRITE);
    EXPECT_EQ(unbound.Status(), RES_NOT_INITIALIZED);
    EXPECT_EQ(unbound.Read(), 0u);
    EXPECT_EQ(unbound.Write(7), 7u);
}

} // namespace
