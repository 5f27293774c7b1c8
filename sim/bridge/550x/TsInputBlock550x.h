// A transport-stream input block of bridge family 550x (BAR0 + 0x2000 +
// 0x1000 i, i = 0..3, feeding port 6 + i).
//   0x00  control: 128 transport stream, 136 encoder stream, 64 video;
//         bits 12-13 (0x3000) run the input
//   0x04  DMA base (device address of the stream), 0x08 second-field base
//   0x0C  packets (lines) per buffer, 0x10 bytes per packet, 0x14 pitch
//   0x28, 0x2C video mode and size (storage)
//   0xFE0 (R) status, cleared by writing 1s to 0xFE8; 0xFE4 interrupt enable
//   0xFF0, 0xFF4 storage; 0xFFC (R) module identification.
// While a stream mode runs, the input fills one buffer per period (the time
// the packets take at the input's bit rate) with packets from its
// TsPacketSource: packet n of a buffer goes to DMA base + n x pitch through
// the port's DMA, then the buffer completes. Video mode is accepted and
// stored but moves no data.
#pragma once

#include <cstdint>
#include <mutex>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/source/TsPacketSource.h"

namespace ocq::sim {

class TsInputBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kFirstBase = 0x2000;
    static constexpr unsigned kBlocks = 4;
    static constexpr unsigned kFirstPort = 6;
    static constexpr uint32_t kRunBits = 0x3000;
    static constexpr uint32_t kModuleId = 0xA0200100;
    static constexpr uint64_t kDefaultBitRate = 40'000'000;

    TsInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                     PageTableBlock550x& tables);
    ~TsInputBlock550x() override;

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    bool Running() const;
    void SetBitRate(uint64_t bitsPerSecond);
    TsPacketSource& Source() { return source_; }
    PortDma550x& Dma() { return dma_; }
    // Chip side: raise status bits (field events and identification).
    void RaiseStatus(uint32_t bits);

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void Schedule(uint64_t generation);
    void FillBuffer(uint64_t generation);

    mutable std::mutex mutex_;
    bool running_ = false;
    uint64_t generation_ = 0;
    uint64_t bitRate_ = kDefaultBitRate;
    TsPacketSource source_;
    PortDma550x dma_;
    DeferredWork work_;
};

} // namespace ocq::sim
