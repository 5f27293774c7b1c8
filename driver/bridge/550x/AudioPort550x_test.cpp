// CAudioPort550x against the 550x bridge model: the audio block programming
// by chip revision, clock restoring, and the ramp samples that the model's
// audio input moves through the port's page tables.
#include "driver/bridge/550x/AudioPort550x.h"

#include "driver/bridge/550x/AudioInputRegisters550x.h"
#include "driver/bridge/550x/tests/Port550xTestSupport.h"
#include "platform/device/Clock.h"
#include "sim/source/AudioRampSource.h"

namespace {

using namespace ocq;
using namespace ocq::port550x_test;

constexpr ULONG kPort = 10;
constexpr uint32_t kInput = 0x6000;
constexpr ULONG kFrames = 1024; // one page of 4-byte sample frames

class AudioPort550xTest : public Port550xTest {
protected:
    void SetUp() override {
        Port550xTest::SetUp();
        input = new CAudioInputRegisters550x(window->Bus(), kInput);
    }
    // The port goes before the registers because it keeps a pointer to them; the base fixture,
    // which owns the window behind their bus, is torn down last.
    void TearDown() override {
        delete port;
        delete input;
        Port550xTest::TearDown();
    }
    // The port's constructor takes no revision, so the value has to be in the bridge before the
    // port is made from it.
    void Build(ULONG revision, ULONG number = kPort) {
        bridge.revision = revision;
        port = new CAudioPort550x(units, sets->Set(number), input, number, number, clock, os, &bridge);
    }
    // The frame count is what the port later writes to Length, which is why the tests compare that
    // register with kFrames.
    RESULT SetAudioFormat() {
        PortStreamFormat format = MakeFormat(16, 2, kFrames, 4, PORT_TYPE_AUDIO);
        return port->SetFormat(&format);
    }

    CAudioInputRegisters550x* input = nullptr;
    CAudioPort550x* port = nullptr;
};

TEST_F(AudioPort550xTest, RevisionZeroArmsTheLengthAtConfigureAndKeepsItWhileStopped) {
    Build(0);
    ASSERT_EQ(RES_OK, port->Status());
    ASSERT_EQ(RES_OK, SetAudioFormat());
    EXPECT_EQ(kFrames, Read(kInput + 0x1C));
    EXPECT_EQ(0x30000000u, Read(kInput + 0x04));
    EXPECT_EQ(512u, Read(kInput + 0x0C));
    EXPECT_EQ(kPort << 21, Read(kInput + 0x14));
    EXPECT_EQ(kPort << 21, Read(kInput + 0x18));
    EXPECT_EQ(7u, model.BufferAddresses().Control(kPort));
    TestFrame frame(os, 1);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    ASSERT_EQ(RES_OK, port->Start());
    // The idle value 0x30000000 with the run bit 0x40000000 added.
    EXPECT_EQ(0x70000000u, Read(kInput + 0x04)) << "no revision-2 bits";
    ASSERT_EQ(RES_OK, port->Stop());
    // Stop ends in Configure, which on revision 0 first clears Length and then arms it again from
    // the stored block.
    EXPECT_EQ(kFrames, Read(kInput + 0x1C));
    EXPECT_EQ(0x30000000u, Read(kInput + 0x04));
}

TEST_F(AudioPort550xTest, RevisionTwoArmsTheLengthAtStartAndClearsItAtStop) {
    Build(2);
    ASSERT_EQ(RES_OK, SetAudioFormat());
    // From revision 2 on, Configure leaves Length at zero; it is armed only after the run bit is
    // set.
    EXPECT_EQ(0u, Read(kInput + 0x1C));
    TestFrame frame(os, 1);
    ASSERT_EQ(RES_OK, port->ProgramBuffer(0, &frame.record));
    ASSERT_EQ(RES_OK, port->Start());
    EXPECT_EQ(kFrames, Read(kInput + 0x1C));
    // Idle 0x30000000, run 0x40000000 and the revision 2 bits 0xF0 together.
    EXPECT_EQ(0x700000F0u, Read(kInput + 0x04));
    EXPECT_EQ(15u, Read(kInput + 0x20));
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(0u, Read(kInput + 0x1C));
}

TEST_F(AudioPort550xTest, EveryFormatRestoresTheClockAndResetParksIt) {
    Build(0);
    // Clock 11 belongs to port 10, since the clock id is the port number plus one. The model reads
    // 10 for it both before the first format and after Reset, so 10 marks the parked clock here.
    EXPECT_EQ(10u, model.ClockGen().Frequency(11));
    ASSERT_EQ(RES_OK, SetAudioFormat());
    const uint32_t restored = model.ClockGen().Frequency(11);
    EXPECT_NE(10u, restored);
    ASSERT_EQ(RES_OK, port->Reset());
    EXPECT_EQ(10u, model.ClockGen().Frequency(11));
    ASSERT_EQ(RES_OK, SetAudioFormat());
    // The second format arrives with the clock already restored; it must end at the same frequency
    // and not shift it further.
    ASSERT_EQ(RES_OK, SetAudioFormat());
    EXPECT_EQ(restored, model.ClockGen().Frequency(11));
}

TEST_F(AudioPort550xTest, ArgumentsAndTypes) {
    Build(0);
    ULONG mask = 0;
    EXPECT_EQ(RES_OK, port->GetPortType(&mask));
    EXPECT_EQ((ULONG)PORT_TYPE_AUDIO, mask);
    ULONG layout[PORT_LAYOUT_WORDS] = {};
    EXPECT_EQ(RES_OK, port->GetBufferLayout(PORT_TYPE_AUDIO, 0, layout));
    EXPECT_EQ(8u, layout[PORT_LAYOUT_SLOTS]);
    EXPECT_EQ(kPort, layout[PORT_LAYOUT_VECTOR]);
    EXPECT_EQ(4u, layout[PORT_LAYOUT_START_MINIMUM]);
    EXPECT_EQ(RES_INVALID_ARG, port->GetBufferLayout(PORT_TYPE_TS, 0, layout));
    PortStreamFormat ts = MakeFormat(8, 188, 10, 188, PORT_TYPE_TS);
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(&ts));
    EXPECT_EQ(RES_INVALID_ARG, port->SetFormat(nullptr));
    ULONG word = 1;
    EXPECT_EQ(RES_OK, port->SetParameter(&word, 4));
    EXPECT_EQ(RES_INVALID_ARG, port->SetParameter(&word, 0));
    TestFrame frame(os, 1);
    // A table of twice PAGE_TABLE_BYTES is more than a slot accepts, so the call must be refused.
    frame.record.tableLength = PAGE_TABLE_BYTES * 2;
    EXPECT_EQ(RES_INVALID_ARG, port->ProgramBuffer(0, &frame.record));

    // Port 6 is outside the audio range, so the constructor returns before Build and the base
    // class's status remains, although every pointer is good.
    CAudioPort550x wrong(units, sets->Set(6), input, 6, 6, clock, os, &bridge);
    EXPECT_EQ(RES_NOT_INITIALIZED, wrong.Status());
    EXPECT_EQ(RES_NOT_INITIALIZED, wrong.Start());
}

TEST_F(AudioPort550xTest, StopOnAPortThatNeverStartedOnlyAcknowledgesAndGates) {
    Build(0);
    ASSERT_EQ(RES_OK, SetAudioFormat());
    // Clearing the register behind the port's back proves that the 15 read below was written by
    // Stop.
    model.Function().MemoryWrite(0, kInput + 0x20, sim::AccessWidth::Dword, 0);
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_EQ(15u, Read(kInput + 0x20));
    EXPECT_EQ(0x30000000u, Read(kInput + 0x04));
}

TEST_F(AudioPort550xTest, RampSamplesArriveInOrderThroughThePageTables) {
    Build(0);
    ASSERT_EQ(RES_OK, SetAudioFormat());
    std::vector<std::unique_ptr<TestFrame>> frames;
    // All eight slots get a buffer, so the input still has somewhere to write if it runs on past
    // the two that are checked.
    for (ULONG slot = 0; slot < 8; ++slot) {
        frames.push_back(std::make_unique<TestFrame>(os, 1));
        ASSERT_EQ(RES_OK, port->ProgramBuffer(slot, &frames.back()->record));
    }
    ASSERT_EQ(RES_OK, port->Start());
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return model.AudioInput(0).Dma().Completed() >= 2; }, 1000));
    EXPECT_EQ(0u, model.AudioInput(0).Dma().Faults());
    // The count runs on across slots, so a frame lost or repeated at the buffer change also fails.
    // Slot 1 starts at n = 1024, with 0x0400 on the left and 0x8400 on the right.
    uint32_t n = 0;
    for (ULONG slot = 0; slot < 2; ++slot) {
        const std::vector<uint8_t> bytes = frames[slot]->Bytes(kFrames * 4);
        for (ULONG f = 0; f < kFrames; ++f, ++n) {
            ASSERT_EQ((uint16_t)n, sim::AudioRampSource::Left(&bytes[4 * f])) << slot << " " << f;
            ASSERT_EQ((uint16_t)(0x8000 + n), sim::AudioRampSource::Right(&bytes[4 * f]));
        }
    }
    // 99 is no valid slot, so a call that left the output alone would be noticed.
    ULONG slot = 99;
    ASSERT_EQ(RES_OK, port->GetBufferStatus(&slot));
    EXPECT_EQ(model.BufferAddresses().CurrentBuffer(kPort), slot);
    EXPECT_EQ(15u, Read(kInput + 0x20)) << "revision 0 acknowledges in the block";
    ASSERT_EQ(RES_OK, port->Stop());
    EXPECT_FALSE(model.AudioInput(0).Running());
}

} // namespace
