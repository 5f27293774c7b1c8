// CVbiPort550x against the 550x bridge model's video input block: the VBI
// window and DMA programming, the block reset that keeps the video path's
// registers, and the field parity written into the frame flags.
#include "driver/bridge/550x/VbiPort550x.h"

#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 2;
constexpr uint32_t kInput = 0x0000;

class VbiPort550xTest : public Port550xTest {
protected:
    void SetUp() override {
        Port550xTest::SetUp();
        input = new CVideoInputRegisters550x(window->Bus(), kInput);
    }
    void TearDown() override {
        delete port;
        delete input;
        Port550xTest::TearDown();
    }
    void Build(ULONG revision = 0, ULONG number = kPort) {
        bridge.revision = revision;
        port = new CVbiPort550x(units, sets->Set(number), input, number, number, clock, os, &bridge);
    }
    RESULT SetVbiFormat(ULONG subformat = 0) {
        PortStreamFormat format = MakeFormat(8, 1440, 12, 1440, PORT_TYPE_VBI, subformat);
        format.block[PORT_WORD_FIRST_LINE] = 9;
        return port->SetFormat(&format);
    }
    void Write(uint32_t offset, uint32_t value) {
        model.Function().MemoryWrite(0, offset, sim::AccessWidth::Dword, value);
    }

    CVideoInputRegisters550x* input = nullptr;
    CVbiPort550x* port = nullptr;
};

TEST_F(VbiPort550xTest, ConfigureProgramsTheVbiWindowAndDma) {
    Build();
    ASSERT_EQ(RES_OK, port->Status());
    ASSERT_EQ(RES_OK, SetVbiFormat());
    EXPECT_EQ(10u, Read(0x180));
    EXPECT_EQ((9u + 12u) | 0x2CF0000u, Read(0x184));
    EXPECT_EQ(kPort << 21, Read(0x390));
    EXPECT_EQ(1440u, Read(0x394));
    EXPECT_EQ(0x4000u, Read(0x100) & 0x4000u);
    EXPECT_EQ(7u, model.BufferAddresses().Control(kPort));
    ULONG mask = 0;
    EXPECT_EQ(RES_OK, port->GetPortType(&mask));
    EXPECT_EQ((ULONG)PORT_TYPE_VBI, mask);
    PortStreamFormat video = MakeFormat(16, 720, 576, 1440, PORT_TYPE_VIDEO);
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(&video));
    CVbiPort550x wrong(units, sets->Set(3), input, 3, 3, clock, os, &bridge);
    EXPECT_EQ(RES_NOT_INITIALIZED, wrong.Status());
}

TEST_F(VbiPort550xTest, StopWhileVideoRunsDoesNotResetTheBlock) {
    Build();
    ASSERT_EQ(RES_OK, SetVbiFormat());
    Write(0x000, 0xD0020000); // the video path runs
    Write(0x340, 0x123400);
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(0xDD020000u, Read(0x000));
    const unsigned resets = model.VideoInput(0).Resets();
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(resets, model.VideoInput(0).Resets());
    EXPECT_EQ(0xDD020000u & 0xF3FFFFFFu, Read(0x000)) << "only the VBI running bits are cleared";
    EXPECT_EQ(0x123400u, Read(0x340));
}

TEST_F(VbiPort550xTest, StopWhileVideoIsIdleResetsTheBlockAndKeepsTheVideoRegisters) {
    Build();
    ASSERT_EQ(RES_OK, SetVbiFormat(0x100));
    Write(0x340, 0x123400);
    Write(0x144, 0x2CF0120);
    ASSERT_EQ(RES_OK, port->Start());
    const uint32_t mode = Read(0x100);
    const unsigned resets = model.VideoInput(0).Resets();
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(resets + 1, model.VideoInput(0).Resets());
    EXPECT_EQ(0x123400u, Read(0x340));
    EXPECT_EQ(0x2CF0120u, Read(0x144));
    EXPECT_EQ(mode + 0x400u, Read(0x100)) << "the decoder-mode bit goes back with the mode word";
    EXPECT_EQ(kPort << 21, Read(0x390)) << "the VBI format is programmed again";

    // A second run and stop finds the bit in the saved word already: it
    // stays the one bit, and carries into no other.
    ASSERT_EQ(RES_OK, port->Start());
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(mode | 0x400u, Read(0x100));
}

TEST_F(VbiPort550xTest, FrameFlagsCarryTheSlotThenTheFieldParity) {
    Build();
    ASSERT_EQ(RES_OK, SetVbiFormat(64));
    ULONG flags = 0xAAAA;
    TestFrame frame(os, 1);
    frame.record.frameFlags = &flags;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    EXPECT_EQ(0u, flags) << "the slot number";
    Write(0x000, 0xD0020000);
    Write(0x140, 0x1);
    Write(0x144, 0x2CF0000u | 288u); // a 287-line field of the 50 Hz family
    model.VideoInput(0).RaiseStatus(0x80000000u);
    ULONG slot = 9;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(0u, slot);
    EXPECT_EQ(2u, flags) << "field bit 1 plus the correction 1";
    EXPECT_EQ(7u, model.BufferAddresses().Control(kPort) & 7);
}

// The parity correction belongs to the video window it was computed from:
// once the video path stops it no longer applies, and a video window of
// another size started later is measured afresh.
TEST_F(VbiPort550xTest, TheParityCorrectionEndsWithItsVideoWindow) {
    Build();
    ASSERT_EQ(RES_OK, SetVbiFormat(64));
    ULONG flags = 0;
    TestFrame frame(os, 1);
    frame.record.frameFlags = &flags;
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    model.VideoInput(0).RaiseStatus(0x80000000u);
    ULONG slot = 9;
    struct Step {
        uint32_t control;
        uint32_t lastLine; // 0x144's y end, from 0x140's y start of 1
        ULONG flags;
        const char* what;
    };
    const Step steps[] = {
        {0xD0020000, 288, 2, "a 287-line window of the 50 Hz family: field 1 plus the correction"},
        {0x00000000, 288, 1, "the video path stopped: no correction"},
        {0xD0020000, 289, 1, "a 288-line window: no correction"},
    };
    for (const Step& step : steps) {
        Write(0x140, 0x1);
        Write(0x144, 0x2CF0000u | step.lastLine);
        Write(0x000, step.control);
        ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
        EXPECT_EQ(step.flags, flags) << step.what;
    }
}

} // namespace

namespace {

// A stream stops its port on the way to run; the block reset of that stop
// must not leave the VBI path without its window and DMA registers.
TEST_F(VbiPort550xTest, StopBeforeStartKeepsTheVbiWindowAndDma) {
    Build();
    ASSERT_EQ(RES_OK, SetVbiFormat());
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(10u, Read(0x180));
    EXPECT_EQ((9u + 12u) | 0x2CF0000u, Read(0x184));
    EXPECT_EQ(kPort << 21, Read(0x390));
    EXPECT_EQ(1440u, Read(0x394));
}

} // namespace
