// The transport-stream port 6 driven by a CPortStream, as a digital capture
// pin drives it: the model's input fills the frames through the port's page
// tables, its vector reaches the stream through the 550x interrupt
// controller, and the completed frames carry the packets in order.
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/bridge/550x/TsPort550x.h"
#include "driver/bridge/550x/tests/PortStreamRig550x.h"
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

} // namespace
