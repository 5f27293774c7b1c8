// The register-file pattern on a bus that records its accesses: member
// addresses and access modes, the two views of one address, files without a
// bus, allocation failures, and the 550x global block's save and restore.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/bridge/5631/IndirectAccessRegisters.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/bridge/550x/GlobalRegisters550x.h"
#include "driver/bridge/550x/InterruptRegisters550x.h"
#include "driver/bridge/I2cRegisters.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/tests/FrameTestSupport.h"

namespace {

using namespace ocq;

// One bus access. The defaulted comparison lets a test check a whole log, order included, against
// a list of expected accesses.
struct Access {
    bool write;
    ULONG address;
    ULONG value;
    bool operator==(const Access&) const = default;
};

// A register bus of plain memory that records every access.
class RecordingBus : public CBusInterface {
public:
    RESULT Write(PCVOID sub, ULONG subLength, PCVOID data, ULONG length, ULONG) override {
        const ULONG address = *static_cast<const ULONG*>(sub);
        const ULONG value = *static_cast<const ULONG*>(data);
        EXPECT_EQ(subLength, 4u);
        EXPECT_EQ(length, 4u);
        memory[address] = value;
        log.push_back({true, address, value});
        return RES_OK;
    }
    // An address that was not written before reads 0, because the map's index operator inserts a
    // zero entry for it.
    RESULT Read(PCVOID sub, ULONG, PVOID data, ULONG, ULONG) override {
        const ULONG address = *static_cast<const ULONG*>(sub);
        *static_cast<ULONG*>(data) = memory[address];
        log.push_back({false, address, memory[address]});
        return RES_OK;
    }
    RESULT SetPowerState(ULONG) override { return RES_OK; }
    RESULT SetBusLock(CBusGate*) override { return RES_NOT_SUPPORTED; }
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

    std::map<ULONG, ULONG> memory;
    std::vector<Access> log;
};

class RegisterFilesTest : public frame_test::PoolCheckedTest {
protected:
    RecordingBus bus;
};

TEST_F(RegisterFilesTest, ReadOnlyMemberIgnoresWrites) {
    CInterruptRegisters5631 file(&bus);
    ASSERT_EQ(file.FileStatus(), RES_OK);
    // Write hands back the value it was given even though the register drops it, so the return
    // value does not tell whether the bus was reached; the empty log does.
    EXPECT_EQ(file.ModuleId.Write(0x1234), 0x1234u);
    EXPECT_TRUE(bus.log.empty());
}

TEST_F(RegisterFilesTest, WriteOnlyMemberReadsItsShadowWithoutTheBus) {
    CInterruptRegisters5631 file(&bus);
    file.StatusClear[2].Write(0x80);
    // Drops the entry of the write above, so that an empty log afterwards proves the read itself
    // stayed off the bus.
    bus.log.clear();
    EXPECT_EQ(file.StatusClear[2].Read(), 0x80u);
    EXPECT_TRUE(bus.log.empty());
}

TEST_F(RegisterFilesTest, I2cFifoMembersShareOffsetZero) {
    CI2cRegisters file(&bus, 0x10A000);
    file.Transmit.Write(0x1A0);
    // Changes the word behind the register's back. Receive must then return 0x5A from the bus and
    // not the 0x1A0 that Transmit just wrote to the same address.
    bus.memory[0x10A000] = 0x5A;
    EXPECT_EQ(file.Receive.Read(), 0x5Au);
    EXPECT_EQ(bus.log, (std::vector<Access>{{true, 0x10A000, 0x1A0}, {false, 0x10A000, 0x5A}}));
    EXPECT_EQ(file.Receive.Write(1), 1u); // the receive view is read-only
    EXPECT_EQ(bus.log.size(), 2u);
}

TEST_F(RegisterFilesTest, MemberAddresses) {
    CInterruptRegisters5631 i5631(&bus);
    CInterruptRegisters550x i550x(&bus);
    CSystemControlRegisters sys(&bus, CSystemControlRegisters::BASE_550X);
    CGpioRegisters5631 gpio(&bus);
    CTransferUnitRegisters xfer(&bus);
    CGlobalControlRegisters global(&bus);
    CDmaControlRegisters dma(&bus);
    CIndirectAccessRegisters indirect(&bus);
    struct Case {
        const CRegister* reg;
        ULONG address;
    };
    // Mostly high indices, where a wrong base or stride shows up best. StatusClear is base 0x14000
    // + 0xFE8 = 0x14FE8. The clock entries are not one even run: 14 to 15 jumps by 0x24, while 15
    // to 18 advances by 4 each.
    const Case cases[] = {
        {i5631.VectorConfig.At(127), 0x108204}, {i5631.RouteB.At(15), 0x108284},
        {&i5631.EnableSet[3], 0x108FDC},        {i550x.VectorConfig.At(48), 0xA0C8},
        {&i550x.EnableSet[1], 0xAFEC},          {&sys.StatusClear, 0x14FE8},
        {&gpio.Bank[2]->Register28, 0x1050A8},  {&xfer.Channel[7]->Word10, 0x1071F0},
        {xfer.EndBlock.At(7), 0x107FFC},        {global.ClockEntry(14), 0x180090},
        {global.ClockEntry(15), 0x1800B4},      {global.ClockEntry(18), 0x1800C0},
        {dma.Arbiter.At(4), 0x12C210},
        {&indirect.State, 0x101010},
    };
    for (const Case& c : cases) {
        // Table lookups give null for a missing entry, so the test has to stop here before the
        // pointer is used.
        ASSERT_NE(c.reg, nullptr) << std::hex << c.address;
        EXPECT_EQ(c.reg->Address(), c.address);
    }
    // Index 18 is the last clock entry; the one after it gives null instead of an address past the
    // run.
    EXPECT_EQ(global.ClockEntry(19), nullptr);
    for (ULONG status : {i5631.FileStatus(), i550x.FileStatus(), gpio.FileStatus(), xfer.FileStatus(),
                         global.FileStatus(), dma.FileStatus()}) {
        EXPECT_EQ(status, RES_OK);
    }
}

// Building a file on a null bus must leave it usable: registers and tables read 0, sub-files are
// null, and only the status tells. The 550x interrupt file reports RES_INVALID_ARG where the
// others report RES_NOT_INITIALIZED.
TEST_F(RegisterFilesTest, FilesWithoutABusReadZero) {
    CI2cRegisters i2c(nullptr, 0xB000);
    CGpioRegisters5631 gpio(nullptr);
    CInterruptRegisters550x i550x(nullptr);
    CGlobalRegisters550x global(nullptr, 2);
    EXPECT_EQ(i2c.FileStatus(), RES_NOT_INITIALIZED);
    EXPECT_EQ(i2c.Status.Read(), 0u);
    EXPECT_EQ(gpio.FileStatus(), RES_NOT_INITIALIZED);
    EXPECT_EQ(gpio.Bank[0], nullptr);
    EXPECT_EQ(i550x.FileStatus(), RES_INVALID_ARG);
    EXPECT_EQ(i550x.VectorConfig.Read(3), 0u);
    EXPECT_EQ(global.FileStatus(), RES_NOT_INITIALIZED);
}

TEST_F(RegisterFilesTest, AFailedTableAllocationGives12) {
    // Failing the third allocation rather than the first makes construction stop with earlier
    // allocations already made, which the file's destructor then has to release.
    platform::PoolFailNthAllocation(3, DRIVER_ALLOC_TAG);
    CInterruptRegisters5631 file(&bus);
    EXPECT_EQ(file.FileStatus(), RES_NO_MEMORY);
    platform::PoolResetFailureInjection();
    platform::PoolFailNthAllocation(1, DRIVER_ALLOC_TAG);
    CGlobalRegisters550x global(&bus, 1);
    // The global file has its own code for a failed allocation: RES_NOT_INITIALIZED although a bus
    // is present, not RES_NO_MEMORY as above.
    EXPECT_EQ(global.FileStatus(), RES_NOT_INITIALIZED);
}

TEST_F(RegisterFilesTest, GlobalSaveCoversTenWordsBeforeRevision2AndElevenFrom2) {
    for (ULONG revision : {1u, 2u}) {
        SCOPED_TRACE(revision);
        RecordingBus b;
        CGlobalRegisters550x file(&b, revision);
        // All eleven words are filled for both revisions, each with a different value, 100 to 110,
        // so a word saved too many or out of place is noticed.
        for (ULONG i = 0; i < 11; ++i) b.memory[0x12000 + 4 * i] = 100 + i;
        file.Save();
        const size_t saved = revision >= 2 ? 11 : 10;
        EXPECT_EQ(b.log.size(), saved);
        // The last address read is 0x12024 for revision 1 (ten words) and 0x12028 for revision 2
        // (eleven words).
        EXPECT_EQ(b.log.back().address, 0x12000 + 4 * (saved - 1));
        // With memory and log emptied, the values seen below can only come from what Save kept in
        // the file, and the log holds Restore's accesses alone.
        b.memory.clear();
        b.log.clear();
        file.Restore();
        // Must stop the test on a mismatch, since the loop below indexes the log up to this size.
        ASSERT_EQ(b.log.size(), saved);
        for (ULONG i = 0; i < saved; ++i) EXPECT_EQ(b.log[i], (Access{true, 0x12000 + 4 * i, 100 + i}));
    }
}

} // namespace
