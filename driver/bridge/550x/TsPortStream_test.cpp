// The transport-stream port 6 driven by a CPortStream, as a digital capture
// pin drives it: the model's input fills the frames through the port's page
// tables, its vector reaches the stream through the 550x interrupt
// controller, and the completed frames carry the packets in order.
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/bridge/550x/TsPort550x.h"
#include "driver/bridge/550x/tests/PortStreamRig550x.h"
#include "sim/source/ColourBarPattern.h"
#include "sim/source/SignalInput.h"
#include "sim/source/TsPacketSource.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 6;
constexpr ULONG kPackets = 312;
constexpr ULONG kBytes = kPackets * 188;
constexpr ULONG kPages = (kBytes + 4095) / 4096;

class TsPortStreamTest : public Port550xTest {};

TEST_F(TsPortStreamTest, CompletedFramesCarryThePacketsInOrder) {
    CTsInputRegisters550x input(window->Bus(), 0x2000);
    CTsPort550x port(units, sets->Set(kPort), &input, kPort, kPort, inputMask, clock, os, &bridge);
    ASSERT_EQ(RES_OK, port.Status());
    PortStreamRig550x rig(os, model, window->Bus(), &port);
    rig.Start(MakeFormat(8, 188, kPackets, 188, PORT_TYPE_TS), 8, kPages);
    ASSERT_TRUE(rig.RunUntilCompleted(6));

    uint32_t expected = 0;
    for (ULONG i = 0; i < 6; ++i) {
        const PortFrameRecord& record = rig.collector.done[i];
        EXPECT_EQ(i, record.mapNumber);
        EXPECT_EQ((ULONG)FRAME_FILLED, record.state);
        const std::vector<uint8_t> bytes = rig.frames[record.mapNumber]->Bytes(kBytes);
        for (ULONG n = 0; n < kPackets; ++n) {
            const uint8_t* packet = bytes.data() + n * 188;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "frame " << i << " packet " << n;
            if (sim::TsPacketSource::IsTablePacket(packet)) continue; // PAT and PMT
            ASSERT_EQ(expected, sim::TsPacketSource::NumberOf(packet));
            ASSERT_EQ(expected & 0xF, sim::TsPacketSource::ContinuityOf(packet));
            ++expected;
        }
    }

    rig.Finish();
    EXPECT_FALSE(model.TsInput(0).Running());
}

// A digital video source wired to the input: 720 x 240 fields at 59.94 Hz.
class FieldSource : public sim::VideoSignal {
public:
    std::optional<sim::VideoFieldTiming> FieldTiming() const override {
        return sim::VideoFieldTiming{16'683'333, 720, 240, true};
    }
};

// Video mode: a woven 720 x 480 frame of two fields, each line of 1440
// bytes on a 1536-byte pitch per field (3072 across the frame).
constexpr ULONG kVideoWidth = 720;
constexpr ULONG kVideoLines = 480;
constexpr ULONG kLinePitch = 1536;
constexpr ULONG kFrameBytes = kVideoLines * kLinePitch;
constexpr ULONG kVideoPages = (kFrameBytes + 4095) / 4096;

// A frame's line: the field counter and the field line it carries.
std::pair<uint32_t, uint32_t> LineOf(const std::vector<uint8_t>& frame, ULONG line) {
    const uint8_t* bytes = frame.data() + line * kLinePitch;
    return {sim::ColourBarPattern::CounterOf(bytes), sim::ColourBarPattern::LineOf(bytes)};
}

// Param: the source sends a second field first.
class TsPortVideoTest : public Port550xTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Port550xTest::SetUp();
        bridge.revision = 2;
        model.TsInput(0).SetVideoSignal(&source);
        model.TsInput(0).SetSecondFieldFirst(GetParam());
    }
    void TearDown() override {
        model.TsInput(0).SetVideoSignal(nullptr);
        Port550xTest::TearDown();
    }
    FieldSource source;
};

// The input samples its source only while the global input mask lets it
// through: the port sets its input's bits at start, so the woven frames
// carry the first field on the even lines and the second on the odd ones,
// and another input's start and stop leave them in place. A source that
// starts with a second field spoils the first frames; once the port has
// followed the field identification (phase and bases exchanged) and its
// slots are programmed anew the frames are whole again.
TEST_P(TsPortVideoTest, WovenFramesCarryBothFieldsWhileTheInputsMaskIsSet) {
    const bool secondFirst = GetParam();
    CTsInputRegisters550x input(window->Bus(), 0x2000);
    CTsPort550x port(units, sets->Set(kPort), &input, kPort, kPort, inputMask, clock, os, &bridge);
    ASSERT_EQ(RES_OK, port.Status());
    PortStreamRig550x rig(os, model, window->Bus(), &port);
    rig.Start(MakeFormat(16, kVideoWidth, kVideoLines, kVideoWidth * 2, PORT_TYPE_VIDEO, 7), 8, kVideoPages);

    // Another input (port 7, nothing wired to it) runs and stops in video
    // mode meanwhile.
    CTsInputRegisters550x otherInput(window->Bus(), 0x3000);
    CTsPort550x other(units, sets->Set(7), &otherInput, 7, 7, inputMask, clock, os, &bridge);
    ASSERT_EQ(RES_OK, other.Status());
    PortStreamFormat otherFormat = MakeFormat(16, kVideoWidth, kVideoLines, kVideoWidth * 2, PORT_TYPE_VIDEO, 7);
    ASSERT_EQ(RES_OK, other.SetFormat(&otherFormat));
    ASSERT_EQ(RES_OK, other.Start());
    ASSERT_EQ(RES_OK, other.Stop());

    ASSERT_TRUE(rig.RunUntilCompleted(8));
    // The frames programmed before the port followed the source's field
    // order hold fields of two frames; from the seventh on they are whole.
    for (ULONG i = secondFirst ? 6 : 0; i < 8; ++i) {
        const PortFrameRecord& record = rig.collector.done[i];
        const std::vector<uint8_t> frame = rig.frames[record.mapNumber]->Bytes(kFrameBytes);
        const uint32_t first = LineOf(frame, 0).first;
        EXPECT_EQ(secondFirst ? 1u : 0u, first % 2) << "frame " << i << " starts with a first field";
        for (ULONG line : {0u, 1u, 2u, 3u, 478u, 479u}) {
            EXPECT_EQ(first + line % 2, LineOf(frame, line).first) << "frame " << i << " line " << line;
            EXPECT_EQ(line / 2, LineOf(frame, line).second) << "frame " << i << " line " << line;
        }
    }

    // Without the input's bits in the mask no field arrives.
    const uint64_t fields = model.TsInput(0).Fields();
    model.Function().MemoryWrite(0, 0x12014, sim::AccessWidth::Dword, 0);
    const size_t done = rig.collector.done.size();
    EXPECT_FALSE(rig.RunUntilCompleted(done + 1, 200));
    EXPECT_EQ(fields, model.TsInput(0).Fields());
    rig.Finish();
}

INSTANTIATE_TEST_SUITE_P(FieldOrder, TsPortVideoTest, ::testing::Bool());

} // namespace
