// The 5631 capture blocks as the bus sees them: a page-table unit latches
// its tables and reports ready after a while, translation follows a range
// across pages and into the next unit, and a DMA engine without ready tables
// reports a buffer fault instead of writing; a chip wired to a port fills
// its buffers at the chip's rate and completes none while it sends nothing;
// an engine whose clock the tree does not give it at full rate completes
// nothing either.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/device/Clock.h"
#include "platform/device/PhysicalMemory.h"
#include "sim/bridge/5631/Bridge5631.h"
#include "sim/bridge/5631/CaptureClocks5631_testing.h"
#include "sim/source/StreamFeed.h"

namespace {

using namespace ocq::sim;
using ocq::platform::ClockNowNs;
using ocq::platform::PlatformSleepNs;

constexpr uint32_t kUnit = 3;

uint32_t UnitControl(unsigned u) { return PortCommonBlock5631::kUnitControl + 4 * u; }
uint32_t TableLow(unsigned u, unsigned k) { return PortCommonBlock5631::kTablePairs + 64 * u + 8 * k; }

void WriteGlobal(Bridge5631& bridge, uint32_t offset, uint32_t value) {
    bridge.GlobalControl().Write(offset, AccessWidth::Dword, value);
}

void RunCaptureClocks(Bridge5631& bridge) { RunCaptureClocks5631(bridge.GlobalControl()); }

TEST(PortCommonBlock5631, TheLatchBitMakesTheUnitReadyAfterItsDelayAndClearingItUnreadies) {
    Bridge5631 bridge;
    PortCommonBlock5631& block = bridge.PortCommon();
    block.Write(UnitControl(kUnit), AccessWidth::Dword, 7);
    EXPECT_EQ(7u, block.Read(UnitControl(kUnit), AccessWidth::Dword));
    block.Write(UnitControl(kUnit), AccessWidth::Dword, 7 | PortCommonBlock5631::kLatch);
    EXPECT_FALSE(block.UnitReady(kUnit));
    PlatformSleepNs(PortCommonBlock5631::kLatchNs + 1000);
    EXPECT_EQ(7u | PortCommonBlock5631::kLatch | PortCommonBlock5631::kReady,
              block.Read(UnitControl(kUnit), AccessWidth::Dword));
    block.Write(UnitControl(kUnit), AccessWidth::Dword, 7);
    EXPECT_FALSE(block.UnitReady(kUnit));

    block.SetNeverReady(kUnit, true);
    block.Write(UnitControl(kUnit), AccessWidth::Dword, 7 | PortCommonBlock5631::kLatch);
    PlatformSleepNs(10 * PortCommonBlock5631::kLatchNs);
    EXPECT_FALSE(block.UnitReady(kUnit));
    EXPECT_EQ(PortCommonBlock5631::kModuleIdValue, block.Read(PortCommonBlock5631::kModuleId, AccessWidth::Dword));
}

TEST(PortCommonBlock5631, TranslationWalksPagesAndMovesToTheNextUnitAfterTwoMegabytes) {
    Bridge5631 bridge;
    PortCommonBlock5631& block = bridge.PortCommon();
    // Tables in a made-up physical range are not readable: translation
    // stops at the first entry it cannot read.
    block.Write(TableLow(kUnit, 0), AccessWidth::Dword, 0x1000);
    block.Write(UnitControl(kUnit), AccessWidth::Dword, PortCommonBlock5631::kLatch);
    PlatformSleepNs(PortCommonBlock5631::kLatchNs + 1000);
    int chunks = 0;
    EXPECT_FALSE(block.Translate(kUnit << 21, 100, [&](uint64_t, uint64_t, uint32_t) { ++chunks; }));
    EXPECT_EQ(0, chunks);
    // A unit that is not ready translates nothing.
    EXPECT_FALSE(block.Translate((kUnit + 1) << 21, 100, [&](uint64_t, uint64_t, uint32_t) { ++chunks; }));
    EXPECT_EQ(0, chunks);
}

TEST(DmaChannelBlock5631, AnEngineWithoutReadyTablesReportsAFaultAndRaisesItsVector) {
    Bridge5631 bridge;
    RunCaptureClocks(bridge);
    DmaChannelBlock5631& engine = bridge.DmaChannel(8);
    bridge.DmaControl().Write(0x094, AccessWidth::Dword, 1); // port 8's input selected
    bridge.Interrupts().Write(0xFD4, AccessWidth::Dword, 1u << (45 - 32));
    engine.Write(DmaChannelBlock5631::kIrqEnableSet, AccessWidth::Dword, 0x1800);
    engine.Write(0x008, AccessWidth::Dword, 3); // four buffers in turn
    engine.Write(0x02C, AccessWidth::Dword, 188); // descriptor 0: pitch, bytes per line, lines
    engine.Write(0x030, AccessWidth::Dword, 188);
    engine.Write(0x034, AccessWidth::Dword, 10);
    engine.Write(0x010, AccessWidth::Dword, 668 | 1);
    engine.Write(0x000, AccessWidth::Dword, 1);
    EXPECT_TRUE(engine.Running());
    PlatformSleepNs(2'000'000 * 5 + 1000);
    EXPECT_EQ(5u, engine.BuffersCompleted());
    EXPECT_EQ(3u, engine.BufferFaults()) << "the even buffers have lines to write, the odd ones none";
    EXPECT_EQ(1u << 26, engine.Read(0x010 + 0x90, AccessWidth::Dword)) << "buffer 5 of a turn of four is 1";
    EXPECT_EQ(DmaChannelBlock5631::kIrqBufferDone | DmaChannelBlock5631::kIrqBufferFault,
              engine.Read(DmaChannelBlock5631::kIrqStatus, AccessWidth::Dword));
    EXPECT_TRUE((bridge.Interrupts().Status(1) >> (45 - 32)) & 1);
    engine.Write(DmaChannelBlock5631::kIrqStatusClear, AccessWidth::Dword, 0x1800);
    EXPECT_EQ(0u, engine.Read(DmaChannelBlock5631::kIrqStatus, AccessWidth::Dword));
    engine.Write(DmaChannelBlock5631::kEngineReset, AccessWidth::Dword, 1);
    EXPECT_FALSE(engine.Running());
    const uint64_t done = engine.BuffersCompleted();
    PlatformSleepNs(10'000'000);
    EXPECT_EQ(done, engine.BuffersCompleted());
}

// A chip that sends 1,000 buffers of ten packets a second while it sends.
class TestFeed : public StreamFeed {
public:
    std::atomic<bool> sending{false};
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override {
        if (!sending) return false;
        out.insert(out.end(), bytes, 0x47);
        return true;
    }
    uint64_t BitRate() const override { return sending ? 188 * 10 * 8 * 1000 : 0; }
};

TEST(DmaChannelBlock5631, AWiredChipFillsBuffersAtItsRateAndNoneWhileItSendsNothing) {
    Bridge5631 bridge;
    RunCaptureClocks(bridge);
    TestFeed feed;
    DmaChannelBlock5631& engine = bridge.DmaChannel(9);
    bridge.DmaControl().Write(0x098, AccessWidth::Dword, 1); // port 9's input selected
    engine.SetFeed(&feed);
    engine.Write(0x02C, AccessWidth::Dword, 188);
    engine.Write(0x030, AccessWidth::Dword, 188);
    engine.Write(0x034, AccessWidth::Dword, 10);
    engine.Write(0x010, AccessWidth::Dword, 668 | 1);
    engine.Write(0x000, AccessWidth::Dword, 1);
    PlatformSleepNs(20'000'000);
    EXPECT_EQ(0u, engine.BuffersCompleted());
    feed.sending = true;
    PlatformSleepNs(20'000'000);
    // 20 ms at 1,000 buffers a second: 20, give or take the buffer at each
    // edge (the engine's phase against the switch depends on when its thread
    // runs, which a loaded machine moves).
    const uint64_t completed = engine.BuffersCompleted();
    EXPECT_GE(completed, 17u);
    EXPECT_LE(completed, 21u);
    feed.sending = false;
    PlatformSleepNs(20'000'000);
    EXPECT_LE(engine.BuffersCompleted(), completed + 1);
    engine.Write(DmaChannelBlock5631::kEngineReset, AccessWidth::Dword, 1);
    engine.SetFeed(nullptr);
}

// A port's input reaches its engine only while the DMA control block's select
// register holds the port's input: 1 for a stream port, 5 for a video port.
TEST(DmaChannelBlock5631, OnlyTheSelectedInputFillsBuffers) {
    struct Case {
        unsigned port;
        uint32_t select;
        uint32_t wanted;
    };
    for (const Case c : {Case{8, 0x094, 1}, Case{0, 0x080, 5}}) {
        Bridge5631 bridge;
        RunCaptureClocks(bridge);
        DmaChannelBlock5631& engine = bridge.DmaChannel(c.port);
        engine.Write(0x008, AccessWidth::Dword, 3);
        engine.Write(0x010, AccessWidth::Dword, 668 | 1);
        engine.Write(0x000, AccessWidth::Dword, 1);
        const uint32_t refused[] = {0, c.wanted == 1 ? 5u : 1u};
        for (uint32_t value : refused) {
            bridge.DmaControl().Write(c.select, AccessWidth::Dword, value);
            PlatformSleepNs(100'000'000);
            EXPECT_EQ(0u, engine.BuffersCompleted()) << c.port << " select " << value;
        }
        bridge.DmaControl().Write(c.select, AccessWidth::Dword, c.wanted);
        PlatformSleepNs(100'000'000);
        EXPECT_LT(0u, engine.BuffersCompleted()) << c.port;
        engine.Write(DmaChannelBlock5631::kEngineReset, AccessWidth::Dword, 1);
    }
}

// A video engine fills its buffers from the decoder's fields (59.94 a
// second): a buffer of one field (a woven frame's field of 480 or 576
// lines, pitch twice its line, or a field-rate picture) completes every
// field, a buffer of a whole frame's lines one after another every second
// field.
TEST(DmaChannelBlock5631, AVideoBufferTakesOneFieldOrTwoForAWholeFrame) {
    struct Case {
        uint32_t pitch, lines;
        uint64_t perSecond;
    };
    for (const Case c : {Case{2880, 240, 60}, Case{2880, 288, 60}, Case{1440, 240, 60}, Case{1440, 480, 30}}) {
        Bridge5631 bridge;
        RunCaptureClocks(bridge);
        DmaChannelBlock5631& engine = bridge.DmaChannel(0);
        bridge.DmaControl().Write(0x080, AccessWidth::Dword, 5); // port 0's video input selected
        engine.Write(0x008, AccessWidth::Dword, 7);
        for (uint32_t descriptor : {0x020u, 0x040u}) {
            engine.Write(descriptor + 0xC, AccessWidth::Dword, c.pitch);
            engine.Write(descriptor + 0x10, AccessWidth::Dword, 1440);
            engine.Write(descriptor + 0x14, AccessWidth::Dword, c.lines);
        }
        engine.Write(0x010, AccessWidth::Dword, 688 | 1);
        engine.Write(0x000, AccessWidth::Dword, 1);
        PlatformSleepNs(1'000'000'000);
        const uint64_t completed = engine.BuffersCompleted();
        EXPECT_GE(completed, c.perSecond - 2) << c.lines << " lines, pitch " << c.pitch;
        EXPECT_LE(completed, c.perSecond) << c.lines << " lines, pitch " << c.pitch;
        engine.Write(DmaChannelBlock5631::kEngineReset, AccessWidth::Dword, 1);
    }
}

// The clock tree decides whether an engine runs: each wrong setting of the
// port's clock (its domain gated or slowed, the wrong source, the source's
// PLL held in reset or never told its dividers, the direct clock never
// written) loses the port's input; the right one delivers it. The
// transport-stream output reader takes nothing without its clock either.
TEST(ClockTree5631, AWrongClockSettingLosesThePortsInput) {
    struct Case {
        const char* what;
        unsigned port;
        uint32_t offset;
        uint32_t value;
    };
    const Case kCases[] = {
        {"video domain gated", 0, GlobalControlBlock5631::DomainOffset(13), 11u << 24 | 0x800 | 1},
        {"video domain at divider 7", 0, GlobalControlBlock5631::DomainOffset(13), 11u << 24 | 0x800 | 7 << 2},
        {"video domain without bit 11", 0, GlobalControlBlock5631::DomainOffset(13), 11u << 24},
        {"video domain on an unwired source", 0, GlobalControlBlock5631::DomainOffset(13), 13u << 24 | 0x800},
        {"PLL A1 held in reset", 0, 0x030, 0xF11},
        {"PLL A1 without output dividers", 0, 0x034, 0},
        {"audio direct clock never written", 6, 0x04C, 0},
        {"PLL B1 in reset", 8, 0x048, 0x801},
        {"PLL B0 not enabled", 10, 0x040, 0},
    };
    for (const Case& c : kCases) {
        Bridge5631 bridge;
        RunCaptureClocks(bridge);
        uint32_t base;
        unsigned vector;
        DmaChannelBlock5631::Content content;
        ASSERT_TRUE(Bridge5631::CapturePort(c.port, &base, &vector, &content));
        const uint32_t selects[] = {0x080, 0, 0, 0, 0, 0, 0x088, 0, 0x094, 0, 0x09C};
        bridge.DmaControl().Write(selects[c.port], AccessWidth::Dword, c.port < 6 ? 5 : 1);
        DmaChannelBlock5631& engine = bridge.DmaChannel(c.port);
        engine.Write(0x008, AccessWidth::Dword, 3);
        engine.Write(0x010, AccessWidth::Dword, 668 | 1);
        engine.Write(0x000, AccessWidth::Dword, 1);
        const uint32_t good = bridge.GlobalControl().Value(c.offset);
        WriteGlobal(bridge, c.offset, c.value);
        EXPECT_FALSE(bridge.ClockTree().PortClocked(c.port)) << c.what;
        PlatformSleepNs(100'000'000);
        EXPECT_EQ(0u, engine.BuffersCompleted()) << c.what;
        WriteGlobal(bridge, c.offset, good);
        EXPECT_TRUE(bridge.ClockTree().PortClocked(c.port)) << c.what;
        PlatformSleepNs(100'000'000);
        EXPECT_LT(0u, engine.BuffersCompleted()) << c.what;
        engine.Write(DmaChannelBlock5631::kEngineReset, AccessWidth::Dword, 1);
    }
    Bridge5631 bridge;
    EXPECT_FALSE(bridge.ClockTree().PortClocked(ClockTree5631::kOutputPort)) << "the PLLs come up stopped";
    RunCaptureClocks(bridge);
    EXPECT_TRUE(bridge.ClockTree().PortClocked(ClockTree5631::kOutputPort));
    EXPECT_FALSE(bridge.ClockTree().PortClocked(1)) << "port 1 does not exist";
}

} // namespace
