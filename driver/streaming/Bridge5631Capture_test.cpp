// Capture on a modelled 5631 card end to end: the test card's path uses the
// real CBridge5631Device on the 5631 board profile's bridge model, set up
// with the clock settings of the board's EEPROM records, the card's ISR and DPC call the
// bridge's interrupt controller, the capture pin opens video port 0 through
// the bridge's OpenPort, and the frames are written by the model's DMA
// engine (frame counter and line number over YUY2 colour bars).
#include "driver/streaming/tests/ModelledBridgeCard.h"

#include "driver/frame/board/Interface3Adapter.h"
#include "sim/board/Board5631.h"
#include "sim/source/ColourBarPattern.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::KsPin;

// 22 x 302 pixels of YUY2: a frame of exactly the test pin's frame size.
constexpr ULONG kWidth = 22, kStride = 2 * kWidth, kHeight = kFrameSize / kStride;
static_assert(kStride * kHeight == kFrameSize);
constexpr ULONG kFrames = 30;

// The PCIe core block of the chip (BAR0 + 0x140000) as plain storage, in
// place of the model's (whose identification selects the other revision).
class PcieCoreStorage : public sim::RegisterBlock {
public:
    PcieCoreStorage() : sim::RegisterBlock("pcie-core") {}
    uint32_t Read32(uint32_t offset) override { return values_[offset]; }
    void Write32(uint32_t offset, uint32_t value) override { values_[offset] = value; }

private:
    std::map<uint32_t, uint32_t> values_;
};

// The decoder chip's side of the bridge's clock manager: this card has no
// decoder, every clock is granted.
class GrantingClockCallback : public CInterface3Adapter {
public:
    GrantingClockCallback() : CInterface3Adapter(nullptr) {}
    RESULT Enable(ULONG, ULONG) override { return RES_OK; }
    RESULT Release(ULONG, ULONG) override { return RES_OK; }
    RESULT Request(ULONG, ULONG, ULONG) override { return RES_OK; }
    RESULT Configure(ULONG, ULONG, ULONG, UCHAR) override { return RES_OK; }
};

class Bridge5631CaptureTest : public ModelledBridgeCardTest {
protected:
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board5631>();
        board_->Bridge().Bar0().Unmap(0x140000);
        board_->Bridge().Bar0().Map(0x140000, core_);
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5631;
        ASSERT_NO_FATAL_FAILURE(AttachBridge(board_->Bridge().Function(), id, nullptr, board_->Layout(),
                                             sim::Board5631::kTypeBridgeSettings, sim::Board5631::kClockSettingsSize));
        ASSERT_EQ(RES_OK, bridge_->SetInterface(INTERFACE_ID_CLOCK, 0, &clockCallback_));
        const ULONG format[PORT_FORMAT_WORDS] = {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0};
        Card().SetPin(0, kVideoPort, format);
    }
    void AfterRemove() override {
        ModelledBridgeCardTest::AfterRemove();
        board_.reset();
    }

    PcieCoreStorage core_;
    GrantingClockCallback clockCallback_;
    std::unique_ptr<sim::Board5631> board_;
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
