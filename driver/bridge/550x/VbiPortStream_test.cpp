// The VBI port 2 driven by a CPortStream, as a VBI capture pin drives it: the
// model's VBI path fills the frames with the raw lines of the programmed window
// through the port's page tables, and its vector reaches the stream through
// the 550x interrupt controller.
#include "driver/bridge/550x/VbiPort550x.h"
#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/tests/PortStreamRig550x.h"
#include "sim/bridge/550x/VbiEngine550x.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 2;
constexpr ULONG kFirstLine = 9;
constexpr ULONG kLines = 12;
constexpr ULONG kPitch = 1440;
constexpr ULONG kBytes = kLines * kPitch;
constexpr ULONG kPages = (kBytes + 4095) / 4096;

class VbiPortStreamTest : public Port550xTest {};

TEST_F(VbiPortStreamTest, CompletedFramesCarryTheWindowsRawLines) {
    CVideoInputRegisters550x input(window->Bus(), 0x0000);
    CVbiPort550x port(units, sets->Set(kPort), &input, kPort, kPort, clock, os, &bridge);
    ASSERT_EQ(RES_OK, port.Status());
    PortStreamRig550x rig(os, model, window->Bus(), &port);
    PortStreamFormat format = MakeFormat(8, kPitch, kLines, kPitch, PORT_TYPE_VBI);
    format.block[PORT_WORD_FIRST_LINE] = kFirstLine;
    rig.Start(format, 8, kPages);
    ASSERT_TRUE(rig.RunUntilCompleted(6));

    // The window starts one line after the first line of the format.
    for (ULONG i = 0; i < 6; ++i) {
        const PortFrameRecord& record = rig.collector.done[i];
        EXPECT_EQ(i, record.mapNumber);
        EXPECT_EQ((ULONG)FRAME_FILLED, record.state);
        const std::vector<uint8_t> bytes = rig.frames[record.mapNumber]->Bytes(kBytes);
        for (ULONG n = 0; n < kLines; ++n) {
            for (ULONG b = 0; b < kPitch; ++b) {
                ASSERT_EQ(sim::VbiEngine550x::Sample(kFirstLine + 1 + n, b), bytes[n * kPitch + b])
                    << "frame " << i << " line " << n << " byte " << b;
            }
        }
    }
    EXPECT_EQ(0u, model.Vbi(0).Dma().Faults());

    rig.Finish();
    EXPECT_FALSE(model.Vbi(0).Running());
}

} // namespace
