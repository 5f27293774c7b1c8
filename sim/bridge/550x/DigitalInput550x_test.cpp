// A digital input in front of the 550x video and audio inputs: the field
// period and picture size, and the sample rate, come from the chip in front;
// without a signal nothing is captured.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>
#include <mutex>

#include "platform/device/Clock.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"
#include "sim/bridge/550x/AudioInputBlock550x.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/PageTableUnits550x_testing.h"
#include "sim/bridge/550x/VideoEngine550x.h"
#include "sim/source/ColourBarPattern.h"

namespace ocq::sim {
namespace {

// One object stands for both sides of the chip in front. The test thread changes it while the
// clock's event thread may be reading, hence the mutex. An empty optional means that this kind of
// signal is absent.
struct FakeInput : VideoSignal, AudioSignal {
    std::optional<VideoFieldTiming> FieldTiming() const override {
        std::lock_guard lock(mutex);
        return video;
    }
    std::optional<uint32_t> SampleRate() const override {
        std::lock_guard lock(mutex);
        return audio;
    }
    bool CarriesPicture() const override {
        std::lock_guard lock(mutex);
        return picture;
    }
    // The three values change under one lock, but each getter locks separately. The default keeps
    // a picture on, so a caller that changes only the timing still gets the bars.
    void Set(std::optional<VideoFieldTiming> v, std::optional<uint32_t> a, bool carriesPicture = true) {
        std::lock_guard lock(mutex);
        video = v;
        audio = a;
        picture = carriesPicture;
    }
    mutable std::mutex mutex;
    std::optional<VideoFieldTiming> video;
    std::optional<uint32_t> audio;
    bool picture = true;
};

struct DigitalInput550xTest : ::testing::Test {
    // The video input's port 3 and the audio input's port 11.
    DigitalInput550xTest() { StartPageTableUnits550x(tables, {3, 11}); }

    // The blocks and engines under test are locals of each test body, so they are gone before
    // these members, which they refer to, are destroyed.
    BufferAddressBlock550x sets;
    PageTableBlock550x tables;
    FakeInput input;
    // Atomic because the raise callback can run on another thread than the one that checks the
    // count.
    std::atomic<unsigned> raised{0};
};

TEST_F(DigitalInput550xTest, TheVideoPathCapturesAtTheSignalsPaceAndSize) {
    VideoInputBlock550x block(1);
    VideoEngine550x engine(block, 1, [this](unsigned) { ++raised; }, sets, tables);
    engine.SetSignal(&input);
    input.Set(VideoFieldTiming{20'000'000, 4, 2, false}, std::nullopt);
    block.Write(0x304, AccessWidth::Dword, 8u << 16 | 4); // 8 x 4 programmed
    // The address bits from 21 up name the page-table unit, so 3 << 21 goes through unit 3, which
    // the fixture has started.
    block.Write(0x340, AccessWidth::Dword, 3u << 21);
    block.Write(0x344, AccessWidth::Dword, 0x2000);
    block.Write(0x000, AccessWidth::Dword, 0xD0020000);
    platform::PlatformSleepMs(20);
    // The extra microsecond takes the check past the field's end at exactly 20 ms.
    platform::PlatformSleepNs(1000);
    EXPECT_EQ(raised.load(), 1u);
    EXPECT_EQ(engine.Dma().Faults(), 2u) << "the signal's two lines of four pixels, unmapped";
    input.Set(std::nullopt, std::nullopt);
    // Five fields of 20 ms would fit into this time if the engine kept its old pace.
    platform::PlatformSleepMs(100);
    EXPECT_EQ(raised.load(), 1u) << "no signal, no field";
    input.Set(VideoFieldTiming{10'000'000, 4, 2, false}, std::nullopt);
    platform::PlatformSleepMs(40);
    // Only a lower bound: two more fields are enough, though 40 ms has room for four at the new
    // period.
    EXPECT_GE(raised.load(), 3u);
    engine.SetSignal(nullptr);
}

// The engine makes its line once and keeps it from field to field; what the
// signal sends decides it: the bars at the signal's width, black when its
// fields carry no picture, the bars again at a new width.
TEST_F(DigitalInput550xTest, TheWrittenLineFollowsTheSignalsPictureAndWidth) {
    // One page of table entries, every entry on one data page, for each of
    // the port's eight hardware buffers.
    std::vector<uint8_t> host(3 * PAGE_SIZE);
    // Rounds up to a page boundary. That can cost up to one page less a byte, so three pages are
    // allocated to be sure of two whole ones: the table, then the data page.
    uint8_t* pages = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(host.data()) + PAGE_SIZE - 1) &
                                                ~uintptr_t(PAGE_SIZE - 1));
    const uint64_t frame = platform::phys::MapContiguous(platform::phys::Region::Below4G, pages, 2);
    ASSERT_NE(0u, frame);
    uint8_t* data = pages + PAGE_SIZE;
    // 512 entries of 8 bytes fill the 4 KB table page. Each holds the data page's address, low
    // word first.
    for (unsigned e = 0; e < 512; ++e) {
        const uint64_t page = (frame + 1) << PAGE_SHIFT;
        const uint32_t words[2] = {static_cast<uint32_t>(page), static_cast<uint32_t>(page >> 32)};
        std::memcpy(pages + 8 * e, words, sizeof words);
    }
    // Writing the low half is enough because the pages were mapped below 4 GB.
    for (unsigned k = 0; k < PageTableBlock550x::kTables; ++k)
        tables.Write(PageTableBlock550x::TableLowOffset(3, k), AccessWidth::Dword,
                     static_cast<uint32_t>(frame << PAGE_SHIFT));
    VideoInputBlock550x block(1);
    VideoEngine550x engine(block, 1, [this](unsigned) { ++raised; }, sets, tables);
    engine.SetSignal(&input);
    block.Write(0x304, AccessWidth::Dword, 8u << 16 | 2); // 8 x 2 programmed, lines 0x100 apart
    block.Write(0x340, AccessWidth::Dword, 3u << 21);
    block.Write(0x354, AccessWidth::Dword, 3u << 21);
    // With this pitch both lines land on the single data page, at 0 and 0x100.
    block.Write(0x344, AccessWidth::Dword, 0x100);
    struct Step {
        const char* what;
        uint32_t width;
        bool picture;
    };
    // The second step changes only the picture and keeps the width, so a line kept from the first
    // step would show.
    const Step steps[] = {{"bars, 6 pixels", 6, true}, {"no picture", 6, false}, {"bars, 4 pixels", 4, true}};
    unsigned fields = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Refilled for each step, so that bytes left by an earlier, wider line cannot pass for new
        // ones.
        std::memset(data, 0xEE, PAGE_SIZE);
        input.Set(VideoFieldTiming{10'000'000, step.width, 2, false}, std::nullopt, step.picture);
        // Started once, after the first signal is set. The later steps change the signal under a
        // running engine, which must then remake its line.
        if (fields == 0) block.Write(0x000, AccessWidth::Dword, 0xD0020000);
        platform::PlatformSleepMs(10);
        platform::PlatformSleepNs(1000);
        // Each step waits for exactly one 10 ms field. A missed or additional one ends the test,
        // as the bytes would no longer belong to this step.
        ASSERT_EQ(++fields, raised.load());
        const size_t bytes = step.width * VideoEngine550x::kBytesPerPixel;
        for (uint32_t line = 0; line < 2; ++line) {
            const uint8_t* written = data + 0x100 * line;
            for (size_t i = 0; i < bytes; ++i) {
                uint8_t want = step.picture ? ColourBarPattern::BarByte(i, bytes)
                                            : (i & 1 ? VideoEngine550x::kBlackChroma : VideoEngine550x::kBlackLuma);
                if (step.picture && i >= 4 && i < 8) want = static_cast<uint8_t>(line >> (8 * (i - 4)));
                if (step.picture && i < 4) continue; // the capture counter
                EXPECT_EQ(want, written[i]) << "line " << line << " byte " << i;
            }
            EXPECT_EQ(0xEE, written[bytes]) << "nothing past the line";
        }
    }
    // The capture is stopped before the pages are unmapped, since a further field would still be
    // aimed at them.
    block.Write(0x000, AccessWidth::Dword, 0);
    engine.SetSignal(nullptr);
    platform::phys::Unmap(frame, 2);
}

TEST_F(DigitalInput550xTest, TheAudioInputFillsBuffersAtTheSignalsRate) {
    AudioInputBlock550x block(1, [this](unsigned) { ++raised; }, sets, tables);
    block.SetSignal(&input);
    input.Set(std::nullopt, 32'000);
    block.Write(0x1C, AccessWidth::Dword, 320); // 10 ms at 32 kHz
    block.Write(0x04, AccessWidth::Dword, AudioInputBlock550x::kRunBit);
    platform::PlatformSleepMs(10);
    platform::PlatformSleepNs(1000);
    // No table names any memory in this test, so completed buffers are counted rather than their
    // contents checked.
    EXPECT_EQ(block.Dma().Completed(), 1u);
    input.Set(std::nullopt, std::nullopt);
    // Time enough for five more buffers at the former rate.
    platform::PlatformSleepMs(50);
    EXPECT_EQ(block.Dma().Completed(), 1u) << "without audio no buffer is filled";
    // Stopped before the signal is taken away: with a null signal the block would go on at
    // kSampleRate.
    block.Write(0x04, AccessWidth::Dword, 0);
    block.SetSignal(nullptr);
}

} // namespace
} // namespace ocq::sim
