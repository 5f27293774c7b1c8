// Capture on a modelled 5631 card end to end: the test card's path uses the
// real CBridge5631Device on the 5631 board profile's bridge model, set up
// with the clock settings of the board's EEPROM records, the card's ISR and DPC call the
// bridge's interrupt controller, the capture pin opens video port 0 through
// the bridge's OpenPort, and the frames are written by the model's DMA
// engine (frame counter and line number over YUY2 colour bars).
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/5631/Bridge5631Device.h"
#include "driver/frame/Interface3Adapter.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "sim/board/Board5631.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsPin;

// 22 x 302 pixels of YUY2: a frame of exactly the test pin's frame size.
constexpr ULONG kWidth = 22, kStride = 2 * kWidth, kHeight = kFrameSize / kStride;
static_assert(kStride * kHeight == kFrameSize);
constexpr ULONG kFrames = 30;

// The PCIe core block of the chip (BAR0 + 0x140000), which the bridge model
// leaves to its user: plain storage.
class PcieCoreStorage : public sim::RegisterBlock {
public:
    PcieCoreStorage() : sim::RegisterBlock("pcie-core") {}
    uint32_t Read32(uint32_t offset) override { return values_[offset]; }
    void Write32(uint32_t offset, uint32_t value) override { values_[offset] = value; }

private:
    std::map<uint32_t, uint32_t> values_;
};

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// The colour-bar bytes the model writes at byte i of a line of n bytes.
uint8_t BarByte(size_t i, size_t n) {
    static constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                            {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
    const size_t pair = i & ~size_t{3};
    const size_t bar = (pair / 2) * 8 / (n / 2);
    const uint8_t* c = kBars[bar < 8 ? bar : 7];
    const uint8_t yuyv[4] = {c[0], c[1], c[0], c[2]};
    return yuyv[i & 3];
}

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

// The payload of the board's bridge settings record (type 0x10000).
std::vector<uint8_t> BridgeSettings(const sim::BoardImageBuilder& layout) {
    for (const sim::BoardComponent& c : layout.Components())
        if (c.typeMask & sim::Board5631::kTypeBridgeSettings)
            for (const sim::BoardSettingsBlock& b : c.blocks)
                if (b.kind == sim::Board5631::kTypeBridgeSettings) return b.payload;
    return {};
}

class Bridge5631CaptureTest : public StreamingCardTest {
protected:
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board5631>();
        board_->Bridge().Bar0().Map(0x140000, core_);
        bar0_ = std::make_unique<bridge_test::MappedBar0>(board_->Bridge().Function());
        os_ = std::make_unique<bridge_test::DmaOsServices>();
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5631;
        bridge_ = static_cast<CBridge5631Device*>(CreateBridgeDevice(&id, os_.get(), bar0_->NewBus(), nullptr));
        ASSERT_NE(nullptr, bridge_);
        ASSERT_EQ(RES_OK, bridge_->GetInterruptController(&controller_));
        const std::vector<uint8_t> settings = BridgeSettings(board_->Layout());
        ASSERT_EQ(sim::Board5631::kClockSettingsSize, settings.size());
        ASSERT_EQ(RES_OK, bridge_->ApplyBoardSettings(settings.data(), static_cast<ULONG>(settings.size())));
        ASSERT_EQ(RES_OK, bridge_->SetInterface(INTERFACE_ID_CLOCK, 0, &clockCallback_));
        board_->Bridge().Function().Interrupt().SetListener([](bool level) { Card().line(level); });
        Card().realBridge = bridge_;
        Card().realController = controller_;
        const ULONG format[PORT_FORMAT_WORDS] = {16, kWidth, kHeight, kStride, 0, 0, 3, PORT_TYPE_VIDEO, 0};
        std::memcpy(Card().portFormat, format, sizeof format);
    }
    void TearDown() override {
        if (controller_) static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(nullptr);
        StreamingCardTest::TearDown();
    }
    void AfterRemove() override {
        if (board_) board_->Bridge().Function().Interrupt().SetListener({});
        delete bridge_;
        bridge_ = nullptr;
        os_.reset();
        bar0_.reset();
        board_.reset();
    }

    PcieCoreStorage core_;
    GrantingClockCallback clockCallback_;
    std::unique_ptr<sim::Board5631> board_;
    std::unique_ptr<bridge_test::MappedBar0> bar0_;
    std::unique_ptr<bridge_test::DmaOsServices> os_;
    CBridge5631Device* bridge_ = nullptr;
    CInterruptController* controller_ = nullptr;
};

TEST_F(Bridge5631CaptureTest, ThirtyFramesOfColourBarsArriveWithConsecutiveCounters) {
    static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(Card().device.sync);
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize));

    uint32_t previous = 0;
    for (ULONG i = 0; i < kFrames; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "frame " << i;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        ASSERT_EQ(kFrameSize, done.Header().DataUsed);
        const uint32_t counter = U32(done.data);
        if (i > 0) {
            EXPECT_EQ(previous + 1, counter) << "frame " << i;
        }
        previous = counter;
        for (ULONG line = 0; line < kHeight; ++line) {
            const uint8_t* row = done.data + line * kStride;
            ASSERT_EQ(counter, U32(row)) << "frame " << i << " line " << line;
            ASSERT_EQ(line, U32(row + 4)) << "frame " << i;
            for (ULONG b = 8; b < kStride; ++b)
                ASSERT_EQ(BarByte(b, kStride), row[b]) << "frame " << i << " line " << line << " byte " << b;
        }
        if (i + 8 < kFrames) {
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameSize));
        }
    }
    EXPECT_GT(Card().isrCalls.load(), 0);
    EXPECT_EQ(0u, board_->Bridge().DmaChannel(0).BufferFaults());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
}

} // namespace
} // namespace ocq::streaming_test
