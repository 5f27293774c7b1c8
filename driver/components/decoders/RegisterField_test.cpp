/*
 * Checks the register field routines on two kinds of bus. The fixture runs them through the
 * driver's I2C device against a simulated chip, where the chip's write log shows which bytes
 * arrived and the master's counters show how many transfers were made. The address forms are
 * checked on a recording table instead, which keeps the address bytes it is handed and needs no
 * chip. Results are compared with exact codes, since reading, writing and the wrappers report the
 * same mistake differently.
 */
#include "driver/components/decoders/RegisterField.h"
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "driver/frame/tests/SimI2c.h"
#include "sim/i2c/I2cBus.h"
#include "sim/i2c/I2cRegisterChip.h"

#include <cstring>
#include <vector>

namespace {
using namespace ocq;
using frame_test::PoolCheckedTest;
using sim::RegisterWrite;

constexpr uint8_t kChipAddress = 0x88;

// A decoder chip of 8-bit registers at 16-bit addresses on the I2C bus
// model, reached through the driver's I2C device and a HAL bus table.
class RegisterFieldTest : public PoolCheckedTest {
protected:
    // Builds the path from the far end: the chip on the bus, the device over the master, the table
    // over the device, and last the access object that points to the table.
    void SetUp() override {
        PoolCheckedTest::SetUp();
        bus.Attach(kChipAddress, chip);
        device = new CI2cDevice(&master, kChipAddress, nullptr);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(HalBus_Create(&table, device), RES_OK);
        access.Bus = &table;
    }
    void TearDown() override {
        // Taken down in reverse: the table was created over the device, so it goes before the
        // device is deleted, and the base class finishes once both are gone.
        HalBus_Destroy(&table);
        delete device;
        PoolCheckedTest::TearDown();
    }
    void SetBytes(uint16_t reg, std::vector<uint8_t> bytes) {
        // Fills consecutive registers, lowest address first. These settings do not appear in the
        // chip's write log, so tests can compare the log with the driver's writes alone.
        for (size_t i = 0; i < bytes.size(); ++i) chip.SetRegister(uint16_t(reg + i), bytes[i]);
    }
    // Comparing this sum before and after a call shows whether the call reached the bus at all.
    int Transfers() const { return master.reads + master.writes; }

    // Declared before master, which is constructed from it; members are initialised in the order
    // of declaration.
    sim::I2cBus bus;
    sim::I2cRegisterChip chip{2};
    test::SimI2cMaster master{bus};
    CI2cDevice* device = nullptr;
    HalBusFunctionTable table{};
    RegisterAccess access{};
};

TEST_F(RegisterFieldTest, PartialFieldIsReadModifiedAndWrittenBack) {
    chip.SetRegister(0x0523, 0xA4);
    // Flags 0x01 means a one-byte register, a two-byte address and least significant byte first.
    const RegisterFieldDescriptor bit0{0x0523, 0, 1, 0x01};
    ULONG one = 1;
    ASSERT_EQ(RegisterField_Write(&table, 0, &bit0, &one), RES_OK);
    // The counters are checked before the read-back below, which would add a read of its own.
    EXPECT_EQ(master.reads, 1);
    EXPECT_EQ(master.writes, 1);
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{0x0523, 0xA5}}));
    ULONG value = 0;
    ASSERT_EQ(RegisterField_Read(&table, 0, &bit0, &value), RES_OK);
    EXPECT_EQ(value, 1u);
}

TEST_F(RegisterFieldTest, WholeRegisterFieldIsWrittenWithoutReading) {
    const RegisterFieldDescriptor byte{0x0523, 0, 8, 0x01};
    ULONG value = 0x1C7; // cut to the register's one byte
    ASSERT_EQ(RegisterField_Write(&table, 0, &byte, &value), RES_OK);
    EXPECT_EQ(master.reads, 0);
    EXPECT_EQ(chip.Writes().Entries(), (std::vector<RegisterWrite>{{0x0523, 0xC7}}));
}

TEST_F(RegisterFieldTest, MostSignificantFirstRegisterDirectlyAndThroughTheWrapper) {
    // Flags 0x23 combines REGISTER_FIELD_MSB_FIRST with a size of 3. The 24-bit width covers the
    // register, so neither write reads first.
    const RegisterFieldDescriptor word24{0x0600, 0, 24, 0x23};
    ULONG value = 0x5DC000;
    ASSERT_EQ(RegisterField_Write(&table, 0, &word24, &value), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(),
              (std::vector<RegisterWrite>{{0x0600, 0x5D}, {0x0601, 0xC0}, {0x0602, 0x00}}));
    ULONG read = 0;
    ASSERT_EQ(RegisterField_Read(&table, 0, &word24, &read), RES_OK);
    EXPECT_EQ(read, 0x5DC000u);

    // Cleared so that the next comparison sees the wrapper's writes only.
    chip.Writes().Clear();
    // The wrapper turns 0x5DC000 into 0x00C05D and the routine reverses it again, so 0x00 is sent
    // first and 0x5D last.
    ASSERT_EQ(RegisterAccess_Write(&access, &word24, 0x5DC000), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(),
              (std::vector<RegisterWrite>{{0x0600, 0x00}, {0x0601, 0xC0}, {0x0602, 0x5D}}));
    ASSERT_EQ(RegisterAccess_Read(&access, &word24, &read), RES_OK);
    EXPECT_EQ(read, 0x5DC000u);

    // A one-bit field of such a register reads byte-reversed through the wrapper.
    const RegisterFieldDescriptor bit{0x0600, 0, 1, 0x23};
    // The three bytes combine to 0x010000 and are reversed to 1, so bit 0 is set. The wrapper then
    // reverses that 1 over three bytes, which gives 0x10000.
    SetBytes(0x0600, {0x00, 0x00, 0x01});
    ASSERT_EQ(RegisterField_Read(&table, 0, &bit, &read), RES_OK);
    EXPECT_EQ(read, 1u);
    ASSERT_EQ(RegisterAccess_Read(&access, &bit, &read), RES_OK);
    EXPECT_EQ(read, 0x10000u);
}

TEST_F(RegisterFieldTest, LeastSignificantFirstFieldInsideAMultiByteRegister) {
    SetBytes(0x0700, {0x11, 0x22, 0x33});
    // The register reads as 0x332211; replacing bits 8 to 15 gives 0x33AB11. All three bytes are
    // written back, including the two that did not change.
    const RegisterFieldDescriptor middle{0x0700, 8, 8, 0x03};
    ULONG value = 0xAB;
    ASSERT_EQ(RegisterField_Write(&table, 0, &middle, &value), RES_OK);
    EXPECT_EQ(chip.Writes().Entries(),
              (std::vector<RegisterWrite>{{0x0700, 0x11}, {0x0701, 0xAB}, {0x0702, 0x33}}));
    // This field straddles a byte boundary: 0x33AB11 >> 12 is 0x33A, and its low eight bits are
    // 0x3A.
    const RegisterFieldDescriptor nibble{0x0700, 12, 8, 0x03};
    ULONG read = 0;
    ASSERT_EQ(RegisterField_Read(&table, 0, &nibble, &read), RES_OK);
    EXPECT_EQ(read, 0x3Au);
    // The wrapper leaves least-significant-first registers alone.
    ASSERT_EQ(RegisterAccess_Read(&access, &nibble, &read), RES_OK);
    EXPECT_EQ(read, 0x3Au);
}

TEST_F(RegisterFieldTest, BadDescriptionsAreRefusedWithoutATransfer) {
    struct Case {
        RegisterFieldDescriptor descriptor;
        ULONG offset;
        RESULT read;
        RESULT write;
    };
    // The first six descriptions fail in both directions, while the last two fail only in the
    // direction their flag forbids. In the first, 0xFFFF + 1 = 0x10000 no longer fits two address
    // bytes.
    const Case cases[] = {
        {{0xFFFF, 0, 8, 0x01}, 1, RES_INVALID_ARG, RES_INVALID_ARG},  // past the 16-bit form
        {{0x00FF, 0, 8, 0x09}, 1, RES_INVALID_ARG, RES_INVALID_ARG},  // past the 8-bit form
        {{0x0523, 6, 4, 0x01}, 0, RES_INVALID_ARG, RES_INVALID_ARG},  // crosses the byte's end
        {{0x0523, 0, 0, 0x02}, 0, RES_INVALID_ARG, RES_INVALID_ARG},  // no width
        {{0x0523, 0, 8, 0x00}, 0, RES_BAD_FIELD, RES_BAD_FIELD},      // size 0
        {{0x0523, 0, 8, 0x05}, 0, RES_BAD_FIELD, RES_BAD_FIELD},      // size 5
        {{0x0523, 0, 8, 0x41}, 0, RES_WRITE_ONLY, RES_OK},            // write-only
        {{0x0523, 0, 8, 0x81}, 0, RES_OK, RES_INVALID_ARG},           // read-only
    };
    for (const Case& c : cases) {
        int before = Transfers();
        ULONG value = 0;
        RESULT read = RegisterField_Read(&table, c.offset, &c.descriptor, &value);
        EXPECT_EQ(read, c.read) << std::hex << c.descriptor.Address << " " << int(c.descriptor.Flags);
        // Only a refused call must leave the counter alone; an accepted one does use the bus.
        if (read != RES_OK) {
            EXPECT_EQ(Transfers(), before);
        }
        before = Transfers();
        RESULT write = RegisterField_Write(&table, c.offset, &c.descriptor, &value);
        EXPECT_EQ(write, c.write) << std::hex << c.descriptor.Address << " " << int(c.descriptor.Flags);
        if (write != RES_OK) {
            EXPECT_EQ(Transfers(), before);
        }
    }
}

TEST_F(RegisterFieldTest, NullArgumentsAndMissingBuses) {
    const RegisterFieldDescriptor byte{0x0523, 0, 8, 0x01};
    ULONG value = 0;
    // The same null argument gives RES_NULL_ARG from the read and RES_INVALID_ARG from the write.
    EXPECT_EQ(RegisterField_Read(nullptr, 0, &byte, &value), RES_NULL_ARG);
    EXPECT_EQ(RegisterField_Read(&table, 0, nullptr, &value), RES_NULL_ARG);
    EXPECT_EQ(RegisterField_Read(&table, 0, &byte, nullptr), RES_NULL_ARG);
    EXPECT_EQ(RegisterField_Write(nullptr, 0, &byte, &value), RES_INVALID_ARG);
    EXPECT_EQ(RegisterField_Write(&table, 0, nullptr, &value), RES_INVALID_ARG);
    EXPECT_EQ(RegisterField_Write(&table, 0, &byte, nullptr), RES_INVALID_ARG);

    RegisterAccess noBus{};
    EXPECT_EQ(RegisterAccess_Write(nullptr, &byte, 1), RES_NO_BUS_HANDLE);
    EXPECT_EQ(RegisterAccess_Write(&noBus, &byte, 1), RES_NO_BUS_HANDLE);
    EXPECT_EQ(RegisterAccess_Read(&noBus, &byte, &value), RES_NO_BUS_HANDLE);
    // The wrapper reports a missing output as RES_NO_BUS_HANDLE too, although the bus is there.
    EXPECT_EQ(RegisterAccess_Read(&access, &byte, nullptr), RES_NO_BUS_HANDLE);
    EXPECT_EQ(Transfers(), 0);
}

TEST_F(RegisterFieldTest, BusFailuresAreReported) {
    // The chip's address goes unacknowledged for the rest of the test, so every transfer below
    // fails.
    bus.InjectNak(kChipAddress, sim::I2cNakPhase::Address);
    const RegisterFieldDescriptor byte{0x0523, 0, 8, 0x01};
    const RegisterFieldDescriptor bit{0x0523, 3, 1, 0x01};
    ULONG value = 1;
    EXPECT_EQ(RegisterField_Read(&table, 0, &byte, &value), RES_READ_FAILED);
    // This field covers its register, so the write itself is the first transfer to fail; the
    // one-bit field further down already fails in its read.
    EXPECT_EQ(RegisterField_Write(&table, 0, &byte, &value), RES_WRITE_FAILED);
    // The read of a read-modify-write passes the bus's own code on.
    RESULT direct = HalBus_Read(&table, "\x23\x05", 2, &value, 1);
    // If the direct read succeeded, the comparison below would no longer prove that an error code
    // is passed on. Its address bytes 0x23, 0x05 are 0x0523, least significant first.
    ASSERT_NE(direct, RES_OK);
    EXPECT_EQ(RegisterField_Write(&table, 0, &bit, &value), direct);
    EXPECT_TRUE(chip.Writes().Entries().empty());
}

// A bus table that records the address bytes of each transfer.
struct RecordingBus {
    HalBusFunctionTable table{};
    std::vector<std::vector<uint8_t>> addresses;
    // Least significant byte first this is 0x12345678, so a read of two bytes gives 0x5678. A
    // write replaces these bytes.
    uint8_t data[4] = {0x78, 0x56, 0x34, 0x12};

    RecordingBus() {
        // The functions capture nothing and find their object through Context, so the object must
        // stay where it was constructed.
        table.Context = this;
        table.Read = [](HalBusFunctionTable* t, PCVOID address, ULONG length, PVOID out,
                        ULONG size) -> RESULT {
            auto* self = static_cast<RecordingBus*>(t->Context);
            auto* bytes = static_cast<const uint8_t*>(address);
            // An address of length 0 comes as a null pointer and is recorded as an empty vector.
            self->addresses.emplace_back(bytes, bytes + length);
            // The field routines refuse sizes above 4 before calling, so the copy stays inside
            // data.
            memcpy(out, self->data, size);
            return RES_OK;
        };
        table.Write = [](HalBusFunctionTable* t, PCVOID address, ULONG length, PCVOID in,
                         ULONG size) -> RESULT {
            auto* self = static_cast<RecordingBus*>(t->Context);
            auto* bytes = static_cast<const uint8_t*>(address);
            self->addresses.emplace_back(bytes, bytes + length);
            memcpy(self->data, in, size);
            return RES_OK;
        };
    }
};

TEST(RegisterFieldAddressTest, AddressFormsPutTheSumLeastSignificantByteFirst) {
    struct Case {
        RegisterFieldDescriptor descriptor;
        ULONG offset;
        std::vector<uint8_t> address;
        ULONG value;
    };
    // The second case sums 0xF0 + 0x0F to 0xFF, the largest one-byte address. The fifth sends no
    // address, and 0x5678 >> 4 cut to eight bits is 0x67. The last has the most significant byte
    // first, so the same four bytes read as 0x78563412.
    const Case cases[] = {
        {{0x1234, 0, 8, 0x01}, 0x10, {0x44, 0x12}, 0x78},
        {{0x00F0, 0, 16, 0x0A}, 0x0F, {0xFF}, 0x5678},
        {{0x000800B0, 0, 32, 0x14}, 0x1000, {0xB0, 0x10, 0x08, 0x00}, 0x12345678},
        {{0x0000, 0, 32, 0x94}, 0x2000, {0x00, 0x20, 0x00, 0x00}, 0x12345678},
        {{0x9999, 4, 8, 0x1A}, 0, {}, 0x67},
        {{0x0000, 0, 32, 0x24}, 0, {0x00, 0x00}, 0x78563412},
    };
    for (const Case& c : cases) {
        // A new bus for each case makes entry 0 the address of this case's read.
        RecordingBus bus;
        ULONG value = 0;
        ASSERT_EQ(RegisterField_Read(&bus.table, c.offset, &c.descriptor, &value), RES_OK);
        EXPECT_EQ(bus.addresses.at(0), c.address) << std::hex << c.descriptor.Address;
        EXPECT_EQ(value, c.value) << std::hex << c.descriptor.Address;
    }
}
} // namespace
