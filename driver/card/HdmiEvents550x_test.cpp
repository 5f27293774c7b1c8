// HDMI receiver events on modelled 550x HDMI cards started through the Plug
// and Play manager: the receiver's interrupt line is a GPIO pin whose vector
// the path's interrupt dispatcher arms; each interrupt reaches the event
// source's Fire(0) on the dispatcher thread and the model's client.
//   - Model 2 counts the interrupts (one per field) to tell 50 from 60 Hz.
//   - Model 1 (RQH7790) handles plugging, format changes and InfoFrames.
//   - Only one model-1 receiver exists per driver.
#include "driver/card/tests/CardDriver.h"

#include "driver/components/hdmi/HdmiEventSource.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/components/hdmi/Model2Receiver.h"
#include "driver/components/hdmi/Rqh7790Lib.h"
#include "driver/components/hdmi/Rqh7790Receiver.h"
#include "driver/paths/InterruptDispatcher.h"
#include "platform/device/Clock.h"
#include "sim/board/Board550xHdmi.h"

namespace ocq::frame_test {
namespace {

using sim::Board550xHdmi;
using sim::HdmiVideoMode;

class HdmiEvents550xTest : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        boards_.clear();
    }

    // A card of the model, plugged in and started; null when it did not start.
    PathRecord* StartCard(Board550xHdmi::Receiver model, bool sourcePlugged = true) {
        boards_.push_back(std::make_unique<Board550xHdmi>(model));
        Board550xHdmi& board = *boards_.back();
        if (!sourcePlugged) board.Source().Unplug();
        platform::PnpDevice* device = Plug(board.Bridge().Function());
        if (pnp_.StartDevice(device) != STATUS_SUCCESS) return nullptr;
        CDeviceObject* card = Card(device);
        return card ? card->GetPath(0) : nullptr;
    }
    Board550xHdmi& Board(size_t i = 0) { return *boards_[i]; }

    static ULONG Format(HdmiReceiverOps* receiver) {
        ULONG format = 0xFFFF;
        EXPECT_EQ(RES_OK, receiver->GetVideoFormat(receiver, &format));
        return format;
    }
    static ULONG State() { return Rqh7790Lib_GetState(0); }

    std::vector<std::unique_ptr<Board550xHdmi>> boards_;
};

// The chip's field pulses reach the model-2 client, one per field, and its
// rate timer tells the 60 Hz source of 562 lines from the 50 Hz one.
TEST_F(HdmiEvents550xTest, ModelTwoCountsTheFieldsOfItsSourceThroughTheDispatcher) {
    PathRecord* path = StartCard(Board550xHdmi::Receiver::Model2);
    ASSERT_NE(path, nullptr);
    HdmiReceiverOps* receiver = path->hdmi.receiver;
    HdmiEventSourceOps* source = path->hdmi.eventSource;
    ASSERT_NE(source, nullptr);
    ASSERT_NE(path->dispatcher, nullptr);
    EXPECT_EQ(path->dispatcher->RegisteredCount(), 1u);

    // A second of the 60-field source.
    platform::PlatformSleepMs(100);
    const ULONG before = HdmiEventSource_InterruptsFired(source);
    platform::PlatformSleepMs(1000);
    const ULONG fields = HdmiEventSource_InterruptsFired(source) - before;
    EXPECT_GE(fields, 59u);
    EXPECT_LE(fields, 61u);

    // The HD video pin runs: the rate timer judges the next 500 ms.
    ASSERT_EQ(RES_OK, receiver->SetOutputState(receiver, HDMI_OUTPUT_ON, 0xFFFFFFFF));
    platform::PlatformSleepMs(600);
    EXPECT_EQ(Format(receiver), (ULONG)HDMI_FORMAT_1080I60);

    Board().Source().SetFormat(HdmiVideoMode::k1080i50);
    platform::PlatformSleepMs(1100);
    EXPECT_EQ(Format(receiver), (ULONG)HDMI_FORMAT_1080I50);
    ASSERT_EQ(RES_OK, receiver->SetOutputState(receiver, HDMI_OUTPUT_OFF, 0xFFFFFFFF));
}

// Plugging a 720p60 source into port A of a running card: the chip raises
// its line, the dispatcher delivers the interrupt, the input becomes active
// (state 3), and 300 ms later the output is set for format 1 (state 4).
TEST_F(HdmiEvents550xTest, ModelOneSetsItsOutputForASourcePluggedIntoPortA) {
    PathRecord* path = StartCard(Board550xHdmi::Receiver::Rqh7790, false);
    ASSERT_NE(path, nullptr);
    HdmiReceiverOps* receiver = path->hdmi.receiver;
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_INPUT_INACTIVE) << "as the event source reported it";
    EXPECT_FALSE(Board().Rqh7790()->InterruptLine());
    EXPECT_EQ(path->dispatcher->RegisteredEvent(), (ULONG)HDMI_EVENT_TICK)
        << "the tick's client registered its event with the dispatcher";
    EXPECT_EQ(Board().Bridge().Interrupts().VectorConfig(Board550xHdmi::kInterruptVector) & 0x3000000u, 0x2000000u)
        << "the record's mode 0, not the tick's event id";

    sim::Rqh7790Chip& chip = *Board().Rqh7790();
    Board().Source().SetFormat(HdmiVideoMode::k720p60);
    Board().Source().Plug(chip.Port(0));
    ASSERT_TRUE(platform::PlatformWaitFor([] { return State() == RQH7790_STATE_INPUT_ACTIVE; }, 200));
    EXPECT_GT(HdmiEventSource_InterruptsFired(path->hdmi.eventSource), 0u);
    ASSERT_TRUE(platform::PlatformWaitFor([] { return State() == RQH7790_STATE_FORMAT_SET; }, 600));
    EXPECT_EQ(Format(receiver), (ULONG)HDMI_FORMAT_720P60);
    EXPECT_EQ(chip.Register(0x00A1), 0x01);
    EXPECT_EQ(chip.Register(0x00A2), 0x06);
    EXPECT_EQ(chip.Register(0x00A3), 0x72); // 1650
    // Every flag was handled: the line is quiet again.
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return !chip.InterruptLine(); }, 100));

    // A new format drops the input and brings it back with the new output.
    Board().Source().SetFormat(HdmiVideoMode::k1080i50);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return chip.Register(0x00A2) == 0x0A; }, 1000));
    EXPECT_EQ(Format(receiver), (ULONG)HDMI_FORMAT_1080I50);
    EXPECT_EQ(State(), (ULONG)RQH7790_STATE_FORMAT_SET);
}

// The library's single instance belongs to the first card: the second
// card's receiver is refused, the card starts without it, and both go
// without leaving a pool block (the fixture checks).
TEST_F(HdmiEvents550xTest, ASecondModelOneCardStartsWithoutAReceiver) {
    PathRecord* first = StartCard(Board550xHdmi::Receiver::Rqh7790);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->hdmi.receiver, nullptr);
    PathRecord* second = StartCard(Board550xHdmi::Receiver::Rqh7790);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->hdmi.receiver, nullptr);
    EXPECT_EQ(second->hdmi.eventSource, nullptr);
    EXPECT_EQ(Rqh7790Glue_State(), first->hdmi.receiver->State);
    EXPECT_EQ(Format(first->hdmi.receiver), (ULONG)HDMI_FORMAT_720P60);
}

} // namespace
} // namespace ocq::frame_test
