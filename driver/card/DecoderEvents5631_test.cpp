// The variant-2 decoder block's events on a modelled 5631 card started
// through the Plug and Play manager: the chip object, the interrupt unit
// with its dispatcher and the audio decoder opened in the start-up order,
// the audio decoder's status events enabled for output path 2; a standard
// the model's sound decoder detects then reaches the audio decoder on the
// dispatcher thread through the bridge's interrupt, the driver's ISR and
// DPC; a device power cycle leaves the block's interrupt enables as they
// were.
#include "driver/card/tests/CardDriver.h"

#include <atomic>
#include <thread>

#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/variant2/AudioDecoder2.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/paths/InterruptDispatcher.h"
#include "platform/device/Clock.h"
#include "sim/board/Board5631.h"

namespace ocq::frame_test {
namespace {

constexpr unsigned kAudioSources[] = {71, 107, 83, 85};

struct Recorder {
    std::atomic<unsigned> calls{0};
    std::atomic<bool> onTestThread{false};
    std::thread::id testThread = std::this_thread::get_id();
    static void Callback(ULONG, PVOID context, ULONG, PVOID) {
        auto* self = static_cast<Recorder*>(context);
        if (std::this_thread::get_id() == self->testThread) self->onTestThread = true;
        ++self->calls;
    }
};

class DecoderEvents5631Test : public CardDriverTest {
protected:
    void TearDown() override {
        CardDriverTest::TearDown();
        board_.reset();
    }

    PathRecord* StartCard() {
        board_ = std::make_unique<sim::Board5631>();
        device_ = Plug(board_->Bridge().Function());
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device_));
        CDeviceObject* card = Card(device_);
        return card ? card->GetPath(0) : nullptr;
    }

    bool SourceEnabled(unsigned source) {
        return (board_->Bridge().Interrupts().Enables(source / 32) >> (source % 32)) & 1u;
    }

    std::unique_ptr<sim::Board5631> board_;
    platform::PnpDevice* device_ = nullptr;
};

TEST_F(DecoderEvents5631Test, TheAudioDecodersEventsReachItOnTheDispatcherThreadAndSurviveAPowerCycle) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    DecoderOpenParams* params = &path->decoder;
    ASSERT_NE(nullptr, params->DecoderChip);
    ASSERT_NE(nullptr, params->InterruptUnit);
    ASSERT_NE(nullptr, params->AudioDecoder);
    ASSERT_NE(nullptr, path->dispatcher);
    // Start opened them in its order and enabled output path 2's events.
    EXPECT_EQ(1u, DecoderChip_State(params->DecoderChip)->Open);
    EXPECT_EQ(1u, static_cast<InterruptUnit2Context*>(params->InterruptUnit->Context)->Open);
    EXPECT_TRUE(path->dispatcher->IsThreadRunning());
    AudioDecoder2Context* audio = AudioDecoder2_Context(params->AudioDecoder);
    ASSERT_NE(nullptr, audio);
    EXPECT_EQ(1u, audio->Open);
    EXPECT_EQ((ULONG)AUDIO2_EVENTS_PATH2, audio->ActiveEventKind);
    for (unsigned source : kAudioSources) EXPECT_TRUE(SourceEnabled(source)) << source;
    sim::AudioBlock5631& block = board_->Bridge().Audio();
    const uint32_t enables = block.Reg(sim::AudioBlock5631::kInterruptEnable).Value();
    EXPECT_EQ((1u << 0) | (1u << 16) | (1u << 18), enables);

    // The tuner sound in language A; then a standard found by the model.
    AudioDecoderOps* table = params->AudioDecoder;
    ASSERT_EQ(RES_OK, table->SetInput(table, 0));
    ASSERT_EQ(RES_OK, table->SetTvAudioMode(table, TV_AUDIO_LANGUAGE_A));
    Recorder recorder;
    PVOID handle = nullptr;
    ASSERT_EQ(RES_OK, InterruptUnit_Subscribe(params->InterruptUnit, &handle, DECODER2_EVENT_AUDIO_STANDARD,
                                              Recorder::Callback, &recorder));
    constexpr uint32_t kRoute = 0x090, kRouteCompanion = 0xE0;
    block.Reg(kRoute).Set(block.Reg(kRoute).Value() & ~kRouteCompanion);
    block.SetSound(sim::TvSound{0x0A, 3});
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return recorder.calls > 0; }, 200));
    EXPECT_FALSE(recorder.onTestThread) << "called on the dispatcher thread";
    // The audio decoder's own callback applied language A again (route 6).
    ASSERT_TRUE(platform::PlatformWaitFor(
        [&] { return (block.Reg(kRoute).Value() & kRouteCompanion) == (6u << 5); }, 200));
    EXPECT_EQ(0u, block.Reg(sim::AudioBlock5631::kInterruptStatus).Value()) << "acknowledged";
    EXPECT_EQ(RES_OK, InterruptUnit_Unsubscribe(params->InterruptUnit, handle));

    // D3 and back: the block's enables come back with the audio decoder.
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD3));
    EXPECT_EQ(0u, block.Reg(sim::AudioBlock5631::kInterruptEnable).Value());
    ASSERT_EQ(STATUS_SUCCESS, pnp_.SetDevicePower(device_, PowerDeviceD0));
    EXPECT_EQ(enables, block.Reg(sim::AudioBlock5631::kInterruptEnable).Value());
    for (unsigned source : kAudioSources) EXPECT_TRUE(SourceEnabled(source)) << source;

    // And a standard found after the power cycle still arrives.
    block.Reg(kRoute).Set(block.Reg(kRoute).Value() & ~kRouteCompanion);
    block.SetSound(sim::TvSound{0x0B, 0});
    ASSERT_TRUE(platform::PlatformWaitFor(
        [&] { return (block.Reg(kRoute).Value() & kRouteCompanion) == (6u << 5); }, 200));
}

} // namespace
} // namespace ocq::frame_test
