// The RQH7790 register layer against the chip model: paged access, the
// interrupt banks and their handling, the field packing and range checks,
// the EDID memory and the audio clock correction.
#include "driver/components/hdmi/Rqh7790Reg.h"

#include <gtest/gtest.h>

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

sim::I2cBus* g_bus;

RESULT BusWrite(Rqh7790Transfer* t) {
    std::vector<uint8_t> bytes{t->Register};
    bytes.insert(bytes.end(), t->Data, t->Data + t->Count);
    return g_bus->Write(t->Device, bytes) == I2cResult::Ok ? RES_OK : RES_WRITE_FAILED;
}

RESULT BusRead(Rqh7790Transfer* t) {
    const uint8_t reg = t->Register;
    return g_bus->WriteRead(t->Device, std::span<const uint8_t>(&reg, 1), std::span<uint8_t>(t->Data, t->Count)) ==
                   I2cResult::Ok
               ? RES_OK
               : RES_READ_FAILED;
}

RESULT NoDelay(ULONG) { return RES_OK; }

struct Reported {
    ULONG event;
    UCHAR argument;
    bool operator==(const Reported&) const = default;
};
std::vector<Reported> g_reported;

RESULT Record(ULONG event, UCHAR argument) {
    g_reported.push_back({event, argument});
    return RES_OK;
}

class Rqh7790RegTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_bus = &bus;
        g_reported.clear();
        Rqh7790Reg_Reset();
    }
    void TearDown() override { Rqh7790Reg_Reset(); }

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
        platform::PlatformSleepMs(30);
    }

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
    EXPECT_EQ(RQH7790_REGISTER_OPS.GetVersion(1, &version), RQH7790_REG_BAD_INSTANCE);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Close(0), RES_OK);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Close(0), RQH7790_REG_NOT_OPEN);

    chip.SetIdentification(0x33);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, BusWrite, BusRead, Record, NoDelay), RQH7790_REG_UNKNOWN_CHIP);
    Rqh7790Reg_Reset();
    EXPECT_EQ(RQH7790_REGISTER_OPS.Open(0, 0x98, nullptr, BusRead, Record, NoDelay), RQH7790_REG_NULL_POINTER);
}

TEST_F(Rqh7790RegTest, PagedAccessSelectsEachPageOnceAndAgainAfterAFailedSelect) {
    Open();
    const UCHAR one = 1;
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1341, 1, &one), RES_OK);
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1347, 1, &one), RES_OK);
    EXPECT_EQ(chip.PageSelects().Entries(), std::vector<uint8_t>{0x13});
    // 0x11FF only selects page 0x11.
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x11FF, 1, &one), RES_OK);
    EXPECT_EQ(chip.Writes().Size(), 2u);
    EXPECT_EQ(chip.PageSelects().Entries(), (std::vector<uint8_t>{0x13, 0x11}));

    // The page write fails: page 0x12 is selected again next time.
    bus.InjectNak(0x98, I2cNakPhase::Address, 1);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1210, 1, &one), RQH7790_REG_WRITE_FAILED);
    ASSERT_EQ(RQH7790_REGISTER_OPS.Write(0, 0x1210, 1, &one), RES_OK);
    EXPECT_EQ(chip.PageSelects().Entries(), (std::vector<uint8_t>{0x13, 0x11, 0x12}));
    EXPECT_EQ(chip.Register(0x1210), 1);

    // A page the chip does not have is never selected for a read.
    const uint64_t transfers = bus.Log().Size();
    UCHAR value = 0;
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x3010, 1, &value), RQH7790_REG_WRITE_FAILED);
    EXPECT_EQ(bus.Log().Size(), transfers);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x1210, 1, nullptr), RQH7790_REG_NULL_POINTER);
    bus.InjectNak(0x98, I2cNakPhase::Address, 1);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Read(0, 0x1210, 1, &value), RQH7790_REG_READ_FAILED);
}

TEST_F(Rqh7790RegTest, FieldsArePackedAndRangesCheckedBeforeAnythingIsWritten) {
    Open();
    SHORT matrix[15] = {-256, -256, -256, 2404, 1225, 467, -1754, 2095, -341, -1388, -707, 2095, 256, 2048, 2048};
    matrix[5] = 16384;
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RQH7790_REG_BAD_PARAMETER);
    matrix[5] = 467;
    matrix[0] = -4097;
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RQH7790_REG_BAD_PARAMETER);
    EXPECT_TRUE(chip.Writes().Empty());
    matrix[0] = -256;
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 0, matrix), RES_OK);
    EXPECT_EQ(chip.Register(0x80), 0x00);
    EXPECT_EQ(chip.Register(0x81), 0xFF); // -256, high byte first
    EXPECT_EQ(chip.Register(0x82), 0x00);
    EXPECT_EQ(chip.Register(0x9E), 0x00); // 2048 low byte
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetColourMatrix(0, 4, nullptr), RES_OK);
    EXPECT_EQ(chip.Register(0x80), 0x01);

    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputTotals(0, 1, 858, 1, 525), RES_OK);
    const std::vector<uint8_t> totals = {chip.Register(0xA1), chip.Register(0xA2), chip.Register(0xA3),
                                         chip.Register(0xA4), chip.Register(0xA5), chip.Register(0xA6)};
    EXPECT_EQ(totals, (std::vector<uint8_t>{0x01, 0x03, 0x5A, 0x01, 0x02, 0x0D}));
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputTotals(0, 4096, 0, 0, 0), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetPixelRepetition(0, 10), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputSyncDelay(0, 16, 0), RQH7790_REG_BAD_PARAMETER);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputSyncDelay(0, 8, 8), RES_OK);
    EXPECT_EQ(chip.Register(0xDB), 0x88);
    // Version 1 lacks some output modes.
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputBus(0, 0, 64, 0, 0), RQH7790_REG_NOT_SUPPORTED);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetOutputFormat(0, 32, 16, 2), RQH7790_REG_NOT_SUPPORTED);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetOutputFormat(0, 32, 16, 3), RES_OK);
    EXPECT_EQ(chip.Register(0xE8), 0x12);
    EXPECT_EQ(RQH7790_REGISTER_OPS.Slot8(0), RQH7790_REG_NOT_SUPPORTED);

    ASSERT_EQ(RQH7790_REGISTER_OPS.SetFreeRun(0, 128, 32), RES_OK);
    EXPECT_EQ(chip.Register(0x01), 0xB0);
    EXPECT_EQ(chip.Register(0xA0), 0x08);
    EXPECT_EQ(chip.Register(0xA3), 0x5A);
    EXPECT_EQ(chip.Register(0x13EE), 0xFF);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetPowerMode(0, 3), RES_OK);
    EXPECT_EQ(chip.Register(0x11F9) & 1, 1);
    EXPECT_EQ(chip.Register(0x1264), 0x01);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetPowerMode(0, 0), RES_OK);
    EXPECT_EQ(chip.Register(0x11F9) & 1, 0);
    EXPECT_EQ(chip.Register(0x1202), 0x01);
}

TEST_F(Rqh7790RegTest, TheEdidGoesToItsMemoryWithEachPortsAddressAndChecksum) {
    Open();
    const USHORT addresses[4] = {0x1000, 0x2000, 0x3000, 0x4000};
    const UCHAR checksums[5] = {0xE0, 0x66, 0x56, 0x46, 0x36};
    ASSERT_EQ(RQH7790_REGISTER_OPS.LoadEdid(0, HDMI_EDID_IMAGE, addresses, checksums, 8), RES_OK);
    EXPECT_EQ(chip.Register(0x2000), 0x00);
    EXPECT_EQ(chip.Register(0x207F), 0xE0);
    EXPECT_EQ(chip.Register(0x2180), 8);
    EXPECT_EQ(chip.Register(0x2183), 0x20);
    EXPECT_EQ(chip.EdidOf(0), std::vector<uint8_t>(HDMI_EDID_IMAGE, HDMI_EDID_IMAGE + 256));
    const std::vector<uint8_t> portC = chip.EdidOf(2);
    EXPECT_EQ(portC[136], 0x30);
    EXPECT_EQ(portC[255], 0x46);
    EXPECT_EQ(RQH7790_REGISTER_OPS.LoadEdid(0, nullptr, addresses, checksums, 8), RQH7790_REG_NULL_POINTER);

    // The hot-plug lines are the expander's outputs.
    sim::HotPlugExpander expander;
    bus.Attach(0x82, expander);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetHotPlugMask(0, 0x05), RES_OK);
    EXPECT_EQ(expander.Lines(), 0x05);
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
    ASSERT_GE(g_reported.size(), 2u);
    EXPECT_EQ(g_reported[0], (Reported{20, 1})) << "port A with its cable";
    EXPECT_EQ(g_reported[1], (Reported{21, 1})) << "the input is active";
    EXPECT_EQ(chip.Register(0x1387), 0x00) << "the audio clock path restarted";
    // 720p60 in 27 MHz periods: field, line and sync width.
    ULONG field = 0;
    USHORT line = 0, sync = 0;
    Rqh7790TimingRecord record{};
    ASSERT_EQ(RQH7790_REGISTER_OPS.MeasureTiming(0, &field, &line, &sync, &record), RES_OK);
    EXPECT_EQ(field, 450000u);
    EXPECT_EQ(line, 600u);
    EXPECT_EQ(sync, 15u);
    EXPECT_EQ(record.FieldFlag, 1);

    // An unknown bit of a port row ends the handling after the acknowledge.
    chip.RaiseFlags(0x12, 0x04);
    EXPECT_EQ(RQH7790_REGISTER_OPS.HandleInterrupt(0), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(chip.Flags(0x12), 0x00);

    ULONG pending = 1;
    ASSERT_EQ(RQH7790_REGISTER_OPS.InterruptPending(0, &pending), RES_OK);
    EXPECT_EQ(pending, 0u);
    chip.RaiseFlags(0x14, 0x02);
    ASSERT_EQ(RQH7790_REGISTER_OPS.InterruptPending(0, &pending), RES_OK);
    EXPECT_EQ(pending, 1u);

    g_reported.clear();
    ASSERT_EQ(RQH7790_REGISTER_OPS.ReportEventState(0, 19), RES_OK);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{19, 0}})) << "nothing on port B";
    EXPECT_EQ(RQH7790_REGISTER_OPS.ReportEventState(0, 7), RQH7790_REG_BAD_PARAMETER);
    EXPECT_EQ(RQH7790_REGISTER_OPS.SetInterruptEnable(0, 9, 1), RQH7790_REG_BAD_PARAMETER);
    ASSERT_EQ(RQH7790_REGISTER_OPS.SetInterruptEnable(0, 26, 0), RES_OK);
    EXPECT_EQ(chip.Enables(0x13), 0x20);
}

// 48 kHz announced as 44.1 kHz: N 6144 and the TMDS clock of 74,250 kHz fit
// rate code 3, which the correction forces.
TEST_F(Rqh7790RegTest, TheAudioClockCorrectionForcesTheRateTheClockFits) {
    Open();
    PlugSource();
    source.SetChannelStatusByte3(0x00);
    RQH7790_REGISTER_OPS.HandleInterrupt(0);
    EXPECT_EQ(chip.Register(0x1376), 0x16);
    EXPECT_EQ(chip.Register(0x1387), 0x03);
    EXPECT_EQ(chip.Register(0x1366), 0x00);
    EXPECT_EQ(chip.Register(0x1367), 0x18); // N = 0x001800
    UCHAR flag = 0, rate = 0;
    ASSERT_EQ(RQH7790_REGISTER_OPS.GetAudioFormat(0, &flag, &rate), RES_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rate, 3);

    // A rate that fits needs no correction.
    source.SetChannelStatusByte3(std::nullopt);
    chip.RaiseFlags(0x0F, 0x80);
    RQH7790_REGISTER_OPS.HandleInterrupt(0);
    EXPECT_EQ(chip.Register(0x1387), 0x00);
    EXPECT_EQ(Rqh7790Reg_Instance(0)->AudioClockCorrection, 0);
}

TEST_F(Rqh7790RegTest, ThePeriodicCheckReportsStatusAndLayoutChangesOnEveryFourthCall) {
    Open();
    PlugSource();
    g_reported.clear();
    ASSERT_EQ(RQH7790_REGISTER_OPS.PeriodicCheck(0), RES_OK);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{11, 1}, {31, 1}}));
    EXPECT_EQ(chip.Register(0x1352), 0x06) << "HDMI mode";
    g_reported.clear();
    for (int i = 0; i < 3; ++i) RQH7790_REGISTER_OPS.PeriodicCheck(0);
    chip.SetAvMute(true);
    RQH7790_REGISTER_OPS.PeriodicCheck(0);
    EXPECT_EQ(g_reported, (std::vector<Reported>{{11, 1}}));
}

} // namespace
} // namespace ocq::hdmi_test
