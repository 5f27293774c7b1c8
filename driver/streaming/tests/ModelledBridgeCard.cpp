/*
 * Puts a real bridge driver, running on a simulated PCI function, behind the streaming card and
 * lets tests run a capture pin and judge its pictures. AttachBridge builds a chain of DMA adapter,
 * OS services, bridge and interrupt controller; SetUp then ties the controller to the card's
 * interrupt, and TearDown and AfterRemove undo this from the user side down. RunPin gives a pin
 * its first buffers, CollectFrames keeps up that supply while it takes frames in order, and each
 * frame goes to a check such as the one ColourBarFrames makes.
 */
#include "driver/streaming/tests/ModelledBridgeCard.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/bridge/InterruptControllerBase.h"
#include "sim/source/ColourBarPattern.h"

namespace ocq::streaming_test {

namespace {

constexpr ULONG kQueued = 8;
// The device object the bridge's OS services stand for (never dereferenced).
const PDEVICE_OBJECT kModelPdo = reinterpret_cast<PDEVICE_OBJECT>(0x1000);

// The payload of the board's settings record of the type.
std::vector<uint8_t> SettingsRecord(const sim::BoardImageBuilder& layout, uint32_t type) {
    // A component that matches the mask but has no block of the kind does not end the search; the
    // first matching block wins.
    for (const sim::BoardComponent& c : layout.Components())
        if (c.typeMask & type)
            for (const sim::BoardSettingsBlock& b : c.blocks)
                if (b.kind == type) return b.payload;
    // An empty payload makes AttachBridge's size assertion fail before anything is applied.
    return {};
}

} // namespace

::testing::AssertionResult IsColourBarLine(const uint8_t* row, size_t bytes, uint32_t counter, uint32_t line) {
    std::vector<uint8_t> expected(bytes);
    sim::ColourBarPattern::MakeLine(counter, line, expected.data(), bytes);
    // Stops at the first difference and decodes the captured row's own counter and line, so a
    // misplaced line can be told from a damaged one.
    for (size_t i = 0; i < bytes; ++i) {
        if (row[i] != expected[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(row[i]) << ", not " << int(expected[i]) << " (the line of counter "
                   << counter << ", line " << line << "; it has counter " << sim::ColourBarPattern::CounterOf(row)
                   << ", line " << sim::ColourBarPattern::LineOf(row) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

void ModelledBridgeCardTest::SetUp() {
    StreamingCardTest::SetUp();
    // Must follow the base SetUp: AttachBridge, called from BeforeStart, sets controller_, which
    // stays null if attaching failed early.
    if (controller_) static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(Card().device.sync);
}

void ModelledBridgeCardTest::TearDown() {
    filter_.reset();
    app_.reset();
    if (controller_) static_cast<CInterruptControllerBase*>(controller_)->SetInterruptSync(nullptr);
    StreamingCardTest::TearDown();
}

void ModelledBridgeCardTest::AfterRemove() {
    // Detached first, so that a level change while the bridge is deleted cannot reach the card.
    // The bridge then goes before the OS services, adapter and BAR mapping it was built on; the
    // null checks allow for a half-finished attach.
    if (model_) model_->Interrupt().SetListener({});
    delete bridge_;
    bridge_ = nullptr;
    controller_ = nullptr;
    delete os_;
    os_ = nullptr;
    if (adapter_) adapter_->DmaOperations->PutDmaAdapter(adapter_);
    adapter_ = nullptr;
    bar0_.reset();
}

void ModelledBridgeCardTest::AttachBridge(sim::PciFunction& model, const PciIdentity& id, CPciConfigBus* config,
                                          const sim::BoardImageBuilder& layout, uint32_t settingsType,
                                          size_t settingsSize) {
    model_ = &model;
    bar0_ = std::make_unique<bridge_test::MappedBar0>(model);
    adapter_ = frame_test::GetCardDmaAdapter(kModelPdo);
    ASSERT_NE(nullptr, adapter_);
    os_ = new COsServices(kModelPdo, adapter_);
    ASSERT_NE(nullptr, os_);
    bridge_ = CreateBridgeDevice(&id, os_, bar0_->NewBus(), config, IrTransceiver_CreateForBridge);
    ASSERT_NE(nullptr, bridge_);
    ASSERT_EQ(RES_OK, bridge_->GetStatus());
    ASSERT_EQ(RES_OK, bridge_->GetInterruptController(&controller_));
    const std::vector<uint8_t> settings = SettingsRecord(layout, settingsType);
    // Also catches a missing record, which arrives here with size 0.
    ASSERT_EQ(settingsSize, settings.size());
    ASSERT_EQ(RES_OK, bridge_->ApplyBoardSettings(settings.data(), static_cast<ULONG>(settings.size())));
    model.Interrupt().SetListener([](bool level) { Card().line(level); });
    Card().realBridge = bridge_;
    Card().realController = controller_;
}

void ModelledBridgeCardTest::RunPin(ULONG pinId, std::unique_ptr<KsPin>* pin) {
    if (!filter_) {
        app_ = std::make_unique<platform::ksclient::Application>(1);
        filter_ = OpenFilter(*app_);
        ASSERT_TRUE(filter_);
    }
    ASSERT_EQ(STATUS_SUCCESS, CreatePin(*app_, *filter_, pin, pinId));
    ASSERT_EQ(STATUS_SUCCESS, (*pin)->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, (*pin)->QueueBuffers(kQueued, kFrameSize, Card().pins[pinId].headerSize));
}

void ModelledBridgeCardTest::CollectFrames(KsPin& pin, ULONG pinId, ULONG count, const FrameCheck& check) {
    for (ULONG i = 0; i < count; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin.WaitCompleted(1000, &done)) << "frame " << i;
        ASSERT_EQ(STATUS_SUCCESS, done.status) << "frame " << i;
        check(i, done);
        // A failed ASSERT inside check returns only from check, so the loop has to look for it.
        if (::testing::Test::HasFatalFailure()) return;
        // Buffers queued in total equal the frames wanted: for count 20, i = 0 to 11 adds 12 to
        // RunPin's 8. With count 8 or less nothing is added.
        if (i + kQueued < count) {
            ASSERT_EQ(STATUS_SUCCESS, pin.QueueBuffers(1, kFrameSize, Card().pins[pinId].headerSize));
        }
    }
}

ModelledBridgeCardTest::FrameCheck ModelledBridgeCardTest::ColourBarFrames(ULONG lines, ULONG stride) {
    // Held by pointer so that copies of the returned function share one running counter. It takes
    // the actual counter even after a mismatch: 5, 6, 8, 9 fails once, at 8.
    auto previous = std::make_shared<uint32_t>(0);
    return [lines, stride, previous](ULONG i, const KsPin::Completed& done) {
        ASSERT_EQ(kFrameSize, done.Header().DataUsed);
        const uint32_t counter = sim::ColourBarPattern::CounterOf(done.data);
        if (i > 0) {
            EXPECT_EQ(*previous + 1, counter) << "frame " << i;
        }
        *previous = counter;
        for (ULONG line = 0; line < lines; ++line)
            ASSERT_TRUE(IsColourBarLine(done.data + line * stride, stride, counter, line))
                << "frame " << i << " line " << line;
    };
}

bool ModelledBridgeCardTest::TakeFrame(KsPin& pin, ULONG pinId, KsPin::Completed* done) {
    // The count is tested first, so an idle pin returns false without waiting.
    if (pin.CompletedCount() == 0 || !pin.WaitCompleted(0, done)) return false;
    EXPECT_EQ(STATUS_SUCCESS, pin.QueueBuffers(1, kFrameSize, Card().pins[pinId].headerSize));
    return true;
}

} // namespace ocq::streaming_test
