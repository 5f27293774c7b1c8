// A digital input in front of the 550x video and audio inputs: the field
// period and picture size, and the sample rate, come from the chip in front;
// without a signal nothing is captured.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/AudioInputBlock550x.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/VideoEngine550x.h"

namespace ocq::sim {
namespace {

struct FakeInput : VideoSignal, AudioSignal {
    std::optional<VideoFieldTiming> FieldTiming() const override {
        std::lock_guard lock(mutex);
        return video;
    }
    std::optional<uint32_t> SampleRate() const override {
        std::lock_guard lock(mutex);
        return audio;
    }
    void Set(std::optional<VideoFieldTiming> v, std::optional<uint32_t> a) {
        std::lock_guard lock(mutex);
        video = v;
        audio = a;
    }
    mutable std::mutex mutex;
    std::optional<VideoFieldTiming> video;
    std::optional<uint32_t> audio;
};

struct DigitalInput550xTest : ::testing::Test {
    BufferAddressBlock550x sets;
    PageTableBlock550x tables;
    FakeInput input;
    std::atomic<unsigned> raised{0};
};

TEST_F(DigitalInput550xTest, TheVideoPathCapturesAtTheSignalsPaceAndSize) {
    VideoInputBlock550x block(1);
    VideoEngine550x engine(block, 1, [this](unsigned) { ++raised; }, sets, tables);
    engine.SetSignal(&input);
    input.Set(VideoFieldTiming{20'000'000, 4, 2, false}, std::nullopt);
    block.Write(0x304, AccessWidth::Dword, 8u << 16 | 4); // 8 x 4 programmed
    block.Write(0x340, AccessWidth::Dword, 3u << 21);
    block.Write(0x344, AccessWidth::Dword, 0x2000);
    block.Write(0x000, AccessWidth::Dword, 0xD0020000);
    platform::PlatformSleepMs(20);
    platform::PlatformSleepNs(1000);
    EXPECT_EQ(raised.load(), 1u);
    EXPECT_EQ(engine.Dma().Faults(), 2u) << "the signal's two lines of four pixels, unmapped";
    input.Set(std::nullopt, std::nullopt);
    platform::PlatformSleepMs(100);
    EXPECT_EQ(raised.load(), 1u) << "no signal, no field";
    input.Set(VideoFieldTiming{10'000'000, 4, 2, false}, std::nullopt);
    platform::PlatformSleepMs(40);
    EXPECT_GE(raised.load(), 3u);
    engine.SetSignal(nullptr);
}

TEST_F(DigitalInput550xTest, TheAudioInputFillsBuffersAtTheSignalsRate) {
    AudioInputBlock550x block(1, [this](unsigned) { ++raised; }, sets, tables);
    block.SetSignal(&input);
    input.Set(std::nullopt, 32'000);
    block.Write(0x1C, AccessWidth::Dword, 320); // 10 ms at 32 kHz
    block.Write(0x04, AccessWidth::Dword, AudioInputBlock550x::kRunBit);
    platform::PlatformSleepMs(10);
    platform::PlatformSleepNs(1000);
    EXPECT_EQ(block.Dma().Completed(), 1u);
    input.Set(std::nullopt, std::nullopt);
    platform::PlatformSleepMs(50);
    EXPECT_EQ(block.Dma().Completed(), 1u) << "without audio no buffer is filled";
    block.Write(0x04, AccessWidth::Dword, 0);
    block.SetSignal(nullptr);
}

} // namespace
} // namespace ocq::sim
