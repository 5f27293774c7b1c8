/*
 * Drives CAudioTimer against a fake decoder table and checks its polling period, mode choice,
 * capability mask and power handling. The table's callbacks read and record in the TvAudioDecoder
 * that g_decoder points to; the fixture sets that pointer before a test makes its timer and clears
 * it once the timer is deleted. Tests change what the broadcast offers, then look at the modes set
 * and the poll times. Poll times are compared for equality, so the tests rely on a platform clock
 * that moves in exact steps.
 */
#include "driver/paths/AudioTimer.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/frame/tests/TestOsServices.h"
#include "platform/device/Clock.h"

#include <mutex>
#include <vector>

namespace {
using namespace ocq;
using frame_test::RegistryBoundTest;
using platform::ClockNowNs;
using platform::PlatformSleepMs;
using platform::PlatformWaitFor;

constexpr uint64_t kMs = 1000000;

// The TV audio side of a decoder: the modes it can do, those the broadcast
// offers now, and the modes set on it (ticks call from the timer's DPC).
struct TvAudioDecoder {
    // Guards the fields that ticks and the test body share while polling runs. The tests write
    // supported, rangeKind and rangeResult without it, but only while no polling runs.
    std::mutex lock;
    ULONG supported = TV_AUDIO_ALL_MODES;
    ULONG rangeKind = CONTROL_RANGE_BIT_SET;
    RESULT rangeResult = RES_OK;
    ULONG offered = TV_AUDIO_MONO;
    // One entry per SetTvAudioMode call, in order and with repeats, so the size shows whether a
    // mode was set again.
    std::vector<ULONG> modesSet;
    std::vector<uint64_t> pollTimes;

    ULONG Offered() {
        std::lock_guard<std::mutex> guard(lock);
        return offered;
    }
    void Offer(ULONG modes) {
        std::lock_guard<std::mutex> guard(lock);
        offered = modes;
    }
    std::vector<ULONG> ModesSet() {
        std::lock_guard<std::mutex> guard(lock);
        return modesSet;
    }
    size_t Polls() {
        std::lock_guard<std::mutex> guard(lock);
        return pollTimes.size();
    }
};
// The table's lambdas capture nothing and ignore their first argument, so they find the decoder
// here.
TvAudioDecoder* g_decoder = nullptr;

AudioDecoderOps MakeTable() {
    AudioDecoderOps t = {};
    t.GetControlRange = [](AudioDecoderOps*, ULONG selector, ControlRange* range) -> RESULT {
        std::lock_guard<std::mutex> guard(g_decoder->lock);
        if (selector != AUDIO_CONTROL_TV_AUDIO_MODES) return RES_INVALID_ARG;
        // The range is filled in even when rangeResult is a failure, so a caller that ignored the
        // result would see usable bits.
        range->Kind = g_decoder->rangeKind;
        range->Values.Set.Bits = g_decoder->supported;
        return g_decoder->rangeResult;
    };
    t.GetStatus = [](AudioDecoderOps*, ULONG selector, ULONG* out) -> RESULT {
        std::lock_guard<std::mutex> guard(g_decoder->lock);
        if (selector != AUDIO_STATUS_TV_MODES) return RES_INVALID_ARG;
        // Only a query for the modes on offer counts as a poll.
        g_decoder->pollTimes.push_back(ClockNowNs());
        *out = g_decoder->offered;
        return RES_OK;
    };
    t.SetTvAudioMode = [](AudioDecoderOps*, ULONG mode) -> RESULT {
        std::lock_guard<std::mutex> guard(g_decoder->lock);
        g_decoder->modesSet.push_back(mode);
        return RES_OK;
    };
    return t;
}

class AudioTimerTest : public RegistryBoundTest {
protected:
    void SetUp() override {
        RegistryBoundTest::SetUp();
        g_decoder = &decoder;
    }
    void TearDown() override {
        // Polling stops and the timer goes before g_decoder is cleared, because a tick
        // dereferences that pointer.
        if (timer) {
            timer->SetPowerState(3);
            delete timer;
        }
        g_decoder = nullptr;
        RegistryBoundTest::TearDown();
    }
    // Meant for one call per test: TearDown deletes only the timer made last.
    CAudioTimer* Make() {
        timer = new CAudioTimer(&table, &services);
        return timer;
    }
    // One listener, polling started.
    void StartPolling() {
        // The listener is added before state 0 is set, since state 0 starts no polling without
        // one.
        ASSERT_NE(Make(), nullptr);
        ASSERT_EQ(timer->Status(), RES_OK);
        timer->AddListener();
        ASSERT_EQ(timer->SetPowerState(0), RES_OK);
        ASSERT_TRUE(timer->IsPolling());
    }
    TvAudioDecoder decoder;
    AudioDecoderOps table = MakeTable();
    CAudioTimer* timer = nullptr;
};

TEST_F(AudioTimerTest, PollingPeriodIsTheSettingClampedToItsRange) {
    // -1 leaves the setting absent, which gives the default of 5000. 100 is raised to 800, 60000
    // is lowered to 8000 and 2500 passes unchanged.
    const std::pair<long, ULONG> table[] = {{-1, 5000}, {100, 800}, {2500, 2500}, {60000, 8000}};
    for (auto [setting, period] : table) {
        platform::RegistryReset();
        platform::RegistryBindDevice(device.get(), frame_test::kDeviceKey,
                                     frame_test::kDriverKey);
        if (setting >= 0) SetParameter("AudioTimer", (ULONG)setting);
        // The local array hides the fixture's decoder table, hence this->table.
        CAudioTimer probe(&this->table, &services);
        EXPECT_EQ(probe.Status(), RES_OK);
        EXPECT_EQ(probe.PollingPeriodMs(), period) << "setting " << setting;
    }
}

TEST_F(AudioTimerTest, ASettingOfOneHundredPollsEvery800Ms) {
    SetParameter("AudioTimer", 100);
    StartPolling();
    uint64_t start = ClockNowNs();
    ASSERT_TRUE(PlatformWaitFor([&] { return decoder.Polls() >= 3; }, 5000));
    std::lock_guard<std::mutex> guard(decoder.lock);
    // The first poll comes one full period after the start, not at once: polls fall at 800, 1600
    // and 2400 ms.
    EXPECT_EQ(decoder.pollTimes[0] - start, 800 * kMs);
    EXPECT_EQ(decoder.pollTimes[1] - decoder.pollTimes[0], 800 * kMs);
    EXPECT_EQ(decoder.pollTimes[2] - decoder.pollTimes[1], 800 * kMs);
}

TEST_F(AudioTimerTest, LanguageBIsChosenWhileOfferedAndStereoWhenItGoes) {
    SetParameter("AudioTimer", 800);
    StartPolling();
    // Offered before SetMode, because SetMode runs a tick at once; the mode is therefore checked
    // below without a wait. Of the two modes selected and offered, only language B is set.
    decoder.Offer(TV_AUDIO_STEREO | TV_AUDIO_LANGUAGE_B);
    EXPECT_EQ(timer->SetMode(TV_AUDIO_STEREO | TV_AUDIO_LANGUAGE_B), RES_OK);
    EXPECT_EQ(decoder.ModesSet(), (std::vector<ULONG>{TV_AUDIO_LANGUAGE_B}));

    decoder.Offer(TV_AUDIO_STEREO);
    // 2000 ms leaves room for two ticks of 800 ms; the first one after the change has to set
    // stereo.
    ASSERT_TRUE(PlatformWaitFor([&] { return decoder.ModesSet().size() == 2; }, 2000));
    EXPECT_EQ(decoder.ModesSet().back(), (ULONG)TV_AUDIO_STEREO);
    // Unchanged broadcast: the mode is not set again.
    PlatformSleepMs(2000);
    EXPECT_EQ(decoder.ModesSet().size(), 2u);
}

// The mode is set again after polling stopped and started: the decoder may
// have lost it meanwhile (powered down with its chip).
TEST_F(AudioTimerTest, APowerCycleSetsTheChosenModeAgain) {
    SetParameter("AudioTimer", 800);
    StartPolling();
    decoder.Offer(TV_AUDIO_STEREO);
    EXPECT_EQ(timer->SetMode(TV_AUDIO_STEREO), RES_OK);
    EXPECT_EQ(decoder.ModesSet(), (std::vector<ULONG>{TV_AUDIO_STEREO}));
    // The listener stays counted through the power-down, so state 0 alone starts polling again.
    EXPECT_EQ(timer->SetPowerState(3), RES_OK);
    EXPECT_EQ(timer->SetPowerState(0), RES_OK);
    ASSERT_TRUE(PlatformWaitFor([&] { return decoder.ModesSet().size() == 2; }, 2000));
    EXPECT_EQ(decoder.ModesSet().back(), (ULONG)TV_AUDIO_STEREO);
    PlatformSleepMs(2000);
    EXPECT_EQ(decoder.ModesSet().size(), 2u);
}

TEST_F(AudioTimerTest, ModesTheDecoderCannotDoAreRefused) {
    decoder.supported = TV_AUDIO_MONO | TV_AUDIO_STEREO;
    ASSERT_NE(Make(), nullptr);
    ULONG caps = 0;
    EXPECT_EQ(timer->GetCapabilities(&caps), RES_OK);
    // Stereo brings its preset bit 0x200 into the mask, while mono brings none.
    EXPECT_EQ(caps, (ULONG)(TV_AUDIO_MONO | TV_AUDIO_STEREO | TV_AUDIO_PRESET_STEREO));
    EXPECT_EQ(timer->SetMode(TV_AUDIO_LANGUAGE_A), RES_INVALID_ARG);
    // Stereo requested while the broadcast is mono: nothing of it available.
    decoder.Offer(TV_AUDIO_MONO);
    EXPECT_EQ(timer->SetMode(TV_AUDIO_STEREO), RES_INVALID_ARG);
    // A preset alone is accepted.
    EXPECT_EQ(timer->SetMode(TV_AUDIO_PRESET_STEREO), RES_OK);
}

TEST_F(AudioTimerTest, CapabilitiesOfAnotherKindAreAskedAgain) {
    // The decoder answers with success but with a range that is no bit set: the caller gets mono.
    decoder.rangeKind = CONTROL_RANGE_NUMERIC;
    ASSERT_NE(Make(), nullptr);
    ULONG caps = 0;
    EXPECT_EQ(timer->GetCapabilities(&caps), RES_OK);
    EXPECT_EQ(caps, (ULONG)TV_AUDIO_MONO);
    // The mono answer was not kept as the mask, so this second call asks the decoder again and
    // finds language C with its preset 0x4000.
    decoder.rangeKind = CONTROL_RANGE_BIT_SET;
    decoder.supported = TV_AUDIO_MONO | TV_AUDIO_LANGUAGE_C;
    EXPECT_EQ(timer->GetCapabilities(&caps), RES_OK);
    EXPECT_EQ(caps, (ULONG)(TV_AUDIO_MONO | TV_AUDIO_LANGUAGE_C | TV_AUDIO_PRESET_LANGUAGE_C));
}

TEST_F(AudioTimerTest, ADecoderThatCannotTellItsModesDisablesTheTimer) {
    // GetCapabilities still succeeds with mono, but the decoder's failure code becomes the timer's
    // own status.
    decoder.rangeResult = RES_NOT_OPEN;
    StartPolling();
    ULONG caps = 0;
    EXPECT_EQ(timer->GetCapabilities(&caps), RES_OK);
    EXPECT_EQ(caps, (ULONG)TV_AUDIO_MONO);
    EXPECT_EQ(timer->Status(), RES_NOT_OPEN);
    // Longer than two default periods of 5000 ms, so a timer still at work would have ticked.
    PlatformSleepMs(12000);
    EXPECT_TRUE(decoder.ModesSet().empty());
}

TEST_F(AudioTimerTest, PollingNeedsAListenerAndStopsOnPowerDown) {
    ASSERT_NE(Make(), nullptr);
    EXPECT_EQ(timer->SetPowerState(0), RES_OK);
    EXPECT_FALSE(timer->IsPolling());
    timer->AddListener();
    // A timer that cannot be created fails the call, yet the next call with state 0 can start
    // polling.
    services.failTimer = true;
    EXPECT_EQ(timer->SetPowerState(0), RES_OUT_OF_AREA);
    services.failTimer = false;
    EXPECT_EQ(timer->SetPowerState(0), RES_OK);
    EXPECT_TRUE(timer->IsPolling());
    EXPECT_EQ(timer->SetPowerState(3), RES_OK);
    EXPECT_FALSE(timer->IsPolling());
    size_t polls = decoder.Polls();
    PlatformSleepMs(12000);
    EXPECT_EQ(decoder.Polls(), polls);
    EXPECT_EQ(timer->SetPowerState(4), RES_INVALID_ARG);
}

TEST_F(AudioTimerTest, MissingPartsLeaveItUnbuilt) {
    CAudioTimer noTable(nullptr, &services);
    EXPECT_EQ(noTable.Status(), RES_NOT_INITIALIZED);
    // Set only after noTable is built, so that noTable's status comes from the missing table
    // alone.
    services.failDelay = true;
    CAudioTimer noDelay(&table, &services);
    EXPECT_EQ(noDelay.Status(), RES_NOT_INITIALIZED);
    ULONG caps = 0;
    EXPECT_EQ(noTable.GetCapabilities(&caps), RES_NOT_INITIALIZED);
}

} // namespace
