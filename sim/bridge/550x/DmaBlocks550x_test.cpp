// The 550x DMA-side block models on their own: the buffer-address set reset,
// unit start and ready bit, DMA faults when the tables reach no memory, and
// the transport-stream packet source.
#include <gtest/gtest.h>

#include <vector>

#include "platform/device/Clock.h"
#include "sim/bridge/550x/BufferAddressBlock550x.h"
#include "sim/bridge/550x/PageTableBlock550x.h"
#include "sim/bridge/550x/PortDma550x.h"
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
    const uint8_t data[16] = {};
    EXPECT_FALSE(dma.Write(3u << 21, 0x0FF8, data, sizeof data)) << "table address 0 reaches no memory";
    EXPECT_EQ(2u, dma.Faults()) << "one fault per page touched";
    dma.Complete();
    EXPECT_EQ(1u, sets.CurrentBuffer(3));
    EXPECT_EQ(std::vector<unsigned>{3}, raised);
}

TEST(TsPacketSource, PacketsCarrySyncPidNumberAndAWrappingContinuityCounter) {
    TsPacketSource source(0x1FFF + 0x42); // the PID keeps 13 bits
    std::vector<uint8_t> out;
    source.Produce(20, out);
    ASSERT_EQ(20u * TsPacketSource::kPacketSize, out.size());
    for (uint32_t n = 0; n < 20; ++n) {
        const uint8_t* p = out.data() + n * TsPacketSource::kPacketSize;
        EXPECT_EQ(TsPacketSource::kSync, p[0]);
        EXPECT_EQ(0x41u, TsPacketSource::PidOf(p));
        EXPECT_EQ(n & 0xF, TsPacketSource::ContinuityOf(p));
        EXPECT_EQ(n, TsPacketSource::NumberOf(p));
    }
    EXPECT_EQ(20u, source.NextNumber());
}

} // namespace
} // namespace ocq::sim
