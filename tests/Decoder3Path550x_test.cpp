// The variant-3 decoder path of a 550x card end to end: the driver loaded
// through the Plug and Play manager on the "550x-v3" board profile, whose
// Start opens the path's decoder chip, interrupt unit (with the path's
// interrupt dispatcher), video and audio decoders. The chip model's field
// and lock events travel its interrupt line, the bridge's GPIO vector, the
// dispatcher thread and the unit's Dispatch(0) to their subscribers; the
// video decoder adapter reads standard and lock from the signal on the
// composite input.
#include "driver/components/decoders/AudioDecoder3.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/VideoDecoder3.h"
#include "driver/card/DeviceObject.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/tests/FrameTestSupport.h"
#include "platform/device/Clock.h"
#include "platform/device/PnpManager.h"
#include "sim/board/Board550x.h"
#include "sim/decoder/DecoderInterruptBlock3.h"
#include "sim/decoder/DecoderVideoBlock3.h"
#include "sim/pci/PlatformPciFunction.h"
#include "tests/StartedCard.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ocq {
namespace {

constexpr unsigned kCvbs1 = 1;

struct Counter {
    std::atomic<int> calls{0};
    static void OnEvent(ULONG, PVOID context, ULONG, PVOID) { ++static_cast<Counter*>(context)->calls; }
};

class Decoder3Path550xTest : public card_test::StartedCardTest {
protected:
    void SetUp() override {
        StartedCardTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartWindows7Card(function_, &path_));
    }
    void TearDown() override {
        for (PVOID handle : handles_) InterruptUnit_Unsubscribe(path_->decoder.InterruptUnit, handle);
        StartedCardTest::TearDown();
    }
    void Subscribe(ULONG eventId, Counter* counter) {
        PVOID handle = nullptr;
        ASSERT_EQ(RES_OK, InterruptUnit_Subscribe(path_->decoder.InterruptUnit, &handle, eventId, Counter::OnEvent,
                                                  counter));
        handles_.push_back(handle);
    }
    static sim::DecoderSignal FiftyFieldSignal() {
        sim::DecoderSignal signal;
        signal.present = true;
        signal.colour = true;
        signal.lockBits = 0x01;
        signal.standard = 1;
        signal.lockValue = 7;
        return signal;
    }

    sim::Board550x board_{sim::Bridge550x::DefaultIds(), 3};
    sim::PlatformPciFunction function_{board_.Bridge().Function(), 3, 0, 0};
    PathRecord* path_ = nullptr;
    std::vector<PVOID> handles_;
};

TEST_F(Decoder3Path550xTest, StartOpensTheVariantThreePathInItsOrder) {
    DecoderOpenParams& decoder = path_->decoder;
    ASSERT_NE(nullptr, decoder.DecoderChip);
    ASSERT_NE(nullptr, decoder.InterruptUnit);
    ASSERT_NE(nullptr, VideoDecoder3_State(decoder.VideoDecoder));
    ASSERT_NE(nullptr, AudioDecoder3_State(decoder.AudioDecoder));
    EXPECT_EQ(1u, VideoDecoder3_State(decoder.VideoDecoder)->Open);
    EXPECT_EQ(1u, AudioDecoder3_State(decoder.AudioDecoder)->Open);
    ASSERT_NE(nullptr, path_->videoAdapter);
    ASSERT_NE(nullptr, path_->audioAdapter);
    // The crossbar's initial connector: the tuner on both sides.
    ULONG input = 99;
    ASSERT_EQ(RES_OK, path_->videoAdapter->GetInput(&input));
    EXPECT_EQ(0u, input);
    EXPECT_EQ(0, board_.Decoder().Inputs3()->SelectedInput());
    // The audio decoder's lock event is enabled: event 2's source is on.
    EXPECT_EQ(0x01, board_.Decoder().Interrupts3()->Value(sim::DecoderInterruptBlock3::kSourceEnable) & 0x01);
}

TEST_F(Decoder3Path550xTest, FieldsAndLockEventsReachTheirSubscribers) {
    Counter fields, locks;
    Subscribe(DECODER3_EVENT_FIELD, &fields);
    Subscribe(DECODER3_EVENT_LOCK, &locks);
    ASSERT_EQ(RES_OK, path_->videoAdapter->SetInput(kCvbs1));
    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, FiftyFieldSignal());

    platform::PlatformSleepMs(200); // the field sequence under way
    const int before = fields.calls.load();
    platform::PlatformSleepMs(1000);
    const int perSecond = fields.calls.load() - before;
    EXPECT_GE(perSecond, 49);
    EXPECT_LE(perSecond, 51);

    ULONG standard = 0, lock = 0;
    ASSERT_EQ(RES_OK, path_->videoAdapter->GetVideoStandard(&standard));
    EXPECT_EQ(3u, standard);
    ASSERT_EQ(RES_OK, path_->videoAdapter->GetLockStatus(&lock));
    EXPECT_EQ(5u, lock);

    const int lockEvents = locks.calls.load();
    sim::DecoderSignal lost = FiftyFieldSignal();
    lost.lockValue = 0;
    board_.Decoder().Inputs3()->SetInputSignal(kCvbs1, lost);
    EXPECT_TRUE(platform::PlatformWaitFor([&] { return locks.calls.load() > lockEvents; }, 100));
    ASSERT_EQ(RES_OK, path_->videoAdapter->GetLockStatus(&lock));
    EXPECT_EQ(0u, lock);
}

} // namespace
} // namespace ocq
