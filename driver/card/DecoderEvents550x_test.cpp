// The variant-1 decoder's events on a modelled 550x card started through the
// Plug and Play manager: the chip object and its interrupt unit opened in
// the start-up order, the path's interrupt dispatcher started on the chip's
// GPIO vector; the chip's interrupt line then carries each change of the
// signal's field rate and every lock change to the subscribers, through the bridge's
// interrupt, the driver's ISR and DPC, the dispatcher thread and the unit's
// dispatch over I2C.
#include "driver/card/tests/CardDriver.h"

#include <atomic>

#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/paths/InterruptDispatcher.h"
#include "platform/device/Clock.h"
#include "sim/board/Board550x.h"

namespace ocq::frame_test {
namespace {

struct Counter {
    std::atomic<unsigned> calls[DECODER1_EVENT_LOCK_TIMER + 1] = {};
    static void Callback(ULONG id, PVOID context, ULONG, PVOID) {
        if (id <= DECODER1_EVENT_LOCK_TIMER) ++static_cast<Counter*>(context)->calls[id];
    }
};

class DecoderEvents550xTest : public CardDriverTest {
protected:
    void TearDown() override {
        if (board_) board_->Decoder().SetSignal({});
        CardDriverTest::TearDown();
        board_.reset();
    }

    // Starts the card and opens the decoder path's chip and interrupt unit
    // as the card's start does (those it has not opened already).
    PathRecord* StartCard() {
        board_ = std::make_unique<sim::Board550x>();
        platform::PnpDevice* device = Plug(board_->Bridge().Function());
        EXPECT_EQ(STATUS_SUCCESS, pnp_.StartDevice(device));
        CDeviceObject* card = Card(device);
        if (!card) return nullptr;
        PathRecord* path = card->GetPath(0);
        if (!path || !path->decoder.DecoderChip || !path->decoder.InterruptUnit || !path->dispatcher)
            return nullptr;
        DecoderChipOps* chip = path->decoder.DecoderChip;
        if (!DecoderChip_State(chip)->Open) {
            EXPECT_EQ(RES_OK, chip->Open(chip, &path->decoder));
        }
        InterruptUnitOps* unit = path->decoder.InterruptUnit;
        ULONG state = 0;
        if (unit->GetPowerState(unit, &state) == RES_NOT_INITIALIZED) {
            EXPECT_EQ(RES_OK, unit->Open(unit, &path->decoder));
        }
        EXPECT_EQ(RES_OK, path->dispatcher->Start(unit));
        return path;
    }

    std::unique_ptr<sim::Board550x> board_;
};

// Event 1 comes once when a signal appears and once when its field rate
// changes, never for the fields of a steady signal.
TEST_F(DecoderEvents550xTest, TheFieldRateSubscriberHearsEachRateChangeButNotTheFields) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    InterruptUnitOps* unit = path->decoder.InterruptUnit;
    Counter counter;
    PVOID handle = nullptr;
    ASSERT_EQ(RES_OK, unit->Subscribe(unit, &handle, DECODER1_EVENT_FIELD_RATE, Counter::Callback, &counter));
    auto& calls = counter.calls[DECODER1_EVENT_FIELD_RATE];

    sim::DecoderSignal signal;
    signal.present = true;
    signal.sixtyFields = true;
    board_->Decoder().SetSignal(signal);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return calls == 1; }, 100));
    platform::PlatformSleepMs(1000);
    EXPECT_EQ(1u, calls) << "sixty fields of a steady signal";
    EXPECT_FALSE(board_->Decoder().InterruptLine());

    signal.sixtyFields = false;
    board_->Decoder().SetSignal(signal);
    ASSERT_TRUE(platform::PlatformWaitFor([&] { return calls == 2; }, 100));
    platform::PlatformSleepMs(500);
    EXPECT_EQ(2u, calls);

    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, handle));
    signal.present = false;
    board_->Decoder().SetSignal(signal);
}

TEST_F(DecoderEvents550xTest, ALockChangeReachesTheLockAndLevelSubscribers) {
    PathRecord* path = StartCard();
    ASSERT_NE(nullptr, path);
    InterruptUnitOps* unit = path->decoder.InterruptUnit;
    Counter counter;
    PVOID lock = nullptr, level = nullptr;
    ASSERT_EQ(RES_OK, unit->Subscribe(unit, &lock, DECODER1_EVENT_LOCK, Counter::Callback, &counter));
    ASSERT_EQ(RES_OK, unit->Subscribe(unit, &level, DECODER1_EVENT_LEVEL, Counter::Callback, &counter));

    sim::DecoderSignal signal;
    signal.present = true;
    board_->Decoder().SetSignal(signal);
    ASSERT_TRUE(platform::PlatformWaitFor(
        [&] { return counter.calls[DECODER1_EVENT_LOCK] == 1 && counter.calls[DECODER1_EVENT_LEVEL] == 1; }, 100));
    signal.lockBits = 0x01;
    board_->Decoder().SetSignal(signal);
    ASSERT_TRUE(platform::PlatformWaitFor(
        [&] { return counter.calls[DECODER1_EVENT_LOCK] == 2 && counter.calls[DECODER1_EVENT_LEVEL] == 2; }, 100));
    // Fields alone change no lock.
    platform::PlatformSleepMs(100);
    EXPECT_EQ(2u, counter.calls[DECODER1_EVENT_LOCK]);
    EXPECT_FALSE(board_->Decoder().InterruptLine());

    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, lock));
    EXPECT_EQ(RES_OK, unit->Unsubscribe(unit, level));
}

} // namespace
} // namespace ocq::frame_test
