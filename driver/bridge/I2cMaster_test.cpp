/*
 * Runs the I2C master against simulated bridges and checks both the results it returns and what
 * the block and the bus saw. The fixture maps the register window of the bridge named by the test
 * parameter; a test then prepares the EEPROM, the registry or a fault and calls Build, whose
 * constructor already resets the block and reads the speed override. Two tables drive the refused
 * bytes and the bounded waits. In the bus logs S is a START, Sr a repeated START, P a STOP, and +
 * or - tells whether a byte was acknowledged.
 */
#include "driver/bridge/I2cMaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/bridge/I2cRegisters.h"
#include "driver/frame/buses/I2cDevice.h"
#include "driver/tuning/BusResult.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "sim/board/BoardImageBuilder.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/bridge/550x/Bridge550x.h"

namespace {

using namespace ocq;

// The board EEPROM's master on either model, over the platform's register window.
struct ModelCase {
    const char* name;
    ULONG chipKind;
};

// Each test using this fixture runs once per instantiated model. Build is kept apart from SetUp so
// that a test can change what the master's constructor will meet.
class I2cMasterTest : public frame_test::PoolCheckedTest, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        PoolCheckedTest::SetUp();
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey, frame_test::kDriverKey);
        if (Is5631()) {
            function = &m5631.Function();
            block = &m5631.I2cMaster(sim::Bridge5631::kEepromBus);
            eeprom = &m5631.Eeprom();
            base = sim::Bridge5631::kI2cBase[sim::Bridge5631::kEepromBus];
        } else {
            function = &m550x.Function();
            block = &m550x.I2cMaster(sim::Bridge550x::kEepromBus);
            eeprom = &m550x.Eeprom();
            base = sim::Bridge550x::kI2cBase[sim::Bridge550x::kEepromBus];
        }
        // The register file works through the window's bus, so the window is made first and, in
        // TearDown, goes last.
        window = std::make_unique<bridge_test::MappedBar0>(*function);
        regs = new CI2cRegisters(window->Bus(), base);
    }
    void TearDown() override {
        // Deleting null is harmless for a test that never called Build. The master goes before the
        // register file it points to.
        delete master;
        delete regs;
        window.reset();
        platform::RegistryUnbindDevice(device.get());
        platform::RegistryReset();
        PoolCheckedTest::TearDown();
    }
    bool Is5631() const { return GetParam().chipKind == I2C_CHIP_KIND_5631; }
    void Build() {
        master = new CI2cMaster(regs, GetParam().chipKind, &os);
        ASSERT_EQ(master->Status(), RES_OK);
    }
    // Call this before Build: the master reads the value only in its constructor. A value of 3
    // loads the line "I2CBusSpeed"=dword:00000003.
    void SetBusSpeed(ULONG value) {
        frame_test::LoadRegistry("[" + Narrow(frame_test::kDriverKey) + "\\Parameters]\n\"I2CBusSpeed\"=dword:" +
                                 Hex8(value) + "\n");
    }
    // Cuts each 16-bit unit down to a char, which is right only for ASCII text.
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    static std::string Hex8(ULONG v) {
        // Eight hex digits and the terminating zero.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", v);
        return text;
    }
    // Gives the words written to offset 0, the transmit register, in order since the block's log
    // was last cleared. Clear the log after Build to see one transfer alone.
    std::vector<uint32_t> CommandWords() {
        std::vector<uint32_t> words;
        for (const auto& a : block->Log().Entries()) {
            if (a.direction == sim::AccessDirection::Write && a.offset == 0) words.push_back(a.value);
        }
        return words;
    }
    // Compares what the block holds now, so only the last programming of the dividers counts.
    void ExpectDividers(uint32_t a, uint32_t b, uint32_t hold) {
        EXPECT_EQ(block->ClockCountA(), a);
        EXPECT_EQ(block->ClockCountB(), b);
        EXPECT_EQ(block->HoldCount(), hold);
    }

    // Must stay above os, whose initialiser uses it; members are built in the order they are
    // declared.
    frame_test::FakeDeviceObject device;
    bridge_test::TestOsServices os{device.get()};
    sim::Bridge5631 m5631;
    sim::Bridge550x m550x;
    // This pointer and the next two point into m5631 or m550x, as SetUp chose, and are not owned.
    sim::PciFunction* function = nullptr;
    sim::I2cMasterBlock* block = nullptr;
    sim::I2cEeprom* eeprom = nullptr;
    uint32_t base = 0;
    std::unique_ptr<bridge_test::MappedBar0> window;
    // This and master are freed by hand in TearDown, because member destructors would run only
    // after the base class's TearDown.
    CI2cRegisters* regs = nullptr;
    CI2cMaster* master = nullptr;
};

TEST_P(I2cMasterTest, ReadsTheBoardImageFromTheEeprom) {
    sim::BoardImageBuilder builder;
    builder.Add(1, 0, 0, 0x10000, 0, 0, {0x00});
    const std::vector<uint8_t> image = builder.Image();
    eeprom->Load(image);
    Build();
    // Two sub-address bytes, most significant first, set the EEPROM to offset 0 before the read.
    const UCHAR subAddress[2] = {0x00, 0x00};
    UCHAR bytes[8] = {};
    ASSERT_EQ(master->WriteRead(0xA0, subAddress, 2, bytes, 8), RES_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), std::vector<uint8_t>(image.begin(), image.begin() + 8));
    const std::string log = block->Bus().LogText();
    // A search pinned to position 0 tests the prefix: the write part ends without a STOP and the
    // read follows a repeated START at A1.
    EXPECT_EQ(log.rfind("S A0+ 00+ 00+ Sr A1+ ", 0), 0u) << log;
    EXPECT_TRUE(log.ends_with("- P")) << log; // the last byte is not acknowledged
}

TEST_P(I2cMasterTest, OneByteReadWithoutWritePartPushesOnlyTheStopWord) {
    eeprom->Load({0x5A});
    Build();
    block->Log().Clear();
    UCHAR byte = 0;
    ASSERT_EQ(master->WriteRead(0xA0, nullptr, 0, &byte, 1), RES_OK);
    // 0x1A1 is START (0x100) with 0xA0 + 1, and 0x200 is the STOP word that fetches the only byte.
    // A write length of 0 skips the write phase.
    EXPECT_EQ(CommandWords(), (std::vector<uint32_t>{0x1A1, 0x200}));
}

TEST_P(I2cMasterTest, WriteGoesOutWithStopOnTheLastByte) {
    Build();
    block->Log().Clear();
    const UCHAR data[3] = {0x00, 0x10, 0x77};
    ASSERT_EQ(master->Write(0xA0, data, 3), RES_OK);
    // The START word is 0x100 | 0xA0 and the last one 0x200 | 0x77. The first two bytes are the
    // sub-address 0x0010, so 0x77 lands at offset 0x10.
    EXPECT_EQ(CommandWords(), (std::vector<uint32_t>{0x1A0, 0x000, 0x010, 0x277}));
    EXPECT_EQ(eeprom->Contents()[0x10], 0x77);
}

TEST_P(I2cMasterTest, ADeviceOnTheMasterTransfersWithoutAllocating) {
    eeprom->Load(std::vector<uint8_t>(256, 0x5A));
    Build();
    // This local hides the fixture's member of the same name.
    CI2cDevice device(master, 0xA0, nullptr);
    block->Log().Clear();
    const USHORT at = 0x0010;
    UCHAR value = 0x77;
    ASSERT_EQ(device.Write(&at, 2, &value, 1, 0), RES_OK);
    EXPECT_EQ(CommandWords(), (std::vector<uint32_t>{0x1A0, 0x000, 0x010, 0x277}))
        << "the sub-address most significant byte first, then the data, in one write";

    // Taken after the master and the device exist and one write has run, so only the loop's
    // transfers are measured.
    const uint64_t before = platform::PoolLastSequence();
    int ok = 0;
    for (int i = 0; i < 500; ++i) {
        // Offsets wrap after 256 rounds: round 256 writes 0 to offset 0 again. Each round can add
        // 2 to ok, one for the write and one for a matching read, which gives 1000.
        const USHORT address = (USHORT)(i & 0xFF);
        value = (UCHAR)i;
        if (device.Write(&address, 2, &value, 1, 0) == RES_OK) ++ok;
        UCHAR back = 0;
        if (device.Read(&address, 2, &back, 1, 0) == RES_OK && back == value) ++ok;
    }
    EXPECT_EQ(ok, 1000);
    EXPECT_EQ(platform::PoolLastSequence(), before) << "1,000 transfers allocate nothing from the pool";
}

TEST_P(I2cMasterTest, RefusedAddress) {
    Build();
    const UCHAR data[1] = {0};
    UCHAR byte = 0;
    // Nothing answers at 0xB0. The same refusal reads RES_WRITE_FAILED from Write but
    // RES_READ_FAILED from WriteRead, since there it hits the write part.
    EXPECT_EQ(master->Write(0xB0, data, 1), RES_WRITE_FAILED);
    EXPECT_EQ(master->WriteRead(0xB0, data, 1, &byte, 1), RES_READ_FAILED);
    EXPECT_EQ(master->Write(0xA0, data, 1), RES_OK); // the bus is usable afterwards
}

// A device refusing a byte in each phase of a transfer: the transfer answers a
// bus failure at that byte (nothing after it reaches the bus), the block has
// ended it with a STOP, and the next transfer works without a reset.
struct RefusalCase {
    const char* name;
    sim::I2cNakPhase phase;
    uint32_t bytesTaken; // data phase: bytes the device takes before refusing
    bool read;           // WriteRead with the two sub-address bytes (or none)
    // Used by the read cases only; the write cases send all four bytes of writeData whatever it
    // says.
    ULONG subAddressLength;
    RESULT expected;
    // The whole bus trace expected for the transfer, so a byte sent after the refusal would show.
    const char* log;
};

// Read a row through bytesTaken: with 2, the bytes 00 and 10 are acknowledged and 77 is refused.
// ReadAddress has no write part, so its first address is already A1 and the failure is
// RES_WRITE_FAILED.
const RefusalCase kRefusals[] = {
    {"WriteAddress", sim::I2cNakPhase::Address, 0, false, 2, RES_WRITE_FAILED, "S A0- P"},
    {"WriteSubAddress", sim::I2cNakPhase::Data, 0, false, 2, RES_WRITE_FAILED, "S A0+ 00- P"},
    {"WriteSecondSubAddressByte", sim::I2cNakPhase::Data, 1, false, 2, RES_WRITE_FAILED, "S A0+ 00+ 10- P"},
    {"WriteData", sim::I2cNakPhase::Data, 2, false, 2, RES_WRITE_FAILED, "S A0+ 00+ 10+ 77- P"},
    {"WriteDataAfterTheFirst", sim::I2cNakPhase::Data, 3, false, 2, RES_WRITE_FAILED, "S A0+ 00+ 10+ 77+ 78- P"},
    {"ReadSubAddress", sim::I2cNakPhase::Data, 0, true, 2, RES_READ_FAILED, "S A0+ 00- P"},
    {"ReadSecondSubAddressByte", sim::I2cNakPhase::Data, 1, true, 2, RES_READ_FAILED, "S A0+ 00+ 10- P"},
    {"ReadWriteAddress", sim::I2cNakPhase::Address, 0, true, 2, RES_READ_FAILED, "S A0- P"},
    {"ReadAddress", sim::I2cNakPhase::Address, 0, true, 0, RES_WRITE_FAILED, "S A1- P"},
};

TEST_P(I2cMasterTest, RefusedByteFailsTheTransferAndLeavesTheBusIdle) {
    eeprom->Load(std::vector<uint8_t>(0x20, 0x5A));
    Build();
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        block->Bus().InjectNak(0xA0, c.phase, 1, c.bytesTaken);
        block->Bus().Log().Clear();
        // A refusal must end the transfer by itself; a wait that timed out would call Reset and
        // raise this count.
        const unsigned resetsBefore = block->Resets();
        // Sub-address 0x0010 followed by the data 0x77 and 0x78, which would land at 0x10 and
        // 0x11.
        const UCHAR writeData[4] = {0x00, 0x10, 0x77, 0x78};
        UCHAR readBack[2] = {0x11, 0x22};
        const RESULT result = c.read ? master->WriteRead(0xA0, writeData, c.subAddressLength, readBack, 2)
                                     : master->Write(0xA0, writeData, 4);
        EXPECT_EQ(result, c.expected);
        EXPECT_TRUE(IsBusFailure(result));
        EXPECT_EQ(block->Bus().LogText(), c.log);
        EXPECT_EQ(eeprom->Contents()[0x11], 0x5A) << "the refused byte is not kept";

        // The block ended the transfer: idle, no event left, no time-out ran.
        EXPECT_FALSE(block->Bus().InTransfer());
        EXPECT_EQ(regs->Status.Read() & 0xF, 0xDu);
        // SendAddress and ByteRefused clear the failure event they found.
        EXPECT_EQ(block->EventStatus(), 0u);
        EXPECT_EQ(block->Resets(), resetsBefore);

        // The next transfers run as usual.
        const UCHAR restore[4] = {0x00, 0x10, 0x5A, 0x5A};
        // Puts 0x5A back at 0x10 and 0x11, because the case that refuses 78 has already delivered
        // 77.
        EXPECT_EQ(master->Write(0xA0, restore, 4), RES_OK);
        EXPECT_EQ(master->WriteRead(0xA0, writeData, 2, readBack, 2), RES_OK);
        EXPECT_EQ(readBack[0], 0x5A);
    }
}

TEST_P(I2cMasterTest, BadArgumentsNeverReachTheBus) {
    Build();
    block->Log().Clear();
    const UCHAR data[1] = {0};
    UCHAR byte = 0;
    EXPECT_EQ(master->Write(0, data, 1), RES_INVALID_ARG);
    EXPECT_EQ(master->Write(0xA0, nullptr, 1), RES_INVALID_ARG);
    EXPECT_EQ(master->Write(0xA0, data, 0), RES_INVALID_ARG);
    EXPECT_EQ(master->WriteRead(0xA0, nullptr, 1, &byte, 1), RES_INVALID_ARG);
    EXPECT_EQ(master->WriteRead(0xA0, data, 1, nullptr, 1), RES_INVALID_ARG);
    EXPECT_EQ(master->WriteRead(0xA0, data, 1, &byte, 0), RES_INVALID_ARG);
    // The arguments are judged before the lock is taken and before the first register access.
    EXPECT_TRUE(block->Log().Empty());
}

TEST_P(I2cMasterTest, AllOnesStatusMakesTheMasterRemoved) {
    Build();
    function->SetSurpriseRemoved(true);
    const UCHAR data[2] = {0, 0};
    UCHAR bytes[4] = {1, 2, 3, 4};
    // The address word trips the all-ones rule but returns RES_OK, the event wait then reports the
    // removal, and ReadTransfer turns that into RES_READ_FAILED. WriteRead's last look at the
    // status makes it RES_DEVICE_REMOVED.
    EXPECT_EQ(master->WriteRead(0xA0, data, 2, bytes, 4), RES_DEVICE_REMOVED);
    EXPECT_EQ(master->Status(), RES_DEVICE_REMOVED);
    const size_t accesses = function->Log().Size();
    EXPECT_EQ(master->Write(0xA0, data, 2), RES_DEVICE_REMOVED);
    // Once removed, a transfer returns at its first status test, so the function sees no further
    // access.
    EXPECT_EQ(function->Log().Size(), accesses);
    // Back on the bus, the power hook brings the master back.
    function->SetSurpriseRemoved(false);
    master->ResetIfNeeded();
    EXPECT_EQ(master->Status(), RES_OK);
    EXPECT_EQ(master->Write(0xA0, data, 2), RES_OK);
}

TEST_P(I2cMasterTest, RemovedOnItsLastReadStillAnswers11) {
    // The all-ones rule tripping while the last byte is fetched must not
    // hand back the buffer as if it were read.
    Build();
    UCHAR byte = 0;
    block->SetReceiveNeverReady(true);
    function->SetSurpriseRemoved(true);
    EXPECT_EQ(master->WriteRead(0xA0, nullptr, 0, &byte, 1), RES_DEVICE_REMOVED);
}

TEST_P(I2cMasterTest, MarkRemovedEndsEveryTransfer) {
    Build();
    master->MarkRemoved();
    const UCHAR data[1] = {0};
    EXPECT_EQ(master->Write(0xA0, data, 1), RES_DEVICE_REMOVED);
    // Reset does not leave the removed state either; ResetIfNeeded is the call that does.
    EXPECT_EQ(master->Reset(), RES_DEVICE_REMOVED);
}

TEST_P(I2cMasterTest, DefaultDividersAtConstruction) {
    Build();
    if (Is5631()) {
        ExpectDividers(208, 270, 124);
    } else {
        ExpectDividers(104, 135, 96);
    }
    EXPECT_EQ(block->EventStatus(), 0u);
}

TEST_P(I2cMasterTest, SpeedModesWithoutOverride) {
    Build();
    EXPECT_EQ(master->SetSpeed(1), RES_OK);
    if (Is5631()) {
        ExpectDividers(33, 71, 31);
    } else {
        ExpectDividers(26, 33, 25);
    }
    EXPECT_EQ(master->SetSpeed(2), RES_OK);
    ExpectDividers(304, 325, 288);
    // Mode 3 is refused before the mode is stored or the block reset, so the dividers and
    // SpeedMode stay those of mode 2.
    EXPECT_EQ(master->SetSpeed(3), RES_INVALID_ARG);
    ExpectDividers(304, 325, 288);
    EXPECT_EQ(master->SpeedMode(), 2u);
}

TEST_P(I2cMasterTest, RegistrySpeedOverridesEverySetSpeed) {
    SetBusSpeed(3);
    Build();
    if (Is5631()) ExpectDividers(208, 270, 124); // the first reset keeps mode 0
    // The arguments 1 and 0 are both ignored here: the override 3 is programmed each time.
    EXPECT_EQ(master->SetSpeed(1), RES_OK);
    ExpectDividers(260, 337, 192);
    EXPECT_EQ(master->SetSpeed(0), RES_OK);
    ExpectDividers(260, 337, 192);
}

TEST_P(I2cMasterTest, UnknownRegistrySpeedGivesTheDefaultSet) {
    // 7 matches no case in DividersFor and takes its default set, though SetSpeed itself accepts
    // it.
    SetBusSpeed(7);
    Build();
    EXPECT_EQ(master->SetSpeed(1), RES_OK);
    if (Is5631()) {
        ExpectDividers(208, 270, 124);
    } else {
        ExpectDividers(104, 135, 96);
    }
}

TEST_P(I2cMasterTest, StuckDataLineIsClockedFreeBeforeTheDividers) {
    // Set before Build, since the constructor's own reset is what clocks the line free. It takes
    // all nine pulses.
    block->Bus().SetStuck(true, 9);
    Build();
    EXPECT_EQ(block->ClockPulses(), 9u);
    EXPECT_TRUE(block->Bus().DataLineHigh());
    // Every pulse comes before the first divider write.
    bool dividersSeen = false;
    int pulsesAfterDividers = 0;
    for (const auto& a : block->Log().Entries()) {
        if (a.direction != sim::AccessDirection::Write) continue;
        if (a.offset == sim::I2cMasterBlock::kClockA) dividersSeen = true;
        // Writing 0x40 to the control register pulls the clock low, so one such write counts as
        // one pulse.
        if (a.offset == sim::I2cMasterBlock::kControl && a.value == 0x40 && dividersSeen) ++pulsesAfterDividers;
    }
    EXPECT_TRUE(dividersSeen);
    EXPECT_EQ(pulsesAfterDividers, 0);
    const UCHAR data[1] = {0};
    EXPECT_EQ(master->Write(0xA0, data, 1), RES_OK);
}

// Each bounded wait of the master, with the model's fault that keeps it
// waiting: the wait ends (virtual time) with its failure code.
struct StuckCase {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*fault)(sim::I2cMasterBlock&);
    RESULT (*operation)(CI2cMaster&);
    RESULT expected;
};

RESULT DoWrite(CI2cMaster& m) {
    const UCHAR data[2] = {0, 0};
    return m.Write(0xA0, data, 2);
}
// With no write part, the single read byte is the first thing that can wait on the receive side.
RESULT DoRead(CI2cMaster& m) {
    UCHAR byte = 0;
    return m.WriteRead(0xA0, nullptr, 0, &byte, 1);
}
// With no override set, this is a reset with the mode 0 dividers and returns the reset's own
// result.
RESULT DoSetSpeed(CI2cMaster& m) { return m.SetSpeed(0); }

// ReceiveNeverReady expects RES_WRITE_FAILED because ReadTransfer gives that code for its whole
// read part. NeverIdle gets through the first idle wait, which is no failure, and fails at the
// idle test that ends Reset.
const StuckCase kStuckCases[] = {
    {"TransmitFull", [](sim::I2cMasterBlock& b) { b.SetTransmitFull(true); }, DoWrite, RES_WRITE_FAILED},
    {"TransmitNeverDone", [](sim::I2cMasterBlock& b) { b.SetTransmitNeverDone(true); }, DoWrite, RES_WRITE_FAILED},
    {"ReceiveNeverReady", [](sim::I2cMasterBlock& b) { b.SetReceiveNeverReady(true); }, DoRead, RES_WRITE_FAILED},
    {"ResetNeverSettles", [](sim::I2cMasterBlock& b) { b.Control().SetNeverSettles(true); }, DoSetSpeed,
     RES_NOT_INITIALIZED},
    {"NeverIdle", [](sim::I2cMasterBlock& b) { b.SetNeverIdle(true); }, DoSetSpeed, RES_NO_RESOURCE},
};

// A suite name of its own lets these tests be instantiated for a different set of models.
class I2cMasterStuckTest : public I2cMasterTest {};

TEST_P(I2cMasterStuckTest, EveryBoundedWaitEndsWithItsFailureCode) {
    Build();
    for (const StuckCase& c : kStuckCases) {
        SCOPED_TRACE(c.name);
        sim::I2cMasterBlock& b = *block;
        c.fault(b);
        const unsigned resetsBefore = b.Resets();
        EXPECT_EQ(c.operation(*master), c.expected);
        // Holds for every row: a timed-out transfer calls Reset, and the other rows are resets
        // themselves.
        EXPECT_GT(b.Resets(), resetsBefore);
        // Clears all the faults, whichever one the row set, so the rows stay independent.
        b.SetTransmitFull(false);
        b.SetTransmitNeverDone(false);
        b.SetReceiveNeverReady(false);
        b.SetNeverIdle(false);
        b.Control().SetNeverSettles(false);
        b.Control().ClearBits(1); // a reset bit that stuck stays set until cleared
        // Shows that the block recovers and leaves it freshly reset for the next row. It can run
        // because a failed Reset only returns its code and does not change the master's status.
        EXPECT_EQ(master->SetSpeed(0), RES_OK);
    }
}

const ModelCase kModels[] = {{"m5631", I2C_CHIP_KIND_5631}, {"m550x", I2C_CHIP_KIND_550X}};
// Gives readable suffixes, as in Models/I2cMasterTest.RefusedAddress/m5631.
auto ModelName = [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Models, I2cMasterTest, ::testing::ValuesIn(kModels), ModelName);
INSTANTIATE_TEST_SUITE_P(Model5631, I2cMasterStuckTest, ::testing::Values(kModels[0]), ModelName);

TEST(I2cMasterBuild, MissingPartsLeaveTheMasterUnusable) {
    bridge_test::TestOsServices os;
    CI2cMaster noRegs(nullptr, I2C_CHIP_KIND_5631, &os);
    EXPECT_EQ(noRegs.Status(), RES_INVALID_ARG);
    // A register file without a bus is enough here: the constructor returns on the missing lock
    // before it would touch a register.
    CI2cRegisters regs(nullptr, 0x109000);
    os.failSpinLock = true;
    CI2cMaster noLock(&regs, I2C_CHIP_KIND_5631, &os);
    EXPECT_EQ(noLock.Status(), RES_NO_MEMORY);
    const UCHAR data[1] = {0};
    // The status is returned before the lock is used, which matters because it is null here.
    EXPECT_EQ(noLock.Write(0xA0, data, 1), RES_NO_MEMORY);
}

} // namespace
