// The 550x DMA-side block models on their own: the buffer-address set reset,
// unit start and ready bit, DMA faults when the tables reach no memory, the
// transport-stream packet source, and when a transport-stream input's first
// buffer completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <vector>

#include "platform/device/Clock.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"
#include "sim/bridge/550x/Bridge550x.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/PageTableUnits550x_testing.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/source/StreamFeed.h"
#include "sim/source/TsPacketSource.h"

namespace ocq::sim {
namespace {

TEST(BufferAddressBlock550x, ResetReadsBusyThenZeroWithTheIndexBackAtZero) {
    BufferAddressBlock550x block;
    block.Write(BufferAddressBlock550x::ControlOffset(6), AccessWidth::Dword, 7);
    block.SetCurrentBuffer(6, 5);
    EXPECT_EQ(7u | 5u << 3, block.Read(BufferAddressBlock550x::ControlOffset(6), AccessWidth::Dword));
    block.Write(BufferAddressBlock550x::ControlOffset(6), AccessWidth::Dword, 64);
    EXPECT_EQ(64u, block.Control(6));
    platform::PlatformSleepNs(BufferAddressBlock550x::kResetNs + 1000);
    EXPECT_EQ(0u, block.Control(6));
    block.ControlRegister(7).SetNeverSettles(true);
    block.Write(BufferAddressBlock550x::ControlOffset(7), AccessWidth::Dword, 64);
    platform::PlatformSleepNs(BufferAddressBlock550x::kResetNs * 4);
    EXPECT_EQ(64u, block.Control(7)) << "a set that never settles";
}

TEST(PageTableBlock550x, StartBringsTheReadyBitAndUnmappedTablesFault) {
    BufferAddressBlock550x sets;
    PageTableBlock550x tables;
    tables.Write(PageTableBlock550x::ControlOffset(3), AccessWidth::Dword, 0x47);
    EXPECT_EQ(0u, tables.UnitControl(3) & PageTableBlock550x::kReadyBit);
    platform::PlatformSleepNs(PageTableBlock550x::kReadyNs + 1000);
    EXPECT_EQ(PageTableBlock550x::kReadyBit | 7u, tables.UnitControl(3));

    std::vector<unsigned> raised;
    PortDma550x dma(3, sets, tables, [&](unsigned v) { raised.push_back(v); });
    std::vector<uint8_t> data(16);
    EXPECT_FALSE(dma.WriteBytes((3u << 21) + 0x0FF8, data)) << "table address 0 reaches no memory";
    EXPECT_EQ(2u, dma.Faults()) << "one fault per page touched";
    dma.Complete();
    EXPECT_EQ(1u, sets.CurrentBuffer(3));
    EXPECT_EQ(std::vector<unsigned>{3}, raised);
}

TEST(TsPacketSource, PacketsCarrySyncPidNumberAndAWrappingContinuityCounter) {
    TsPacketSource source(0x1FFF + 0x42); // the PID keeps 13 bits
    std::vector<uint8_t> out;
    source.Produce(22, out);
    ASSERT_EQ(22u * TsPacketSource::kPacketSize, out.size());
    // The PAT and the PMT come first, then the numbered stream packets.
    EXPECT_EQ(0u, TsPacketSource::PidOf(out.data()));
    EXPECT_EQ(TsPacketSource::kPmtPid, TsPacketSource::PidOf(out.data() + TsPacketSource::kPacketSize));
    for (uint32_t n = 0; n < 20; ++n) {
        const uint8_t* p = out.data() + (n + 2) * TsPacketSource::kPacketSize;
        EXPECT_EQ(TsPacketSource::kSync, p[0]);
        EXPECT_FALSE(TsPacketSource::IsTablePacket(p));
        EXPECT_EQ(0x41u, TsPacketSource::PidOf(p));
        EXPECT_EQ(n & 0xF, TsPacketSource::ContinuityOf(p));
        EXPECT_EQ(n, TsPacketSource::NumberOf(p));
        EXPECT_TRUE(TsPacketSource::PayloadMatches(p)) << n;
        // Every eighth stream packet starts a PES packet of private stream 1.
        EXPECT_EQ(n % TsPacketSource::kPesPackets == 0, (p[1] & 0x40) != 0) << n;
        if (n % TsPacketSource::kPesPackets == 0) {
            EXPECT_EQ(0, std::memcmp(p + 4, "\x00\x00\x01\xBD", 4)) << n;
        }
    }
    EXPECT_EQ(20u, source.NextNumber());
}

// MPEG-2 section CRC over the section including its CRC is 0.
uint32_t Crc(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

TEST(TsPacketSource, APatAndAPmtOfOneProgramComeBeforeEverySixtyFourthStreamPacket) {
    TsPacketSource source;
    std::vector<uint8_t> out;
    source.Produce(3 * (TsPacketSource::kTableInterval + 2), out);
    uint32_t stream = 0, tables = 0;
    uint8_t patCounter = 0, pmtCounter = 0;
    for (size_t at = 0; at < out.size(); at += TsPacketSource::kPacketSize) {
        const uint8_t* p = out.data() + at;
        if (!TsPacketSource::IsTablePacket(p)) {
            ++stream;
            continue;
        }
        ASSERT_EQ(0u, stream % TsPacketSource::kTableInterval) << "tables only between intervals";
        const bool pat = TsPacketSource::PidOf(p) == 0;
        EXPECT_EQ(pat ? 0u : 1u, tables % 2) << "the PAT, then the PMT";
        EXPECT_EQ(pat ? patCounter++ : pmtCounter++, TsPacketSource::ContinuityOf(p));
        const uint8_t* section = p + 5;
        const size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
        EXPECT_EQ(pat ? 0x00 : 0x02, section[0]);
        EXPECT_EQ(0u, Crc(section, length));
        if (pat) {
            EXPECT_EQ(TsPacketSource::kPmtPid, ((section[10] & 0x1F) << 8) | section[11]);
        } else {
            EXPECT_EQ(0x06, section[12]) << "PES private data";
            EXPECT_EQ(0x100, ((section[13] & 0x1F) << 8) | section[14]);
        }
        ++tables;
    }
    EXPECT_EQ(6u, tables);
    EXPECT_EQ(3 * TsPacketSource::kTableInterval, stream);
}

// A port's DMA moves data only while the port's clock runs: transport-stream
// input 0 (port 6) on clock 7, whose second enable at 1 stops it.
TEST(PortDma550x, AStoppedPortClockMovesNothing) {
    Bridge550x bridge;
    TsInputBlock550x& input = bridge.TsInput(0);
    ClockGenBlock550x& clocks = bridge.ClockGen();
    StartPageTableUnits550x(bridge.PageTables(), {6});
    clocks.Write(ClockGenBlock550x::Enable2Offset(7), AccessWidth::Dword, 1);
    input.Write(0x0C, AccessWidth::Dword, 10);
    input.Write(0x10, AccessWidth::Dword, 188);
    input.Write(0x14, AccessWidth::Dword, 188);
    input.Write(0x00, AccessWidth::Dword, 128 | 0x3000);
    platform::PlatformSleepMs(50);
    EXPECT_EQ(0u, input.Dma().Completed());
    EXPECT_EQ(0u, input.Dma().Faults());
    // Another port's clock does not move it.
    clocks.Write(ClockGenBlock550x::Enable2Offset(8), AccessWidth::Dword, 0);
    platform::PlatformSleepMs(50);
    EXPECT_EQ(0u, input.Dma().Completed());
    clocks.Write(ClockGenBlock550x::Enable2Offset(7), AccessWidth::Dword, 0);
    platform::PlatformSleepMs(50);
    EXPECT_LT(0u, input.Dma().Completed());
    input.Write(0x00, AccessWidth::Dword, 0);
}

// A chip wired to a transport-stream input that sends at its rate once it
// is told to (0: nothing).
class SwitchedFeed : public StreamFeed {
public:
    bool Produce(size_t bytes, std::vector<uint8_t>& out) override {
        if (!rate_) return false;
        out.insert(out.end(), bytes, 0x47);
        return true;
    }
    uint64_t BitRate() const override { return rate_; }
    void Send(uint64_t bitsPerSecond) { rate_ = bitsPerSecond; }

private:
    std::atomic<uint64_t> rate_{0};
};

// A transport-stream input completes its first buffer a whole buffer's
// time (10 packets of 188 bytes at 1 Mbit/s: 15.04 ms) after the last of
// what it needs came: the run bit, its port clock and the wired chip's
// stream, never before (and at most the input's look-again interval after).
TEST(TsInputBlock550x, TheFirstBufferCompletesAWholeBufferAfterTheRunBitTheClockAndTheStream) {
    constexpr uint64_t kRate = 1'000'000;
    constexpr double kBufferMs = 10 * 188 * 8 * 1000.0 / kRate;
    const struct Case {
        const char* name;
        double streamAtMs; // the chip starts sending (0: before the run bit)
        double clockAtMs;  // the port clock starts (0: before the run bit)
    } cases[] = {
        {"everything there at the run bit", 0, 0},
        {"the chip starts sending 20 ms after the run bit", 20, 0},
        {"the port clock starts 20 ms after the run bit", 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge550x bridge;
        TsInputBlock550x& input = bridge.TsInput(0);
        ClockGenBlock550x& clocks = bridge.ClockGen();
        StartPageTableUnits550x(bridge.PageTables(), {6});
        SwitchedFeed chip;
        input.SetFeed(&chip);
        if (c.streamAtMs == 0) chip.Send(kRate);
        if (c.clockAtMs != 0) clocks.Write(ClockGenBlock550x::Enable2Offset(7), AccessWidth::Dword, 1);
        input.Write(0x0C, AccessWidth::Dword, 10);
        input.Write(0x10, AccessWidth::Dword, 188);
        input.Write(0x14, AccessWidth::Dword, 188);
        const uint64_t run = platform::ClockNowNs();
        input.Write(0x00, AccessWidth::Dword, 128 | 0x3000);
        const auto sleepUntilMs = [&](double ms) {
            const uint64_t until = run + (uint64_t)(ms * 1e6);
            const uint64_t now = platform::ClockNowNs();
            if (until > now) platform::PlatformSleepNs(until - now);
        };
        const double ready = std::max(c.streamAtMs, c.clockAtMs);
        if (ready != 0) {
            sleepUntilMs(ready);
            if (c.streamAtMs != 0) chip.Send(kRate);
            if (c.clockAtMs != 0) clocks.Write(ClockGenBlock550x::Enable2Offset(7), AccessWidth::Dword, 0);
        }
        sleepUntilMs(ready + kBufferMs - 0.1);
        EXPECT_EQ(0u, input.Dma().Completed()) << "a buffer before its packets arrived";
        sleepUntilMs(ready + kBufferMs + 1.1);
        EXPECT_EQ(1u, input.Dma().Completed());
        sleepUntilMs(ready + 2 * kBufferMs + 1.1);
        EXPECT_EQ(2u, input.Dma().Completed()) << "then one a buffer's time";
        input.Write(0x00, AccessWidth::Dword, 0);
        input.SetFeed(nullptr);
    }
}


// Host pages for a port's DMA: page 0 holds the port's table (every one of
// the eight hardware buffers uses it), whose first entries name the data
// pages that follow, in order; later entries name no memory.
struct DmaPages {
    static constexpr unsigned kDataPages = 3;
    explicit DmaPages(PageTableBlock550x& tables, unsigned unit) : host((kDataPages + 2) * PAGE_SIZE) {
        pages = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(host.data()) + PAGE_SIZE - 1) &
                                           ~uintptr_t(PAGE_SIZE - 1));
        frame = platform::phys::MapContiguous(platform::phys::Region::Below4G, pages, kDataPages + 1);
        for (unsigned e = 0; e < kDataPages; ++e) {
            const uint64_t page = (frame + 1 + e) << PAGE_SHIFT;
            const uint32_t words[2] = {static_cast<uint32_t>(page), static_cast<uint32_t>(page >> 32)};
            std::memcpy(pages + 8 * e, words, sizeof words);
        }
        for (unsigned k = 0; k < PageTableBlock550x::kTables; ++k)
            tables.Write(PageTableBlock550x::TableLowOffset(unit, k), AccessWidth::Dword,
                         static_cast<uint32_t>(frame << PAGE_SHIFT));
        std::memset(Data(), 0xEE, kDataPages * PAGE_SIZE);
    }
    ~DmaPages() { platform::phys::Unmap(frame, kDataPages + 1); }
    uint8_t* Data() { return pages + PAGE_SIZE; }

    std::vector<uint8_t> host;
    uint8_t* pages = nullptr;
    uint64_t frame = 0;
};

// A transport-stream input's buffer: packet n of the buffer lies at base +
// n x pitch, cut to the line or padded with zeros, whatever the line and
// pitch (back to back across page boundaries, with gaps the input leaves
// alone); bytes past the pages the table names are dropped as faults.
TEST(TsInputBlock550x, EachPacketLandsAtItsPitchCutOrPaddedToTheLine) {
    const struct Case {
        const char* name;
        uint32_t packets, lineBytes, pitch;
        uint64_t faults;
    } cases[] = {
        {"packets back to back", 40, 188, 188, 0},
        {"packets on a wider pitch", 30, 188, 256, 0},
        {"lines shorter than a packet", 30, 100, 128, 0},
        {"lines longer than a packet", 30, 200, 200, 0},
        {"more packets than the pages hold", 70, 188, 188, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge550x bridge;
        DmaPages memory(bridge.PageTables(), 6);
        StartPageTableUnits550x(bridge.PageTables(), {6});
        TsInputBlock550x& input = bridge.TsInput(0);
        input.Write(0x04, AccessWidth::Dword, 6u << 21);
        input.Write(0x0C, AccessWidth::Dword, c.packets);
        input.Write(0x10, AccessWidth::Dword, c.lineBytes);
        input.Write(0x14, AccessWidth::Dword, c.pitch);
        input.Write(0x00, AccessWidth::Dword, 128 | 0x3000);
        while (input.Dma().Completed() == 0) platform::PlatformSleepNs(100'000);
        input.Write(0x00, AccessWidth::Dword, 0);
        EXPECT_EQ(c.faults, input.Dma().Faults());

        TsPacketSource sent(0x100);
        std::vector<uint8_t> packets;
        sent.Produce(c.packets, packets);
        const size_t reached = DmaPages::kDataPages * PAGE_SIZE;
        const size_t kept = std::min<size_t>(c.lineBytes, TsPacketSource::kPacketSize);
        for (uint32_t n = 0; n < c.packets && (n + 1) * c.pitch <= reached; ++n) {
            const uint8_t* line = memory.Data() + n * c.pitch;
            ASSERT_EQ(0, std::memcmp(line, packets.data() + n * TsPacketSource::kPacketSize, kept)) << "packet " << n;
            for (uint32_t b = kept; b < c.lineBytes; ++b) ASSERT_EQ(0, line[b]) << "packet " << n << " byte " << b;
            for (uint32_t b = c.lineBytes; b < c.pitch; ++b)
                ASSERT_EQ(0xEE, line[b]) << "packet " << n << " byte " << b;
        }
    }
}


// A page-table unit translates only while it reports ready. Before the
// unit is started, and while a start never settles, transport-stream input
// 0 (port 6, unit 6) stalls: each buffer's packets are dropped unwritten,
// no buffer completes and no vector is raised. Once the unit is ready the
// next buffer lands.
TEST(PortDma550x, AUnitThatIsNotReadyTranslatesNothingAndItsPortsBuffersStall) {
    const struct Case {
        const char* name;
        bool started;
    } cases[] = {{"the unit never started", false}, {"the unit's start never settles", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge550x bridge;
        PageTableBlock550x& tables = bridge.PageTables();
        DmaPages memory(tables, 6);
        tables.UnitControlRegister(6).SetNeverSettles(c.started);
        if (c.started) StartPageTableUnits550x(tables, {6});
        uint64_t pages[DmaPages::kDataPages] = {};
        EXPECT_EQ(0u, tables.TranslatePages(6u << 21, 0, DmaPages::kDataPages, pages));
        EXPECT_FALSE(tables.Translate(6u << 21, 0, pages));

        TsInputBlock550x& input = bridge.TsInput(0);
        input.Write(0x04, AccessWidth::Dword, 6u << 21);
        input.Write(0x0C, AccessWidth::Dword, 10);
        input.Write(0x10, AccessWidth::Dword, 188);
        input.Write(0x14, AccessWidth::Dword, 188);
        input.Write(0x00, AccessWidth::Dword, 128 | 0x3000);
        platform::PlatformSleepMs(5); // 10 packets at 40 Mbit/s: a buffer every 376 us
        EXPECT_EQ(0u, input.Dma().Completed()) << "no buffer completes, so no vector is raised";
        EXPECT_LT(0u, input.Dma().Stalls());
        EXPECT_EQ(0u, input.Dma().Faults()) << "a stall is no fault: the tables were never read";
        const uint8_t* data = memory.Data();
        EXPECT_EQ(DmaPages::kDataPages * PAGE_SIZE,
                  static_cast<size_t>(std::count(data, data + DmaPages::kDataPages * PAGE_SIZE, 0xEE)));

        tables.UnitControlRegister(6).SetNeverSettles(false);
        StartPageTableUnits550x(tables, {6});
        EXPECT_EQ(DmaPages::kDataPages, tables.TranslatePages(6u << 21, 0, DmaPages::kDataPages, pages));
        const uint64_t stalls = input.Dma().Stalls();
        for (int step = 0; step < 100 && input.Dma().Completed() == 0; ++step) platform::PlatformSleepNs(100'000);
        input.Write(0x00, AccessWidth::Dword, 0);
        ASSERT_LT(0u, input.Dma().Completed());
        EXPECT_EQ(stalls, input.Dma().Stalls());
        EXPECT_EQ(TsPacketSource::kSync, data[0]);
        EXPECT_EQ(TsPacketSource::kSync, data[9 * 188]);
    }
}

} // namespace
} // namespace ocq::sim
