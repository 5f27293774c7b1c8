// The custom-format stream pin on the streaming test card: a filter of one
// custom pin on path 0, whose PinInterruptConfig names a vector of the
// card's fake controller; the test raises that vector and the pin reads two
// words of a fake audio decoder per interrupt.
#include "driver/streaming/CustomStreamPin.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathConfigRecords.h"
#include "driver/streaming/GenericFilter.h"
#include "driver/streaming/tests/StreamingCard.h"
#include "platform/device/Clock.h"

#include <atomic>
#include <cstring>

namespace ocq::streaming_test {
namespace {

using platform::ksclient::Application;
using platform::ksclient::KsFilter;
using platform::ksclient::KsPin;

constexpr ULONG kVector = 50;

// The audio decoder's two words: a running count and its complement.
struct WordSource {
    AudioDecoderOps ops{};
    std::atomic<ULONG> reads{0};
    std::vector<std::pair<ULONG, ULONG>> events; // EnableEvents calls (kind, on)

    WordSource() {
        ops.State = this;
        ops.ReadEvent = [](AudioDecoderOps* t, ULONG* a, ULONG* b) -> RESULT {
            const ULONG n = static_cast<WordSource*>(t->State)->reads.fetch_add(1);
            *a = n;
            *b = ~n;
            return RES_OK;
        };
        ops.EnableEvents = [](AudioDecoderOps* t, ULONG kind, ULONG on) -> RESULT {
            static_cast<WordSource*>(t->State)->events.push_back({kind, on});
            return RES_OK;
        };
    }
};

NTSTATUS TestFilterCreate(PKSFILTER filter, PIRP irp) {
    return GenericFilterCreate(
        filter, irp, []() { return new CGenericFilterContext(); },
        [](CGenericFilterContext* context, PKSFILTER f) { return context->AcquirePath(1, f); });
}

const PKSDATARANGE kRanges[] = {&CustomStreamRange};
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&CustomStreamPinDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_CUSTOM_STREAM,
      &PINNAME_CUSTOM_STREAM, {0}},
     KSPIN_FLAG_GENERATE_MAPPINGS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1,
     0,
     nullptr,
     CustomStreamIntersect}};
const KSFILTER_DISPATCH kDispatch = {TestFilterCreate, GenericFilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_CAPTURE};
constexpr GUID kReference = {0x1D4A9E60, 0x2B7C, 0x4E11, {0x9A, 0x3D, 0x55, 0x0C, 0x00, 0x00, 0x00, 0x00}};
const KSFILTER_DESCRIPTOR kFilter = {&kDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &kReference, 1,
                                     sizeof(KSPIN_DESCRIPTOR_EX), kPins, 1, kCategories, 0,
                                     sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};

class CustomStreamPinTest : public StreamingCardTest {
protected:
    void BeforeStart() override {
        Card().plainFilters = {&kFilter};
        Card().bridge.offerController = true;
    }
    void SetUp() override {
        StreamingCardTest::SetUp();
        adapter_ = std::make_unique<CAudioDecoderAdapter>(&words_.ops);
        config_.status = RES_OK;
        config_.audioAdapter = adapter_.get();
        config_.subType = 2;
        config_.vector = kVector;
        config_.mode = 1;
        Card().Path()->pinInterrupt = &config_;
        Card().Path()->audioAdapter = adapter_.get();
    }
    void TearDown() override {
        pin_.reset();
        filter_.reset();
        StreamingCardTest::TearDown();
    }
    void AfterRemove() override { adapter_.reset(); }

    void CreatePin() { CreatePin(app_, &filter_, &pin_); }
    // An instance of the filter opened by the application, and its pin.
    void CreatePin(Application& app, std::unique_ptr<KsFilter>* filter, std::unique_ptr<KsPin>* pin) {
        auto links = platform::ksclient::ListInterfaces(KSCATEGORY_CAPTURE, pnpDevice_->PhysicalDeviceObject());
        for (const auto& link : links) {
            if (link.referenceString.find(u"1D4A9E60") != std::u16string::npos) {
                ASSERT_EQ(STATUS_SUCCESS, KsFilter::Open(app, link.symbolicLink, filter));
            }
        }
        ASSERT_NE(nullptr, *filter);
        auto* format = static_cast<KSDATAFORMAT*>(app.Allocate(sizeof(KSDATAFORMAT)));
        *format = CustomStreamRange;
        ASSERT_EQ(STATUS_SUCCESS, (*filter)->CreatePin(0, format, sizeof(KSDATAFORMAT), pin));
    }

    // One interrupt on the vector, delivered to the DPC before the next.
    void Interrupt() {
        const ULONG before = words_.reads.load();
        Card().controller.Pend(kVector);
        Card().line(true);
        for (int i = 0; i < 100 && words_.reads.load() == before; ++i) platform::PlatformSleepMs(1);
    }

    WordSource words_;
    std::unique_ptr<CAudioDecoderAdapter> adapter_;
    PinInterruptConfig config_{};
    Application app_{81};
    std::unique_ptr<KsFilter> filter_;
    std::unique_ptr<KsPin> pin_;
};

// Fifty pairs fill a buffer, one per interrupt; the first buffer after
// Acquire is marked discontinuous, the next one not.
TEST_F(CustomStreamPinTest, FiftyInterruptsFillA400ByteBuffer) {
    CreatePin();
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    EXPECT_EQ(1, Card().controller.registrations.load());
    EXPECT_EQ(1u, Card().controller.lastMode);
    ASSERT_EQ(1u, words_.events.size());
    EXPECT_EQ(std::make_pair(7ul, 1ul), std::make_pair((unsigned long)words_.events[0].first,
                                                       (unsigned long)words_.events[0].second));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(2, CUSTOM_STREAM_FRAME_BYTES));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 49; ++i) Interrupt();
        EXPECT_EQ(0u, pin_->CompletedCount()) << "49 pairs";
        Interrupt();
        KsPin::Completed done;
        ASSERT_TRUE(pin_->WaitCompleted(1000, &done));
        EXPECT_EQ(CUSTOM_STREAM_FRAME_BYTES, done.Header().DataUsed);
        EXPECT_TRUE(done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID);
        EXPECT_EQ(round == 0, (done.Header().OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0);
        ULONG pairs[100];
        std::memcpy(pairs, done.data, sizeof(pairs));
        for (ULONG i = 0; i < 50; ++i) {
            EXPECT_EQ(round * 50 + i, pairs[2 * i]) << i;
            EXPECT_EQ(~(round * 50 + i), pairs[2 * i + 1]) << i;
        }
    }
    EXPECT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
}

// A buffer of another size is refused and never filled; a pause out of RUN
// unregisters the handler, stops the decoder's events and gives the listed
// buffers back empty.
TEST_F(CustomStreamPinTest, AWrongSizeIsRefusedAndAPauseGivesBuffersBackEmpty) {
    CreatePin();
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(1, 512));
    for (int i = 0; i < 60; ++i) Interrupt();
    EXPECT_EQ(0u, pin_->CompletedCount());
    EXPECT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
    KsPin::Completed refused;
    ASSERT_TRUE(pin_->WaitCompleted(1000, &refused));
    EXPECT_EQ(0u, refused.Header().DataUsed);

    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, pin_->QueueBuffers(3, CUSTOM_STREAM_FRAME_BYTES));
    for (int i = 0; i < 10; ++i) Interrupt();
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));
    EXPECT_EQ(Card().controller.registrations.load(), Card().controller.unregistrations.load());
    EXPECT_EQ(0u, Card().controller.HandlerCount());
    EXPECT_EQ(std::make_pair(7ul, 0ul), std::make_pair((unsigned long)words_.events.back().first,
                                                       (unsigned long)words_.events.back().second));
    for (int i = 0; i < 3; ++i) {
        KsPin::Completed done;
        ASSERT_TRUE(pin_->WaitCompleted(1000, &done)) << i;
        EXPECT_EQ(0u, done.Header().DataUsed) << i;
    }
    const ULONG reads = words_.reads.load();
    Card().controller.Pend(kVector);
    Card().line(true);
    platform::PlatformSleepMs(10);
    EXPECT_EQ(reads, words_.reads.load()) << "no handler on the vector";
    EXPECT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
}

// A vector the controller refuses fails Run.
TEST_F(CustomStreamPinTest, AVectorTheControllerRefusesFailsRun) {
    config_.vector = 70;
    CreatePin();
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_PAUSE));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, pin_->SetState(KSSTATE_RUN));
    EXPECT_EQ(0, Card().controller.registrations.load());
    EXPECT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
}

// An application's custom-stream pins of one path in two instances of the
// filter each hold the path's custom-stream class: stopping the one that
// never ran leaves the class with the application while its other pin
// streams, so another application's pin stays refused until both stopped.
TEST_F(CustomStreamPinTest, StoppingOneOfAnApplicationsTwoPinsLeavesItTheClassOfTheOther) {
    CreatePin();
    std::unique_ptr<KsFilter> secondFilter, otherFilter;
    std::unique_ptr<KsPin> second, other;
    CreatePin(app_, &secondFilter, &second);
    Application otherApp{82};
    CreatePin(otherApp, &otherFilter, &other);
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_RUN));
    ASSERT_EQ(STATUS_SUCCESS, second->SetState(KSSTATE_ACQUIRE)) << "the same application";
    EXPECT_EQ(STATUS_UNSUCCESSFUL, other->SetState(KSSTATE_ACQUIRE));
    ASSERT_EQ(STATUS_SUCCESS, second->SetState(KSSTATE_STOP));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, other->SetState(KSSTATE_ACQUIRE)) << "the running pin still holds the class";
    ASSERT_EQ(STATUS_SUCCESS, pin_->SetState(KSSTATE_STOP));
    EXPECT_EQ(STATUS_SUCCESS, other->SetState(KSSTATE_ACQUIRE));
    EXPECT_EQ(STATUS_SUCCESS, other->SetState(KSSTATE_STOP));
    other.reset();
    otherFilter.reset();
    second.reset();
    secondFilter.reset();
}

} // namespace
} // namespace ocq::streaming_test
