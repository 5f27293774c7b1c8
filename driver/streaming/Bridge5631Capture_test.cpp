// Capture on a modelled 5631 card end to end: the test card's path uses the
// real CBridge5631Device on the 5631 board profile's bridge model, set up
// with the clock settings of the board's EEPROM records, the card's ISR and DPC call the
// bridge's interrupt controller, the capture pin opens video port 0 through
// the bridge's OpenPort, and the frames are written by the model's DMA
// engine (frame counter and line number over YUY2 colour bars).
#include "driver/streaming/tests/Modelled5631Card.h"

#include "sim/source/ColourBarPattern.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::KsPin;

// 22 x 302 pixels of YUY2: a frame of exactly the test pin's frame size.
constexpr ULONG kWidth = 22, kStride = 2 * kWidth, kHeight = kFrameSize / kStride;
static_assert(kStride * kHeight == kFrameSize);
constexpr ULONG kFrames = 30;

class Bridge5631CaptureTest : public Modelled5631CardTest {
protected:
    void BeforeStart() override {
        ASSERT_NO_FATAL_FAILURE(Attach5631());
        const ULONG format[PORT_FORMAT_WORDS] = {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0};
        Card().SetPin(0, kVideoPort, format);
    }
};

TEST_F(Bridge5631CaptureTest, ThirtyFramesOfColourBarsArriveWithConsecutiveCounters) {
    std::unique_ptr<KsPin> pin;
    ASSERT_NO_FATAL_FAILURE(RunPin(0, &pin));

    CollectFrames(*pin, 0, kFrames, ColourBarFrames(kHeight, kStride));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(Card().isrCalls.load(), 0);
    EXPECT_EQ(0u, board_->Bridge().DmaChannel(0).BufferFaults());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq::streaming_test
