// The RQH7790 register layer against the chip model: paged access, the
// interrupt banks and their handling, the field packing and range checks,
// the EDID memory and the audio clock correction.
#include "driver/components/hdmi/Rqh7790Reg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "driver/components/hdmi/HdmiEdidImage.h"
#include "driver/components/hdmi/Rqh7790Registers.h"
#include "platform/device/Clock.h"
#include "sim/hdmi/HdmiSource.h"
#include "sim/hdmi/Rqh7790Chip.h"
#include "sim/i2c/I2cBus.h"

namespace ocq::hdmi_test {
namespace {

using sim::I2cNakPhase;
using sim::I2cResult;
using sim::RegisterWrite;

// BusWrite and BusRead are plain functions with no context argument, so they reach the bus through
// this pointer. SetUp points it at the fixture's own bus, and it may be used only while that
// fixture lives.
sim::I2cBus* g_bus;

// Sends one message made of the register byte and then the data. A single byte 1 for register 0x41
// goes out as 41 01. Any result but Ok becomes RES_WRITE_FAILED, which the layer hands to its
// caller as RQH7790_REG_WRITE_FAILED.
RESULT BusWrite(Rqh7790Transfer* t) {
    std::vector<uint8_t> bytes{t->Register};
    bytes.insert(bytes.end(), t->Data, t->Data + t->Count);
    return g_bus->Write(t->Device, bytes) == I2cResult::Ok ? RES_OK : RES_WRITE_FAILED;
}

// Writes the one register byte and reads Count bytes back in a single combined call. The register
// is copied to a local because the span needs the address of a byte.
RESULT BusRead(Rqh7790Transfer* t) {
    const uint8_t reg = t->Register;
    return g_bus->WriteRead(t->Device, std::span<const uint8_t>(&reg, 1), std::span<uint8_t>(t->Data, t->Count)) ==
                   I2cResult::Ok
               ? RES_OK
               : RES_READ_FAILED;
}

// Makes the layer's own waits return at once. Where a test needs time to pass for the chip model,
// it has to sleep itself, as PlugSource does.
RESULT NoDelay(ULONG) { return RES_OK; }

struct Reported {
    ULONG event;
    UCHAR argument;
    // Lets whole lists of reports be compared with EXPECT_EQ. Both the event and the argument must
    // match.
    bool operator==(const Reported&) const = default;
};
// Reports in the order the layer made them. The order is part of what the interrupt test checks,
// so entries are only appended, and a test clears the list before the step it wants to judge.
std::vector<Reported> g_reported;

RESULT Record(ULONG event, UCHAR argument) {
    g_reported.push_back({event, argument});
    return RES_OK;
}

class Rqh7790RegTest : public ::testing::Test {
protected:
    // The layer keeps its state outside the fixture and refuses to open twice, so an instance left
    // open by one test would make the next Open fail. The reset gives each test a closed layer.
    void SetUp() override {
        g_bus = &bus;
        g_reported.clear();
        Rqh7790Reg_Reset();
    }
    // Runs before the fixture's members are destroyed, so the layer drops its state while the bus
    // and the chip still exist.
    void TearDown() override { Rqh7790Reg_Reset(); }

    // Opens instance 0 for the chip at bus address 0x98, then empties the write and page logs. The
    // tests can then count their own accesses without those of the bank programming done by Open.
    void Open() {
        ASSERT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, BusWrite, BusRead, Record, NoDelay), RES_OK);
        chip.Writes().Clear();
        chip.PageSelects().Clear();
    }
    // A 720p60 source with sound on port A, selected and locked.
    void PlugSource() {
        source.SetFormat(sim::HdmiVideoMode::k720p60);
        source.Plug(chip.Port(0));
        chip.SetHotPlug(0, true);
        // The time has to pass here because NoDelay lets none pass inside the layer. The interrupt
        // test expects the cable and clock flags to be up straight after this call.
        platform::PlatformSleepMs(30);
    }

    // Members are destroyed in reverse order. The chip holds on to this bus from its construction,
    // so the bus must be declared before it.
    sim::I2cBus bus;
    sim::HdmiSource source; // outlives the chip it is plugged into
    sim::Rqh7790Chip chip{bus};
};

TEST_F(Rqh7790RegTest, OpenIdentifiesTheChipProgramsTheBanksAndRefusesASecondOpen) {
    Open();
    ULONG version = 0;
    EXPECT_EQ(RQH7790_REGISTER_OPS.GetVersion(0, &version), RES_OK);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(chip.Enables(0x0E), 0x88);
    EXPECT_EQ(chip.Enables(0x0F), 0xFF);
    EXPECT_EQ(chip.Enables(0x10), 0x9E);
    EXPECT_EQ(chip.Enables(0x12), 0x22) << "written 0x44, shifted";
    EXPECT_EQ(chip.Enables(0x14), 0x02);
    EXPECT_EQ(chip.Register(0x1109), 0x30) << "the last base setting";
    EXPECT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, BusWrite, BusRead, Record, NoDelay), RQH7790_REG_ALREADY_OPEN);
    // Instance 0 is still open here, so the refusal comes from the index 1 and not from a closed
    // layer.
    EXPECT_EQ(RQH7790_REGISTER_OPS.GetVersion(1, &version), RQH7790_REG_BAD_INSTANCE);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Close(0), RES_OK);
    // The first Close has ended the instance. A second one is reported and not silently accepted.
    EXPECT_EQ(RQH7790_REGISTER_OPS.Close(0), RQH7790_REG_NOT_OPEN);

    // The layer is closed at this point, so the next Open gets past the check for an open instance
    // and as far as reading the identification.
    chip.SetIdentification(0x33);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, BusWrite, BusRead, Record, NoDelay), RQH7790_REG_UNKNOWN_CHIP);
    // Starts the null check from a fresh layer, whatever the refused Open left behind.
    Rqh7790Reg_Reset();
    EXPECT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, nullptr, BusRead, Record, NoDelay), RQH7790_REG_NULL_POINTER);
}

TEST_F(Rqh7790RegTest, PagedAccessSelectsEachPageOnceAndAgainAfterAFailedSelect) {
    Open();
    const UCHAR one = 1;
    // The high byte of an address is the page and the low byte the register within it: 0x1341 is
    // register 0x41 of page 0x13. The next write stays on that page, so the log shows one select
    // for the two.
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1341, 1, &one), RES_OK);
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1347, 1, &one), RES_OK);
    EXPECT_EQ(chip.PageSelects().Entries(), std::vector<uint8_t>{0x13});
    // 0x11FF only selects page 0x11.
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x11FF, 1, &one), RES_OK);
    // Still the two writes from above. The access to 0x11FF adds an entry to the page log and none
    // to the write log.
    EXPECT_EQ(chip.Writes().Size(), 2u);
    EXPECT_EQ(chip.PageSelects().Entries(), (std::vector<uint8_t>{0x13, 0x11}));

    // The page write fails: page 0x12 is selected again next time.
    bus.InjectNak(0x98, I2cNakPhase::Address, 1);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1210, 1, &one), RQH7790_REG_WRITE_FAILED);
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1210, 1, &one), RES_OK);
    // Page 0x12 appears once, since the failed select never reached the chip.
    EXPECT_EQ(chip.PageSelects().Entries(), (std::vector<uint8_t>{0x13, 0x11, 0x12}));
    EXPECT_EQ(chip.Register(0x1210), 1);

    // A page the chip does not have is never selected for a read.
    const uint64_t transfers = bus.Log().Size();
    UCHAR value = 0;
    // The page select is a write, so even a read reports its refusal as a write failure. The
    // unchanged length of the bus log shows that the page was turned down before the bus was used.
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x3010, 1, &value), RQH7790_REG_WRITE_FAILED);
    EXPECT_EQ(bus.Log().Size(), transfers);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x1210, 1, nullptr), RQH7790_REG_NULL_POINTER);
    // Page 0x12 is still selected, so no page write comes first and the injected failure hits the
    // read itself. That is why the result is the read error this time.
    bus.InjectNak(0x98, I2cNakPhase::Address, 1);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x1210, 1, &value), RQH7790_REG_READ_FAILED);
}

TEST_F(Rqh7790RegTest, FieldsArePackedAndRangesCheckedBeforeAnythingIsWritten) {
    Open();
    // A table that is accepted as it stands. The two refusals below each spoil one entry and
    // restore it before going on, so each result can be traced to a single value.
    SHORT matrix[15] = {-256, -256, -256, 2404, 1225, 467, -1754, 2095, -341, -1388, -707, 2095, 256, 2048, 2048};
    matrix[5] = 16384;
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RQH7790_REG_BAD_PARAMETER);
    matrix[5] = 467;
    matrix[0] = -4097;
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RQH7790_REG_BAD_PARAMETER);
    // Entry 5 comes after five good ones. An empty log shows that those were not written before
    // the bad one was found.
    EXPECT_TRUE(chip.Writes().Empty());
    matrix[0] = -256;
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RES_OK);
    EXPECT_EQ(chip.Register(0x80), 0x00);
    // The 15 entries take two bytes each, from 0x81 to 0x9E. The value -256 is 0xFF00 in two's
    // complement, so 0x81 holds 0xFF and 0x82 holds 0x00. The last entry, 2048 or 0x0800, ends
    // with 0x00 in 0x9E.
    EXPECT_EQ(chip.Register(0x81), 0xFF); // -256, high byte first
    EXPECT_EQ(chip.Register(0x82), 0x00);
    EXPECT_EQ(chip.Register(0x9E), 0x00); // 2048 low byte
    // With 4 as the second argument no table is needed, and a null pointer is accepted.
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 4, nullptr), RES_OK);
    EXPECT_EQ(chip.Register(0x80), 0x01);

    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputTotals(0, 1, 858, 1, 525), RES_OK);
    const std::vector<uint8_t> totals = {chip.Register(0xA1), chip.Register(0xA2), chip.Register(0xA3),
                                         chip.Register(0xA4), chip.Register(0xA5), chip.Register(0xA6)};
    // Two 12-bit values share three bytes: the low byte of the first, a byte with both high
    // nibbles, and the low byte of the second. For 1 and 858 (0x35A) that gives 01 03 5A, and for
    // 1 and 525 (0x20D) it gives 01 02 0D. The value 4096 needs a 13th bit and is refused.
    EXPECT_EQ(totals, (std::vector<uint8_t>{0x01, 0x03, 0x5A, 0x01, 0x02, 0x0D}));
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputTotals(0, 4096, 0, 0, 0), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetPixelRepetition(0, 10), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputSyncDelay(0, 16, 0), RQH7790_REG_BAD_PARAMETER);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputSyncDelay(0, 8, 8), RES_OK);
    // The two delays take a nibble each, so 8 and 8 make 0x88, and 16 no longer fits.
    EXPECT_EQ(chip.Register(0xDB), 0x88);
    // Version 1 lacks some output modes.
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputBus(0, 0, 64, 0, 0), RQH7790_REG_NOT_SUPPORTED);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputFormat(0, 32, 16, 2), RQH7790_REG_NOT_SUPPORTED);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputFormat(0, 32, 16, 3), RES_OK);
    // The arguments are codes and not ready-made bits. Combined with OR, 32, 16 and 3 would give
    // 0x33, but the register holds 0x12.
    EXPECT_EQ(chip.Register(0xE8), 0x12);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Slot8(0), RQH7790_REG_NOT_SUPPORTED);

    ASSERT_EQ(RQH7790_REGISTER_OPS.SetFreeRun(0, 128, 32), RES_OK);
    // The arguments 128 and 32 appear as 0x80 and 0x20. The remaining 0x10 comes from neither of
    // them.
    EXPECT_EQ(chip.Register(0x01), 0xB0);
    EXPECT_EQ(chip.Register(0xA0), 0x08);
    EXPECT_EQ(chip.Register(0xA3), 0x5A);
    EXPECT_EQ(chip.Register(0x13EE), 0xFF);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetPowerMode(0, 3), RES_OK);
    // The comparison is limited to bit 0 because the EDID configuration uses other bits of the
    // same register.
    EXPECT_EQ(chip.Register(0x11F9) & 1, 1);
    EXPECT_EQ(chip.Register(0x1264), 0x01);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetPowerMode(0, 0), RES_OK);
    EXPECT_EQ(chip.Register(0x11F9) & 1, 0);
    EXPECT_EQ(chip.Register(0x1202), 0x01);
}

// Every setter of slots 13 to 80 against the register map: the registers it
// writes and how its arguments are packed into them (bits it keeps included:
// the registers are set to other values first), its bounds and the fields
// chip version 1 refuses; a refused or out-of-range call writes nothing.
TEST_F(Rqh7790RegTest, EverySetterPacksItsArgumentsIntoItsRegisters) {
    Open();
    const auto& ops = RQH7790_REGISTER_OPS;
    using Bytes = std::vector<std::pair<uint16_t, uint8_t>>;
    // Pairs are packed as two 12-bit values in three bytes. 195 (0x0C3) and 2115 (0x843) become C3
    // 08 43 in 0xA7 to 0xA9. The final 563 (0x233) shares 0xC0 with the zero before it and gives
    // 02 33.
    const USHORT window[11] = {195, 2115, 1123, 22, 560, 23, 1, 0, 0, 0, 563};
    // Differs from the accepted table in entry 2 alone. 2048 is refused there although 2115 is
    // accepted in entry 1, so the bound depends on the position in the table.
    USHORT windowHigh[11] = {195, 2115, 2048, 22, 560, 23, 1, 0, 0, 0, 563};
    // The digits differ within the first pairs, so a swapped nibble or a swapped pair shows up.
    // 0x123 and 0xABC must come out as 23 1A BC.
    const USHORT freeRun[10] = {0x123, 0xABC, 0x001, 0x7FF, 0x010, 0x020, 0x030, 0x040, 0x050, 0x060};
    const UCHAR five[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR seven[7] = {1, 2, 3, 4, 5, 6, 7};
    // Register 0x1101 gets Head 0x81, Layout 5 shifted left by two (0x14) and Low 0x02, together
    // 0x97. Bits[0] and Bits[7] make the 0x81 in 0x1103, and Top[1] sets bit 6 of 0x1104, where
    // the lower five bits are kept.
    Rqh7790AudioPacketConfig packet{};
    packet.Head = 0x81;
    packet.Layout = 5;
    packet.Low = 0x02;
    packet.Second = 0x3C;
    packet.Bits[0] = 1;
    packet.Bits[7] = 1;
    packet.Top[1] = 1;
    // A copy that differs in Layout alone, so the refusal can have no other cause.
    Rqh7790AudioPacketConfig badLayout = packet;
    badLayout.Layout = 32;
    // Ten-bit levels send their low bytes to separate registers and gather the top two bits in one
    // more. For 0x3FF, 0x155 and 0x2AA the top bits 3, 1 and 2 make 0x36 in 0xDF. Some registers
    // serve two setters: sampling phase uses the high nibble of 0xE6 and upsampling works in the
    // low one, and the bus setter keeps bit 7 of 0x17, which the clock setter owns. Some bits are
    // added by the layer, such as bit 0 of 0x18, which is set for hold and release alike.
    const struct {
        const char* name;
        // Register values put in place before the call. They show which bits a setter keeps: 0xF5
        // in 0xE6 becomes 0xF2 when the upsampling is set to 2 and 0.
        Bytes before;
        // Runs later, in the loop, and captures by reference, so the tables above must outlive the
        // array.
        std::function<RESULT()> call;
        RESULT result;
        Bytes after; // empty with a refusal: nothing is written
    } cases[] = {
        {"13 clock", {{0x17, 0x21}}, [&] { return ops.SetOutputClock(0, 1, 5); }, RES_OK, {{0x17, 0xA1}, {0x16, 0x05}}},
        {"13 clock off", {{0x17, 0xA1}}, [&] { return ops.SetOutputClock(0, 0, 7); }, RES_OK, {{0x17, 0x21}, {0x16, 0x07}}},
        {"13 value 8", {}, [&] { return ops.SetOutputClock(0, 1, 8); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"14 bus", {{0x17, 0xFF}, {0xE9, 0x05}}, [&] { return ops.SetOutputBus(0, 1, 32, 8, 1); }, RES_OK,
         {{0x17, 0xA9}, {0xE9, 0x85}}},
        {"14 whole arguments", {{0x17, 0x00}}, [&] { return ops.SetOutputBus(0, 0, 0x80, 0, 0); }, RES_OK,
         {{0x17, 0x80}}},
        {"14 a 64", {}, [&] { return ops.SetOutputBus(0, 0, 64, 0, 0); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"14 a 96", {}, [&] { return ops.SetOutputBus(0, 0, 96, 0, 0); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"14 b 4", {}, [&] { return ops.SetOutputBus(0, 0, 0, 4, 0); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"14 c 2", {}, [&] { return ops.SetOutputBus(0, 0, 0, 0, 2); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"20 on", {{0x1103, 0xF0}, {0x1104, 0x81}}, [&] { return ops.SetAudioPassThrough(0, 1); }, RES_OK,
         {{0x1103, 0xF3}, {0x1104, 0xC1}}},
        {"20 off", {{0x1103, 0xF3}, {0x1104, 0xC1}}, [&] { return ops.SetAudioPassThrough(0, 0); }, RES_OK,
         {{0x1103, 0xF0}, {0x1104, 0x81}}},
        {"22 totals", {}, [&] { return ops.SetOutputTotals(0, 0xABC, 0x123, 0x456, 0x789); }, RES_OK,
         {{0xA1, 0xBC}, {0xA2, 0xA1}, {0xA3, 0x23}, {0xA4, 0x56}, {0xA5, 0x47}, {0xA6, 0x89}}},
        {"22 d 4096", {}, [&] { return ops.SetOutputTotals(0, 0, 0, 0, 4096); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"23 sync flags", {}, [&] { return ops.SetOutputSyncFlags(0, 1, 2, 4, 8, 16, 32); }, RES_OK, {{0xA0, 0x3F}}},
        {"24 window", {}, [&] { return ops.SetOutputWindow(0, window); }, RES_OK,
         {{0xA7, 0xC3}, {0xA8, 0x08}, {0xA9, 0x43}, {0xAD, 0x63}, {0xAE, 0x40}, {0xAF, 0x16},
          {0xB0, 0x30}, {0xB1, 0x20}, {0xB2, 0x17}, {0xBF, 0x01}, {0xC0, 0x02}, {0xC1, 0x33}}},
        {"24 value 2048", {}, [&] { return ops.SetOutputWindow(0, windowHigh); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"25 free run", {}, [&] { return ops.SetFreeRunWindow(0, freeRun); }, RES_OK,
         {{0xAA, 0x23}, {0xAB, 0x1A}, {0xAC, 0xBC}, {0xB3, 0x01}, {0xB4, 0x07}, {0xB5, 0xFF},
          {0xB6, 0x10}, {0xB7, 0x00}, {0xB8, 0x20}, {0xB9, 0x30}, {0xBA, 0x00}, {0xBB, 0x40},
          {0xBC, 0x50}, {0xBD, 0x00}, {0xBE, 0x60}}},
        {"26 position", {}, [&] { return ops.SetOutputSyncPosition(0, 751, 321); }, RES_OK,
         {{0xD4, 0xEF}, {0xD5, 0x21}, {0xD6, 0x41}}},
        {"26 a 4096", {}, [&] { return ops.SetOutputSyncPosition(0, 4096, 0); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"28 delay", {}, [&] { return ops.SetOutputSyncDelay(0, 15, 15); }, RES_OK, {{0xDB, 0xFF}}},
        {"28 b 16", {}, [&] { return ops.SetOutputSyncDelay(0, 0, 16); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"29 levels", {}, [&] { return ops.SetOutputLevels(0, 0x3FF, 0x155, 0x2AA); }, RES_OK,
         {{0xDC, 0xFF}, {0xDD, 0x55}, {0xDE, 0xAA}, {0xDF, 0x36}}},
        {"30 phase", {{0xE6, 0x0A}}, [&] { return ops.SetSamplingPhase(0, 3, 3); }, RES_OK, {{0xE6, 0xFA}}},
        {"31 blank", {}, [&] { return ops.SetBlankLevels(0, 0x3FF, 0, 0x155, 2); }, RES_OK,
         {{0xE0, 0xFF}, {0xE1, 0x00}, {0xE2, 0x55}, {0xE3, 0x00}, {0xE4, 0xC6}}},
        {"32 enable", {}, [&] { return ops.SetOutputEnable(0, 0, 64, 32, 0, 0, 1); }, RES_OK,
         {{0xE5, 0x60}, {0x1341, 6}}},
        {"32 mode 2", {}, [&] { return ops.SetOutputEnable(0, 1, 0, 0, 0, 0, 2); }, RES_OK,
         {{0xE5, 0x01}, {0x1341, 7}}},
        {"33 upsampling", {{0xE6, 0xF5}}, [&] { return ops.SetUpsampling(0, 2, 0); }, RES_OK, {{0xE6, 0xF2}}},
        {"34 chroma", {}, [&] { return ops.SetChromaMode(0, 2, 3); }, RES_OK, {{0xE7, 0x03}}},
        {"34 a 0", {}, [&] { return ops.SetChromaMode(0, 0, 2); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"34 b 1", {}, [&] { return ops.SetChromaMode(0, 2, 1); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"35 format", {}, [&] { return ops.SetOutputFormat(0, 64, 24, 3); }, RES_OK, {{0xE8, 0x5A}}},
        {"35 b 8", {}, [&] { return ops.SetOutputFormat(0, 64, 8, 1); }, RES_OK, {{0xE8, 0x41}}},
        {"35 a 0", {}, [&] { return ops.SetOutputFormat(0, 0, 8, 1); }, RQH7790_REG_NOT_SUPPORTED, {}},
        {"36 sync output", {{0xE9, 0xFF}}, [&] { return ops.SetSyncOutput(0, 0, 32, 16, 8, 0, 0, 0, 128); }, RES_OK,
         {{0xE9, 0xB8}, {0x110D, 1}}},
        {"37 audio output", {}, [&] { return ops.SetAudioOutput(0, 64, 0, 2, 3); }, RES_OK, {{0xEA, 0x78}}},
        {"38 clock output", {}, [&] { return ops.SetClockOutput(0, 0, 0, 0, 16, 8); }, RES_OK, {{0xEB, 0x18}}},
        {"38 e 16", {}, [&] { return ops.SetClockOutput(0, 0, 0, 0, 0, 16); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"44 port", {}, [&] { return ops.SetPortSelect(0, 0, 16, 0, 0, 1); }, RES_OK, {{0x1100, 0x11}}},
        {"45 hold", {}, [&] { return ops.SetUpdateHold(0, 8); }, RES_OK, {{0x18, 0x09}}},
        {"45 release", {}, [&] { return ops.SetUpdateHold(0, 0); }, RES_OK, {{0x18, 0x01}}},
        {"46 packet", {{0x1104, 0x1F}}, [&] { return ops.SetAudioPacket(0, &packet); }, RES_OK,
         {{0x1101, 0x97}, {0x1102, 0x3C}, {0x1103, 0x81}, {0x1104, 0x5F}}},
        {"46 layout 32", {}, [&] { return ops.SetAudioPacket(0, &badLayout); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"47 repetition", {}, [&] { return ops.SetPixelRepetition(0, 9); }, RES_OK, {{0x110A, 0x99}}},
        {"49 path", {{0x1104, 0xFF}}, [&] { return ops.SetAudioPath(0, 16, 0, 1, 1); }, RES_OK, {{0x1104, 0xEF}}},
        {"49 path c 4", {{0x1104, 0x17}}, [&] { return ops.SetAudioPath(0, 0, 0, 4, 0); }, RES_OK, {{0x1104, 0x10}}},
        {"50 delay", {}, [&] { return ops.SetAudioDelay(0, 0x33); }, RES_OK, {{0x110B, 0x33}}},
        {"51 bit on", {{0x1104, 0x00}}, [&] { return ops.SetAudioPathBit(0, 1); }, RES_OK, {{0x1104, 0x08}}},
        {"51 bit off", {{0x1104, 0xFF}}, [&] { return ops.SetAudioPathBit(0, 0); }, RES_OK, {{0x1104, 0xF7}}},
        {"59 clock mode", {}, [&] { return ops.SetAudioClockMode(0, 4, 2); }, RES_OK, {{0x111E, 0x06}}},
        {"60 fifo", {}, [&] { return ops.SetAudioFifoLevel(0, 127); }, RES_OK, {{0x111A, 0x7F}}},
        {"60 fifo 128", {}, [&] { return ops.SetAudioFifoLevel(0, 128); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"63 hdmi", {}, [&] { return ops.SetHdmiConfig(0, 0x40, 0x10, 0x02, 1); }, RES_OK, {{0x1149, 0xD3}}},
        // No input: 0x1120 reads 0, so its bit 6 adds nothing.
        {"64 mute", {}, [&] { return ops.SetAudioMute(0, 0x80, 200, 0x20, 9); }, RES_OK,
         {{0x1110, 0x27}, {0x1111, 0xFF}}},
        {"65 both", {}, [&] { return ops.SetAudioMuteMode(0, 1, 1, 1); }, RES_OK, {{0x1118, 0x17}}},
        {"65 a", {}, [&] { return ops.SetAudioMuteMode(0, 1, 0, 0); }, RES_OK, {{0x1118, 0x14}}},
        {"65 b", {}, [&] { return ops.SetAudioMuteMode(0, 0, 1, 0); }, RES_OK, {{0x1118, 0x12}}},
        {"66 mask", {}, [&] { return ops.SetChannelStatusMask(0, five); }, RES_OK,
         {{0x114B, 0x11}, {0x114F, 0x55}}},
        {"67 mode", {}, [&] { return ops.SetChannelStatusMode(0, 0x5A); }, RES_OK, {{0x1150, 0x5A}}},
        {"68 status", {}, [&] { return ops.SetChannelStatus(0, seven); }, RES_OK, {{0x1151, 1}, {0x1157, 7}}},
        {"69 filter", {}, [&] { return ops.SetPacketFilter(0, 0x81); }, RES_OK, {{0x1112, 0x81}}},
        {"70 types", {}, [&] { return ops.SetPacketFilterTypes(0, five); }, RES_OK, {{0x1113, 0x11}, {0x1117, 0x55}}},
        {"71 channel map", {}, [&] { return ops.SetAudioChannelMap(0, 7, 0, 0, 24, 0, 48, 12, 3); }, RES_OK,
         {{0x1158, 7}, {0x1159, 24}, {0x115A, 0x3F}}},
        {"71 a 8", {}, [&] { return ops.SetAudioChannelMap(0, 8, 0, 0, 0, 0, 0, 0, 0); }, RQH7790_REG_BAD_PARAMETER, {}},
        {"78 control", {}, [&] { return ops.SetControlBits(0, 1, 4, 2, 8, 0x10, 0x20, 1, 128); }, RES_OK,
         {{0x11F7, 0x80}, {0x11F8, 0x3F}, {0x13E0, 0x01}}},
        {"80 audio config", {}, [&] { return ops.SetAudioOutputConfig(0, 0, 0, 16, 8, 1); }, RES_OK, {{0x1363, 0x19}}},
        {"86 edid config", {{0x11F9, 0xFF}}, [&] { return ops.SetEdidConfig(0, 128, 0, 32, 16); }, RES_OK,
         {{0x11F9, 0xBE}}},
        {"86 whole arguments", {{0x11F9, 0x00}}, [&] { return ops.SetEdidConfig(0, 0x02, 0, 0, 0); }, RES_OK,
         {{0x11F9, 0x02}}},
        {"86 internal", {{0x11F9, 0xF1}}, [&] { return ops.SetEdidConfig(0, 0, 0, 0, 0); }, RES_OK, {{0x11F9, 0x00}}},
    };
    // The cases share one open chip. A register therefore still holds what an earlier case left in
    // it unless before sets it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [reg, value] : c.before) chip.SetRegister(reg, value);
        // Cleared after the preparation and just before the call, so that a refusal can be judged
        // by an empty log.
        chip.Writes().Clear();
        EXPECT_EQ(c.call(), c.result);
        if (c.after.empty()) {
            EXPECT_TRUE(chip.Writes().Empty());
        }
        for (const auto& [reg, value] : c.after) EXPECT_EQ(chip.Register(reg), value) << std::hex << reg;
    }
    // The entries that only refuse, and do so without a transfer.
    const uint64_t transfers = chip.Transfers();
    // These slots share one signature, so they can be called from a list. The transfer count also
    // covers reads, which the write log would not show.
    for (RESULT (*entry)(ULONG) : {ops.Slot8, ops.Slot9, ops.Slot10, ops.Slot11, ops.Slot12, ops.Slot15, ops.Slot16,
                                   ops.Slot17, ops.Slot39, ops.Slot40, ops.Slot41, ops.Slot42, ops.Slot43, ops.Slot48,
                                   ops.Slot55, ops.Slot62})
        EXPECT_EQ(entry(0), RQH7790_REG_NOT_SUPPORTED);
    EXPECT_EQ(chip.Transfers(), transfers);
}

// The getters of slots 27 to 81 read their registers as the map packs them.
TEST_F(Rqh7790RegTest, EveryGetterUnpacksItsRegisters) {
    Open();
    const auto& ops = RQH7790_REGISTER_OPS;
    // Several values carry extra bits on purpose, to show that a getter masks them off. 0xE5 in
    // 0x11B2 must come back as 0x05, since only bits 4 to 0 belong to that packet byte.
    const std::pair<uint16_t, uint8_t> stored[] = {
        {0xD7, 0xE5}, {0xD8, 0x12}, {0xD9, 0x3F}, {0xDA, 0x34}, {0x1127, 0x84}, {0x1121, 0x01}, {0x1122, 0x02},
        {0x1123, 0x03}, {0x1124, 0x04}, {0x1125, 0x05}, {0x1126, 0x06}, {0x112A, 0x12}, {0x112B, 0x34},
        {0x112C, 0x56}, {0x112D, 0x78}, {0x112E, 0x9A}, {0x112F, 0xBC}, {0x111B, 0x0A}, {0x111C, 0x0B},
        {0x111D, 0x0C}, {0x1160, 0xAB}, {0x1161, 0xCD}, {0x1163, 0x61}, {0x1171, 0x6F}, {0x11B0, 0x83},
        {0x11B1, 0x01}, {0x11B2, 0xE5}, {0x11B3, 0x0D}, {0x11B4, 0x44}, {0x11BD, 0x4D}, {0x11BE, 0x84},
        {0x11BF, 0x01}, {0x11C0, 0x70}, {0x11D0, 0x7F}, {0x11D1, 0x85}, {0x11E4, 0x86}, {0x1301, 0x0A},
        {0x1302, 0x0B}, {0x1303, 0xC0}, {0x131F, 0xCF}, {0x1336, 0x36}, {0x133F, 0x3F}, {0x1129, 0xA5},
    };
    for (const auto& [reg, value] : stored) chip.SetRegister(reg, value);

    UCHAR flags = 0;
    USHORT a = 0, b = 0;
    ASSERT_EQ(ops.GetOutputStatus(0, &flags, &a, &b), RES_OK);
    // Register 0xD7 is shared. The upper three bits of 0xE5 are the flags, 0xE0, and the lower
    // three, 5, go above the 0x12 from 0xD8 to make 0x512. Of the 0x3F in 0xD9 only the low nibble
    // counts, which gives 0xF34.
    EXPECT_EQ(flags, 0xE0);
    EXPECT_EQ(a, 0x512) << "11 bits";
    EXPECT_EQ(b, 0xF34) << "12 bits";
    ULONG word = 0;
    ASSERT_EQ(ops.GetPacketStatus(0, &word), RES_OK);
    // Register 0x1127 supplies the top byte of the word, and the registers behind the other three
    // bytes were not set.
    EXPECT_EQ(word, 0x84000000u);
    ULONG first = 0, second = 0;
    ASSERT_EQ(ops.GetTmdsCounters(0, &first, &second), RES_OK);
    EXPECT_EQ(first, 0x010203u);
    EXPECT_EQ(second, 0x040506u);
    USHORT e1 = 0, e2 = 0;
    ASSERT_EQ(ops.GetErrorCounters(0, &e1, &e2), RES_OK);
    EXPECT_EQ(e1, 0x1234);
    EXPECT_EQ(e2, 0x5678);
    UCHAR byte = 0;
    ASSERT_EQ(ops.GetErrorStatus(0, &byte), RES_OK);
    EXPECT_EQ(byte, 0x9A);
    ASSERT_EQ(ops.GetErrorStatus2(0, &byte), RES_OK);
    EXPECT_EQ(byte, 0xBC);
    ASSERT_EQ(ops.GetAudioFifoStatus(0, &word), RES_OK);
    EXPECT_EQ(word, 0x0A0B0Cu);
    USHORT counter = 0;
    UCHAR headers[15] = {};
    ASSERT_EQ(ops.GetPacketHeaders(0, &counter, headers), RES_OK);
    EXPECT_EQ(counter, 0xABCD);
    // The 15 headers lie in consecutive registers from 0x1163 to 0x1171. Checking the first and
    // the last proves both the start and the length.
    EXPECT_EQ(headers[0], 0x61);
    EXPECT_EQ(headers[14], 0x6F);
    UCHAR b0 = 0, b1 = 0, b2 = 0, b3 = 0, rest[27] = {};
    ASSERT_EQ(ops.ReadPacket(0, 3, &b0, &b1, &b2, &b3, rest), RES_OK);
    EXPECT_EQ((std::vector<UCHAR>{b0, b1, b2, b3, rest[0], rest[9]}),
              (std::vector<UCHAR>{0x83, 0x01, 0x05, 0x0D, 0x44, 0x4D})) << "byte 2 bits 4-0, then the rest";
    EXPECT_EQ(ops.ReadPacket(0, 4, &b0, &b1, &b2, &b3, rest), RQH7790_REG_BAD_PARAMETER);
    // Sized for the gamut packet, the longest read into it: its bytes run from 0x1303 to 0x131F,
    // which is 29.
    UCHAR h0 = 0, h1 = 0, body[29] = {};
    ASSERT_EQ(ops.ReadInfoFrameA(0, &h0, &h1, body), RES_OK);
    EXPECT_EQ((std::vector<UCHAR>{h0, h1, body[0], body[16]}), (std::vector<UCHAR>{0x84, 0x01, 0x70, 0x7F}));
    ASSERT_EQ(ops.ReadInfoFrameB(0, &h0, &h1, body), RES_OK);
    EXPECT_EQ(h0, 0x85);
    ASSERT_EQ(ops.ReadInfoFrameC(0, &h0, &h1, body), RES_OK);
    EXPECT_EQ(h0, 0x86);
    ASSERT_EQ(ops.ReadGamutPacket(0, &h0, &h1, body), RES_OK);
    EXPECT_EQ((std::vector<UCHAR>{h0, h1, body[0], body[28]}), (std::vector<UCHAR>{0x0A, 0x0B, 0xC0, 0xCF}));
    ULONG caps[11];
    // Filled with a value that is not expected back, so an entry the layer failed to write would
    // show.
    std::fill(std::begin(caps), std::end(caps), 0xEEu);
    ASSERT_EQ(ops.GetCapabilities(0, caps), RES_OK);
    EXPECT_EQ(std::vector<ULONG>(caps, caps + 11), (std::vector<ULONG>{1, 1, 0, 5, 1, 1, 1, 1, 0, 0, 1}));
    UCHAR status[10] = {};
    ASSERT_EQ(ops.GetAudioOutputStatus(0, status), RES_OK);
    EXPECT_EQ(status[0], 0x36);
    EXPECT_EQ(status[9], 0x3F);
    UCHAR high = 0, low = 0;
    ASSERT_EQ(ops.GetColourDepth(0, &high, &low), RES_OK);
    // Both results come from the single register 0x1129: 0xA5 is split into its high nibble 0x0A
    // and its low nibble 0x05.
    EXPECT_EQ(high, 0x0A);
    EXPECT_EQ(low, 0x05);
    // Null outputs are refused before any transfer.
    const uint64_t transfers = chip.Transfers();
    EXPECT_EQ(ops.GetOutputStatus(0, nullptr, &a, &b), RQH7790_REG_NULL_POINTER);
    EXPECT_EQ(ops.GetTmdsCounters(0, &first, nullptr), RQH7790_REG_NULL_POINTER);
    EXPECT_EQ(ops.GetAudioOutputStatus(0, nullptr), RQH7790_REG_NULL_POINTER);
    EXPECT_EQ(ops.GetCapabilities(0, nullptr), RQH7790_REG_NULL_POINTER);
    EXPECT_EQ(chip.Transfers(), transfers);
}

TEST_F(Rqh7790RegTest, TheEdidGoesToItsMemoryWithEachPortsAddressAndChecksum) {
    Open();
    const USHORT addresses[4] = {0x1000, 0x2000, 0x3000, 0x4000};
    // The first checksum closes the block shared by the ports and ends up at 0x207F. The other
    // four belong to ports A to D. As the high address byte rises by 0x10 from port to port, the
    // checksum falls by 0x10, which keeps the sum of the block the same.
    const UCHAR checksums[5] = {0xE0, 0x66, 0x56, 0x46, 0x36};
    ASSERT_EQ(RQH7790_REGISTER_OPS.LoadEdid(0, HDMI_EDID_IMAGE, addresses, checksums, 8), RES_OK);
    EXPECT_EQ(chip.Register(0x2000), 0x00);
    EXPECT_EQ(chip.Register(0x207F), 0xE0);
    EXPECT_EQ(chip.Register(0x2180), 8);
    // The high byte of port B's address 0x2000.
    EXPECT_EQ(chip.Register(0x2183), 0x20);
    EXPECT_EQ(chip.EdidOf(0), std::vector<uint8_t>(HDMI_EDID_IMAGE, HDMI_EDID_IMAGE + 256));
    const std::vector<uint8_t> portC = chip.EdidOf(2);
    // The offset 8 counts from the start of the second block, so the address is at byte 128 + 8 =
    // 136. Port C has 0x3000 there and its checksum, the fourth in the list, in the last byte.
    EXPECT_EQ(portC[136], 0x30);
    EXPECT_EQ(portC[255], 0x46);
    EXPECT_EQ(RQH7790_REGISTER_OPS.LoadEdid(0, nullptr, addresses, checksums, 8), RQH7790_REG_NULL_POINTER);

    // The hot-plug lines are the expander's outputs.
    sim::HotPlugExpander expander;
    bus.Attach(0x82, expander);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetHotPlugMask(0, 0x05), RES_OK);
    EXPECT_EQ(expander.Lines(), 0x05);
    // With nothing left at 0x82, the next mask write fails on the bus. Detaching also keeps the
    // bus from holding an expander that goes out of scope before it.
    bus.Detach(0x82);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetHotPlugMask(0, 0x0F), RQH7790_REG_WRITE_FAILED);
}

// The flags are read and acknowledged (the port rows shifted), then the port
// rows are reported with the cable state, then rows 0 to 2.
TEST_F(Rqh7790RegTest, AnInterruptIsAcknowledgedAndItsEventsReportedPortsFirst) {
    Open();
    PlugSource();
    ASSERT_TRUE(chip.InterruptLine());
    EXPECT_EQ(chip.Flags(0x12), 0x02) << "port A: cable and clock";
    ASSERT_EQ(RQH7790_REGISTER_OPS.HandleInterrupt(0), RES_OK);
    EXPECT_FALSE(chip.InterruptLine());
    // Stops the test here if fewer than two events came, because the next checks index the list.
    ASSERT_GE(g_reported.size(), 2u);
    EXPECT_EQ(g_reported[0], (Reported{20, 1})) << "port A with its cable";
    EXPECT_EQ(g_reported[1], (Reported{21, 1})) << "the input is active";
    EXPECT_EQ(chip.Register(0x1387), 0x00) << "the audio clock path restarted";
    // 720p60 in 27 MHz periods: field, line and sync width.
    ULONG field = 0;
    USHORT line = 0, sync = 0;
    Rqh7790TimingRecord record{};
    ASSERT_EQ(RQH7790_REGISTER_OPS.MeasureTiming(0, &field, &line, &sync, &record), RES_OK);
    // 27 MHz divided by 60 fields is 450,000 periods, and divided again by 750 lines it is 600.
    // The sync pulse of 40 pixels at 74.25 MHz lasts about 14.5 periods and reads as 15.
    EXPECT_EQ(field, 450000u);
    EXPECT_EQ(line, 600u);
    EXPECT_EQ(sync, 15u);
    EXPECT_EQ(record.FieldFlag, 1);

    // An unknown bit of a port row ends the handling after the acknowledge.
    chip.RaiseFlags(0x12, 0x04);
    EXPECT_EQ(RQH7790_REGISTER_OPS.HandleInterrupt(0), RQH7790_REG_BAD_PARAMETER);
    // The flag is gone although the call failed. The acknowledge comes before the events are
    // worked out, so an unknown bit cannot hold the interrupt line.
    EXPECT_EQ(chip.Flags(0x12), 0x00);

    // Starts at 1 so that the 0 must have been written by the call.
    ULONG pending = 1;
    ASSERT_EQ(RQH7790_REGISTER_OPS.InterruptPending(0, &pending), RES_OK);
    EXPECT_EQ(pending, 0u);
    chip.RaiseFlags(0x14, 0x02);
    ASSERT_EQ(RQH7790_REGISTER_OPS.InterruptPending(0, &pending), RES_OK);
    EXPECT_EQ(pending, 1u);

    g_reported.clear();
    // Asks for the present state of one event without a flag being raised. The report takes the
    // same path as one from an interrupt, and its argument 0 means no cable.
    ASSERT_EQ(RQH7790_REGISTER_OPS.ReportEventState(0, 19), RES_OK);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{19, 0}})) << "nothing on port B";
    EXPECT_EQ(RQH7790_REGISTER_OPS.ReportEventState(0, 7), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetInterruptEnable(0, 9, 1), RQH7790_REG_BAD_PARAMETER);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetInterruptEnable(0, 26, 0), RES_OK);
    // Event 26 belongs to row 0x13, and 0x20 is what stays enabled there once it is off.
    EXPECT_EQ(chip.Enables(0x13), 0x20);
}

// 48 kHz announced as 44.1 kHz: N 6144 and the TMDS clock of 74,250 kHz fit
// rate code 3, which the correction forces.
TEST_F(Rqh7790RegTest, TheAudioClockCorrectionForcesTheRateTheClockFits) {
    Open();
    PlugSource();
    // The source now announces 44.1 kHz while N and the clock still say 48 kHz. It must be set
    // before the interrupt is handled, because the handling reads the announced rate and compares.
    source.SetChannelStatusByte3(0x00);
    RQH7790_REGISTER_OPS.HandleInterrupt(0);
    EXPECT_EQ(chip.Register(0x1376), 0x16);
    EXPECT_EQ(chip.Register(0x1387), 0x03);
    EXPECT_EQ(chip.Register(0x1366), 0x00);
    // N is spread over registers with the high byte first. 6144 is 0x001800, so the middle byte is
    // 0x18.
    EXPECT_EQ(chip.Register(0x1367), 0x18); // N = 0x001800
    UCHAR flag = 0, rate = 0;
    ASSERT_EQ(RQH7790_REGISTER_OPS.GetAudioFormat(0, &flag, &rate), RES_OK);
    EXPECT_EQ(flag, 1);
    // The rate returned is the forced one and not the code 0 that the source announces.
    EXPECT_EQ(rate, 3);

    // A rate that fits needs no correction.
    source.SetChannelStatusByte3(std::nullopt);
    // The earlier handling has acknowledged its flags, so a new one is raised to make the layer
    // look at the rate again.
    chip.RaiseFlags(0x0F, 0x80);
    RQH7790_REGISTER_OPS.HandleInterrupt(0);
    // The forced code 3 has to be taken back, or the chip would go on ignoring the announced rate.
    EXPECT_EQ(chip.Register(0x1387), 0x00);
    EXPECT_EQ(Rqh7790Reg_Instance(0)->AudioClockCorrection, 0);
}

TEST_F(Rqh7790RegTest, ThePeriodicCheckReportsStatusAndLayoutChangesOnEveryFourthCall) {
    Open();
    PlugSource();
    g_reported.clear();
    // The first call after Open does the full check at once. The next full check is the fourth
    // call after it.
    ASSERT_EQ(RQH7790_REGISTER_OPS.PeriodicCheck(0), RES_OK);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{11, 1}, {31, 1}}));
    EXPECT_EQ(chip.Register(0x1352), 0x06) << "HDMI mode";
    g_reported.clear();
    for (int i = 0; i < 3; ++i) RQH7790_REGISTER_OPS.PeriodicCheck(0);
    // Set after three calls that report nothing, so the following call is the one that finds the
    // change. Event 31 is absent this time because the layout has stayed the same.
    chip.SetAvMute(true);
    RQH7790_REGISTER_OPS.PeriodicCheck(0);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{11, 1}}));
}

} // namespace
} // namespace ocq::hdmi_test
