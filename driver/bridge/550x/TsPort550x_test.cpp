// CTsPort550x against the 550x bridge model: the input block programming of
// the stream and video modes, the page-table copies, and packets that the
// model's transport-stream input moves through the port's page tables.
#include "driver/bridge/550x/TsPort550x.h"

#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/bridge/tests/CountingHandler.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "platform/device/Clock.h"
#include "sim/source/TsPacketSource.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

// Port 6 is the first input port and belongs to the first input block, at 0x2000, which the model
// calls TsInput(0).
constexpr ULONG kPort = 6;
constexpr uint32_t kInput = 0x2000;
constexpr uint32_t kSet = 0x8000 + 36 * kPort;

class TsPort550xTest : public Port550xTest {
protected:
    void SetUp() override {
        Port550xTest::SetUp();
        input = new CTsInputRegisters550x(window->Bus(), kInput);
    }
    // The port holds pointers to the input registers and to objects of the base fixture, so it is
    // deleted first and the base is torn down last.
    void TearDown() override {
        delete port;
        delete input;
        Port550xTest::TearDown();
    }
    // The revision is put into the bridge first so that it is in place when the constructor runs.
    // An earlier port must be deleted by the caller, since the pointer is overwritten.
    void Build(ULONG revision, ULONG number = kPort) {
        bridge.revision = revision;
        port = new CTsPort550x(units, sets->Set(number), input, number, number, inputMask, clock, os, &bridge);
    }
    // A 312-packet transport-stream format; returns the port's answer.
    RESULT SetTsFormat(ULONG packets = 312) {
        // A packet counts as a line: 8 bits by 188 is 188 bytes, the packets are the line count,
        // and a stride of 188 leaves no gap between them.
        PortStreamFormat format = MakeFormat(8, 188, packets, 188, PORT_TYPE_TS);
        return port->SetFormat(&format);
    }

    CTsInputRegisters550x* input = nullptr;
    CTsPort550x* port = nullptr;
};

TEST_F(TsPort550xTest, ConstructionProgramsTheUnitsTablesAndParksTheClock) {
    Build(0);
    ASSERT_EQ(RES_OK, port->Status());
    // The unit is enabled and its eight tables have addresses before any format is set; the one
    // disable and one enable counted below come from construction alone.
    EXPECT_EQ(7u, model.PageTables().UnitControl(kPort) & 7);
    for (unsigned k = 0; k < 8; ++k) EXPECT_NE(0u, model.PageTables().TableAddress(kPort, k)) << k;
    EXPECT_EQ(1, bridge.disables.load());
    EXPECT_EQ(1, bridge.enables.load());
    EXPECT_EQ(10u, model.ClockGen().Frequency(7)) << "clock id = port + 1 parked at 10";
}

TEST_F(TsPort550xTest, PortNumbersOutsideSixToNineStayUnbuilt) {
    // The number is wrong but the pointers are valid, so this reaches the range check. The null
    // input further down has a valid number and fails earlier, with the other status.
    Build(0, 5);
    EXPECT_EQ(RES_NOT_INITIALIZED, port->Status());
    EXPECT_EQ(RES_NOT_INITIALIZED, SetTsFormat());
    CTsPort550x missing(units, sets->Set(6), nullptr, 6, 6, inputMask, clock, os, &bridge);
    EXPECT_EQ(RES_INVALID_ARG, missing.Status());
}

TEST_F(TsPort550xTest, TransportStreamFormatProgramsTheInput) {
    Build(0);
    ASSERT_EQ(RES_OK, SetTsFormat());
    EXPECT_EQ(128u, Read(kInput + 0x00));
    EXPECT_EQ(312u, Read(kInput + 0x0C));
    EXPECT_EQ(188u, Read(kInput + 0x10));
    EXPECT_EQ(188u, Read(kInput + 0x14));
    // 6 << 21 = 0xC00000. Streams have no second field, so both bases are the same.
    EXPECT_EQ(kPort << 21, Read(kInput + 0x04));
    EXPECT_EQ(kPort << 21, Read(kInput + 0x08));
    EXPECT_EQ(1u, Read(kInput + 0xFF0));
    EXPECT_EQ(7u, model.BufferAddresses().Control(kPort)) << "the set is enabled after its reset";
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(0u, model.BufferAddresses().Offset(kPort, k));

    // A second format on a configured port needs no Stop or Reset in between; the encoder type
    // selects control value 136 instead of 128.
    PortStreamFormat encoder = MakeFormat(8, 128, 256, 128, PORT_TYPE_MPEG);
    ASSERT_EQ(RES_OK, port->SetFormat(&encoder));
    EXPECT_EQ(136u, Read(kInput + 0x00));
}

TEST_F(TsPort550xTest, TypesAndVideoModeFollowTheRevision) {
    struct Case {
        ULONG revision;
        ULONG mask;
        RESULT video;
    };
    // 24 is transport stream 8 plus encoder stream 16; revision 2 adds video 2, and the same woven
    // format that was refused before is accepted.
    for (const Case c : {Case{0, 24, RES_NOT_SUPPORTED}, Case{1, 24, RES_NOT_SUPPORTED}, Case{2, 26, RES_OK}}) {
        Build(c.revision);
        ULONG mask = 0;
        EXPECT_EQ(RES_OK, port->GetPortType(&mask));
        EXPECT_EQ(c.mask, mask) << c.revision;
        PortStreamFormat video = MakeFormat(16, 720, 576, 1440, PORT_TYPE_VIDEO, 7);
        EXPECT_EQ(c.video, port->SetFormat(&video)) << c.revision;
        delete port;
        // Cleared so that neither the next Build nor TearDown is left with a pointer to a deleted
        // port.
        port = nullptr;
    }
    Build(2);
    ULONG layout[PORT_LAYOUT_WORDS] = {};
    EXPECT_EQ(RES_OK, port->GetBufferLayout(PORT_TYPE_VIDEO, 7, layout));
    EXPECT_EQ(4u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(kPort, layout[PORT_LAYOUT_VECTOR]);
    // Kind 3 lacks bit 4, so the layout reports no slots. Audio is refused as well, but with
    // RES_INVALID_ARG here and RES_NOT_SUPPORTED from SetFormat.
    EXPECT_EQ(RES_NOT_SUPPORTED, port->GetBufferLayout(PORT_TYPE_VIDEO, 3, layout));
    EXPECT_EQ(0u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(RES_OK, port->GetBufferLayout(PORT_TYPE_TS, 0, layout));
    EXPECT_EQ(8u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(RES_INVALID_ARG, port->GetBufferLayout(PORT_TYPE_AUDIO, 0, layout));
    PortStreamFormat audio = MakeFormat(16, 2, 100, 4, PORT_TYPE_AUDIO);
    EXPECT_EQ(RES_NOT_SUPPORTED, port->SetFormat(&audio));
    // The type is fine but the height is 0; a missing word is caught before the type is looked at.
    PortStreamFormat empty = MakeFormat(8, 188, 0, 188, PORT_TYPE_TS);
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(&empty));
}

TEST_F(TsPort550xTest, WovenVideoFormatOf50HzPutsTheFieldOffsetOnTheFirstBase) {
    Build(2);
    // Subformat 71 is the woven kind 7 with the 50 Hz bit. 576 lines become 288 per field, and the
    // first base becomes 0xC00000 + 1536 while the second keeps the plain window address.
    PortStreamFormat video = MakeFormat(16, 720, 576, 1440, PORT_TYPE_VIDEO, 7 | 64);
    ASSERT_EQ(RES_OK, port->SetFormat(&video));
    EXPECT_EQ(64u, Read(kInput + 0x00));
    EXPECT_EQ(2u, Read(kInput + 0x28));
    EXPECT_EQ(288u, Read(kInput + 0x0C));
    EXPECT_EQ(3072u, Read(kInput + 0x14));
    EXPECT_EQ((288u + 2) | 720u << 16, Read(kInput + 0x2C));
    EXPECT_EQ((kPort << 21) + 1536, Read(kInput + 0x04));
    EXPECT_EQ(kPort << 21, Read(kInput + 0x08));
}

TEST_F(TsPort550xTest, VideoModeSetsAndClearsOnlyItsInputMask) {
    Build(2);
    // Bits belonging to other inputs, set beforehand. They do not overlap the port's own 0x111000,
    // so a plain overwrite of the mask would show up in the checks after Start and Stop.
    model.Function().MemoryWrite(0, 0x12014, sim::AccessWidth::Dword, 0x888000);
    // Kind 5 has bit 4, so ProgramBuffer works in field pairs and slot 4 is already out of range.
    PortStreamFormat video = MakeFormat(16, 720, 576, 1440, PORT_TYPE_VIDEO, 5);
    ASSERT_EQ(RES_OK, port->SetFormat(&video));
    TestFrame a(os, 4), b(os, 4);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &a.record));
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(4, &b.record)) << "four slots of two field buffers";
    ASSERT_EQ(RES_OK, port->Start());
    // From revision 2 on, Start enables the input's interrupts; 127 is the full set.
    EXPECT_EQ(127u, Read(kInput + 0xFE4));
    EXPECT_EQ(0x3000u | 64u, Read(kInput + 0x00));
    EXPECT_EQ(0x888000u | 0x111000u, model.Global().Value(sim::GlobalBlock550x::kInputMask));
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(0u, Read(kInput + 0xFE4));
    // Stop removes the run bits and configures the input again, so the video control value 64
    // remains.
    EXPECT_EQ(64u, Read(kInput + 0x00));
    EXPECT_EQ(0x888000u, model.Global().Value(sim::GlobalBlock550x::kInputMask));

    // A power cycle while the port runs programs the input afresh and starts
    // it again; the stop that follows takes the input's bits out of the mask.
    ASSERT_EQ(RES_OK, port->Start());
    // The states go 1, 2 and back to 1: state 2 is the one that takes the port down, and the
    // return to 1 programs it again.
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    ASSERT_EQ(0x3000u | 64u, Read(kInput + 0x00)) << "the power-up started the input that ran again";
    EXPECT_EQ(0x888000u | 0x111000u, model.Global().Value(sim::GlobalBlock550x::kInputMask));
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(0x888000u, model.Global().Value(sim::GlobalBlock550x::kInputMask));
    // Stopped before the card went down, it stays stopped after the power-up.
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    EXPECT_EQ(64u, Read(kInput + 0x00)) << "a stopped port is configured, not started";
}

TEST_F(TsPort550xTest, OverlongPageTablesAreRefusedBeforeAnyCopy) {
    Build(0);
    ASSERT_EQ(RES_OK, SetTsFormat());
    TestFrame frame(os, 2);
    // The first two words of table 0 are compared before and after, which proves that the refused
    // frame was not copied even in part.
    const uint64_t table0 = model.PageTables().TableAddress(kPort, 0);
    uint32_t before[2] = {};
    platform::PhysRead(table0, before, sizeof before);
    // Eight bytes more than the table page holds.
    frame.record.tableLength = PAGE_TABLE_BYTES + 8;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, &frame.record));
    uint32_t after[2] = {};
    platform::PhysRead(table0, after, sizeof after);
    EXPECT_EQ(before[0], after[0]);
    // The slot is tested before the frame, so this refusal comes from slot 8 and not from the
    // length that is still too long.
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(8, &frame.record));
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, nullptr));
    // An empty record names no page table, so there would be nothing to copy.
    PortFrameRecord noTable{};
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, &noTable));
}

TEST_F(TsPort550xTest, PacketsArriveInOrderThroughThePageTables) {
    Build(0);
    ASSERT_EQ(RES_OK, SetTsFormat());
    constexpr ULONG kBytes = 312 * 188;
    // Rounds up to whole pages, counting the offset into the first one: 58656 + 128 bytes need 15
    // pages.
    constexpr ULONG kPages = (kBytes + 0x80 + 4095) / 4096;
    std::vector<std::unique_ptr<TestFrame>> frames;
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<TestFrame>(os, kPages, 0x80));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
        EXPECT_EQ(0x80u, model.BufferAddresses().Offset(kPort, slot));
    }
    CInterruptRegisters550x irqRegs(window->Bus());
    CInterruptController550x controller(&irqRegs, os);
    bridge_test::CountingHandler handler;
    // Registered before Start, so the first completed buffer already finds a handler for vector 6.
    ASSERT_EQ(RES_OK, controller.RegisterHandler(kPort, 1, &handler));
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(128u | 0x3000u, Read(kInput + 0x00));
    // Waits for three finished buffers, since the check below reads slots 0 to 2.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return model.TsInput(0).Dma().Completed() >= 3; }, 1000));
    EXPECT_EQ(0u, model.TsInput(0).Dma().Faults());
    // The interrupt is serviced by hand: one call must reach the handler once, with the port
    // number as vector.
    EXPECT_EQ(INTERRUPT_QUEUE_DPC, controller.Service(nullptr, 0)) << "the port's vector fired";
    EXPECT_EQ(1, handler.services.load());
    EXPECT_EQ(kPort, handler.lastVector.load());

    // Runs on across the buffers, so a packet lost or repeated at a slot boundary breaks the
    // sequence too. Table packets are skipped without counting.
    uint32_t expected = 0;
    for (ULONG slot = 0; slot < 3; ++slot) {
        const std::vector<uint8_t> bytes = frames[slot]->Bytes(kBytes);
        for (ULONG n = 0; n < 312; ++n) {
            const uint8_t* packet = bytes.data() + n * 188;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "slot " << slot << " packet " << n;
            if (sim::TsPacketSource::IsTablePacket(packet)) continue; // PAT and PMT
            ASSERT_EQ(expected, sim::TsPacketSource::NumberOf(packet));
            // The continuity counter has four bits: packet 17 carries 1.
            ASSERT_EQ(expected & 0xF, sim::TsPacketSource::ContinuityOf(packet));
            ++expected;
        }
    }
    // 99 is no valid slot, so a call that left it unwritten would be noticed.
    ULONG slot = 99;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(model.BufferAddresses().CurrentBuffer(kPort), slot);
    EXPECT_EQ(7u, model.BufferAddresses().Control(kPort) & 7) << "revision 0 acknowledges in the set";

    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(128u, Read(kInput + 0x00));
    EXPECT_FALSE(model.TsInput(0).Running());
    // The handler is a local object, so it is taken out of the controller before it goes out of
    // scope.
    controller.UnregisterHandler(kPort, &handler);
}

// The way down parks the port's clock; the way up must give a port that
// holds a format its capture frequency back, or its input delivers nothing
// (the model's input block samples only at a capture rate).
TEST_F(TsPort550xTest, APowerCycleGivesAPortWithAFormatItsCaptureClockBack) {
    Build(0);
    ASSERT_EQ(RES_OK, SetTsFormat());
    // Recorded from the model instead of hard-coded; the next check makes sure that it is a rate
    // at which the input samples at all, otherwise the comparison after the cycle would prove
    // little.
    const uint32_t captureRate = model.ClockGen().Frequency(kPort + 1);
    ASSERT_GE(captureRate, sim::ClockGenBlock550x::kCaptureMinimum);
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    EXPECT_EQ(10u, model.ClockGen().Frequency(kPort + 1)) << "parked while down";
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    EXPECT_EQ(captureRate, model.ClockGen().Frequency(kPort + 1));
    ASSERT_EQ(RES_OK, port->SetPowerState(0));

    // These frames start at offset 0, so 58656 bytes round up to 15 pages.
    constexpr ULONG kPages = (312 * 188 + 4095) / 4096;
    std::vector<std::unique_ptr<TestFrame>> frames;
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<TestFrame>(os, kPages));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
    }
    ASSERT_EQ(RES_OK, port->Start());
    // Finished buffers show that the input really samples again, which the frequency register
    // alone would not prove.
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return model.TsInput(0).Dma().Completed() >= 2; }, 1000));
    ASSERT_EQ(RES_OK, port->Stop());
}

TEST_F(TsPort550xTest, RunningPortKeepsTheTableOfTheBufferInUseButWritesItsOffset) {
    Build(0);
    ASSERT_EQ(RES_OK, SetTsFormat(4));
    // The second frame has its own pages and an offset of 0x40, so a copied table and a written
    // offset can be told apart.
    TestFrame first(os, 1), second(os, 1, 0x40);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &first.record));
    // Set before Start. At this rate buffer 0 does not fill during the test, so slot 0 is still in
    // use when it is programmed again.
    model.TsInput(0).SetBitRate(1); // keep the engine on buffer 0
    ASSERT_EQ(RES_OK, port->Start());
    const uint64_t table0 = model.PageTables().TableAddress(kPort, 0);
    uint32_t before[2] = {};
    platform::PhysRead(table0, before, sizeof before);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &second.record));
    uint32_t after[2] = {};
    platform::PhysRead(table0, after, sizeof after);
    // The old table stays because the engine is on it, while the new offset is written all the
    // same.
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(0x40u, model.BufferAddresses().Offset(kPort, 0));
    port->Stop();
}

TEST_F(TsPort550xTest, FailuresOfTheSetTheUnitAndARemovedCard) {
    Build(0);
    // The reset of the address set does not complete, so Configure gives up and SetFormat turns
    // that into RES_NOT_INITIALIZED.
    model.BufferAddresses().ControlRegister(kPort).SetNeverSettles(true);
    const uint64_t start = platform::ClockNowNs();
    EXPECT_EQ(RES_NOT_INITIALIZED, SetTsFormat());
    // The wait is bounded but long: 100 polls of 25 ms make at least 2.5 seconds. The reset bit,
    // 64, is still set afterwards.
    EXPECT_GE(platform::ClockNowNs() - start, 100ull * 25'000'000);
    EXPECT_EQ(64u, model.BufferAddresses().Control(kPort));
    model.BufferAddresses().ControlRegister(kPort).SetNeverSettles(false);
    // With settling back on, the reset is written again by hand and must clear itself before the
    // same format can succeed.
    model.BufferAddresses().ControlRegister(kPort).Write(64);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return model.BufferAddresses().Control(kPort) == 0; }, 10));
    ASSERT_EQ(RES_OK, SetTsFormat());

    model.PageTables().UnitControlRegister(kPort).SetNeverSettles(true);
    // Removes the ready bit 0x80 and keeps it from returning, so Start fails while waiting for the
    // unit, before it writes the run bits.
    model.PageTables().UnitControlRegister(kPort).ClearBits(0x80);
    EXPECT_EQ(RES_NOT_INITIALIZED, port->Start());
    EXPECT_EQ(128u, Read(kInput + 0x00)) << "the input stays stopped";

    // Reads from a removed card give all ones, which GetBufferStatus must not take for a slot. The
    // card is put back so that TearDown finds it present.
    model.Function().SetSurpriseRemoved(true);
    ULONG slot = 0;
    EXPECT_EQ(RES_NOT_INITIALIZED, port->GetBufferStatus(&slot));
    model.Function().SetSurpriseRemoved(false);
}

TEST_F(TsPort550xTest, PowerUpReprogramsTablesAndTheStoredFormat) {
    Build(0);
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    const uint64_t table3 = model.PageTables().TableAddress(kPort, 3);
    // Wipes the low address word of table 3 while the port is down, so the later match shows that
    // power-up wrote it again.
    model.PageTables().Reg(sim::PageTableBlock550x::TableLowOffset(kPort, 3)).Set(0);
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    EXPECT_EQ(table3, model.PageTables().TableAddress(kPort, 3));
    EXPECT_EQ(0u, Read(kInput + 0x0C)) << "no format stored, none programmed";

    ASSERT_EQ(RES_OK, SetTsFormat());
    ASSERT_EQ(RES_OK, port->SetPowerState(2));
    // Zeroed while the port is down; 312 can then only come from the stored format block.
    model.Function().MemoryWrite(0, kInput + 0x0C, sim::AccessWidth::Dword, 0);
    ASSERT_EQ(RES_OK, port->SetPowerState(1));
    EXPECT_EQ(312u, Read(kInput + 0x0C));
    // Power states run from 0 to 3, so 4 is refused.
    EXPECT_EQ(RES_NOT_SUPPORTED, port->SetPowerState(4));
}

} // namespace
