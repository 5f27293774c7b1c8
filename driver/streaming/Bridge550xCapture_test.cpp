// Capture on a modelled 550x card end to end: the test card's path uses the
// real CBridge550xDevice on the 550x board profile's bridge model, set up
// with the settings of the board's EEPROM record, the card's ISR and DPC call
// the bridge's CInterruptController550x, the capture pin opens transport-
// stream port 6 through the bridge's OpenPort, and the frames are written by
// the model's TS input through the port's page tables. A second pin case
// opens VBI port 2, whose frames carry the raw lines of the model's VBI path.
#include "driver/streaming/tests/StreamingCard.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/550x/Bridge550xDevice.h"
#include "driver/bridge/tests/BridgeTestSupport.h"
#include "driver/bridge/tests/CapturePortRig.h"
#include "sim/board/Board550x.h"
#include "sim/bridge/550x/VbiEngine550x.h"
#include "sim/source/TsPacketSource.h"

#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsPin;

constexpr ULONG kTsPort = 6;
constexpr ULONG kPacketSize = 188;
// As many whole packets as fit the test pin's frame.
constexpr ULONG kPackets = kFrameSize / kPacketSize;
constexpr ULONG kBytes = kPackets * kPacketSize;
constexpr ULONG kFrames = 30;
constexpr ULONG kBar0 = 0xFE000000;
constexpr ULONG kVbiPort = 2;
constexpr ULONG kVbiFirstLine = 9;
constexpr ULONG kVbiPitch = 1440;
// As many whole lines as fit the test pin's frame.
constexpr ULONG kVbiLines = kFrameSize / kVbiPitch;

// The payload of the board's bridge settings record (type 0x10000).
std::vector<uint8_t> BridgeSettings(const sim::BoardImageBuilder& layout) {
    for (const sim::BoardComponent& c : layout.Components())
        if (c.typeMask & sim::Board550x::kTypeBridgeSettings)
            for (const sim::BoardSettingsBlock& b : c.blocks)
                if (b.kind == sim::Board550x::kTypeBridgeSettings) return b.payload;
    return {};
}

class Bridge550xCaptureTest : public StreamingCardTest {
protected:
    void BeforeStart() override {
        board_ = std::make_unique<sim::Board550x>();
        bar0_ = std::make_unique<bridge_test::MappedBar0>(board_->Bridge().Function());
        config_ = std::make_unique<bridge_test::ModelConfigBus>(board_->Bridge().Function());
        os_ = std::make_unique<bridge_test::DmaOsServices>();
        PciIdentity id = {};
        id.VendorId = 0x1C97;
        id.DeviceId = 0x5500;
        id.RevisionId = 1;
        id.Bar0Low = kBar0;
        bridge_ = static_cast<CBridge550xDevice*>(CreateBridgeDevice(&id, os_.get(), bar0_->NewBus(), config_.get()));
        ASSERT_NE(nullptr, bridge_);
        ASSERT_EQ(RES_OK, bridge_->GetStatus());
        ASSERT_EQ(RES_OK, bridge_->GetInterruptController(&controller_));
        const std::vector<uint8_t> settings = BridgeSettings(board_->Layout());
        ASSERT_EQ(sim::Board550x::kBridgeSettingsSize, settings.size());
        ASSERT_EQ(RES_OK, bridge_->ApplyBoardSettings(settings.data(), static_cast<ULONG>(settings.size())));
        board_->Bridge().Function().Interrupt().SetListener([](bool level) { Card().line(level); });
        Card().realBridge = bridge_;
        Card().realController = controller_;
        Card().pinPortIndex = kTsPort;
        Card().pinPortType = PORT_TYPE_TS;
        const ULONG format[PORT_FORMAT_WORDS] = {8, kPacketSize, kPackets, kPacketSize, 0, 0, 3, PORT_TYPE_TS, 0};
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
        config_.reset();
        bar0_.reset();
        board_.reset();
    }

    std::unique_ptr<sim::Board550x> board_;
    std::unique_ptr<bridge_test::MappedBar0> bar0_;
    std::unique_ptr<bridge_test::ModelConfigBus> config_;
    std::unique_ptr<bridge_test::DmaOsServices> os_;
    CBridge550xDevice* bridge_ = nullptr;
    CInterruptController* controller_ = nullptr;
};

TEST_F(Bridge550xCaptureTest, ThirtyFramesOfTransportStreamArriveInOrder) {
    static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(Card().device.sync);
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize));

    uint32_t expected = 0;
    for (ULONG i = 0; i < kFrames; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "frame " << i;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        // The test pin reports the frame's mapped extent; the packets fill
        // its whole-packet part.
        ASSERT_GE(done.Header().DataUsed, kBytes);
        // The frames follow each other without a gap: the packet numbers
        // run on from the first frame's first packet.
        if (i == 0) expected = sim::TsPacketSource::NumberOf(done.data);
        for (ULONG n = 0; n < kPackets; ++n, ++expected) {
            const uint8_t* packet = done.data + n * kPacketSize;
            ASSERT_EQ(sim::TsPacketSource::kSync, packet[0]) << "frame " << i << " packet " << n;
            ASSERT_EQ(expected, sim::TsPacketSource::NumberOf(packet)) << "frame " << i << " packet " << n;
            ASSERT_EQ(expected & 0xF, sim::TsPacketSource::ContinuityOf(packet)) << "frame " << i << " packet " << n;
        }
        if (i + 8 < kFrames) {
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameSize));
        }
    }
    EXPECT_GT(Card().isrCalls.load(), 0);
    EXPECT_TRUE(board_->Bridge().TsInput(0).Running());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(board_->Bridge().TsInput(0).Running());
}

class Bridge550xVbiCaptureTest : public Bridge550xCaptureTest {
protected:
    void BeforeStart() override {
        Bridge550xCaptureTest::BeforeStart();
        Card().pinPortIndex = kVbiPort;
        Card().pinPortType = PORT_TYPE_VBI;
        const ULONG format[PORT_FORMAT_WORDS] = {8, kVbiPitch, kVbiLines, kVbiPitch, kVbiFirstLine, 0, 0, PORT_TYPE_VBI, 0};
        std::memcpy(Card().portFormat, format, sizeof format);
    }
};

TEST_F(Bridge550xVbiCaptureTest, FramesCarryTheRawLinesOfTheVbiWindow) {
    static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(Card().device.sync);
    Application app(1);
    auto filter = OpenFilter(app);
    ASSERT_TRUE(filter);
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(app, *filter, &pin));
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(8, kFrameSize));
    EXPECT_TRUE(board_->Bridge().Vbi(0).Running());

    for (ULONG i = 0; i < 12; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin->WaitCompleted(1000, &done)) << "frame " << i;
        ASSERT_EQ(STATUS_SUCCESS, done.status);
        ASSERT_GE(done.Header().DataUsed, kVbiLines * kVbiPitch);
        // The window starts one line after the format's first line.
        for (ULONG n = 0; n < kVbiLines; ++n) {
            for (ULONG b = 0; b < kVbiPitch; ++b) {
                ASSERT_EQ(sim::VbiEngine550x::Sample(kVbiFirstLine + 1 + n, b), done.data[n * kVbiPitch + b])
                    << "frame " << i << " line " << n << " byte " << b;
            }
        }
        if (i + 8 < 12) {
            ASSERT_EQ(STATUS_SUCCESS, pin->QueueBuffers(1, kFrameSize));
        }
    }
    EXPECT_EQ(0u, board_->Bridge().Vbi(0).Dma().Faults());
    ASSERT_EQ(STATUS_SUCCESS, pin->SetState(KSSTATE_STOP));
    EXPECT_FALSE(board_->Bridge().Vbi(0).Running());
}

} // namespace
} // namespace ocq::streaming_test
