// The SPI master block of bridge model 5631 (BAR0 + 0x106000): FIFO based.
//   0x000  control: 0x40 enables the block (the ready bit 0x100 comes up
//          kReadyNs later, never with the never-settles switch); a 0 -> 1
//          change of 0x01 starts a transfer of every byte in the transmit
//          FIFO as one chip-select transaction; other bits are stored
//   0x004, 0x024, 0x028  configuration words (stored)
//   0x00C  data: a write pushes a byte into the transmit FIFO (dropped when
//          full), a read pops one from the receive FIFO (0 when empty)
//   0x01C  status (read-only): 0x01 transfer running, 0x02 transmit FIFO
//          full, 0x04 receive FIFO empty
//   0x020  FIFO depths (read-only): bits 0-7 transmit, 8-15 receive, each
//          the depth minus one
//   0xFFC  module identification.
// A transfer takes kByteNs per byte; at its end the slave has seen the bytes
// and the received bytes are in the receive FIFO (beyond its depth they are
// lost and counted). With the never-settles switch a started transfer never
// ends: nothing is sent and nothing is received.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/SpiSlave.h"
#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class SpiBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x106000;
    static constexpr uint32_t kControl = 0x000;
    static constexpr uint32_t kConfig = 0x004;
    static constexpr uint32_t kData = 0x00C;
    static constexpr uint32_t kStatus = 0x01C;
    static constexpr uint32_t kDepths = 0x020;
    static constexpr uint32_t kTiming1 = 0x024;
    static constexpr uint32_t kTiming2 = 0x028;
    static constexpr uint32_t kModuleId = 0xFFC;

    static constexpr uint32_t kControlStart = 0x01;
    static constexpr uint32_t kControlEnable = 0x40;
    static constexpr uint32_t kControlReady = 0x100;
    static constexpr uint32_t kStatusBusy = 0x01;
    static constexpr uint32_t kStatusTxFull = 0x02;
    static constexpr uint32_t kStatusRxEmpty = 0x04;
    static constexpr uint64_t kReadyNs = 2'000'000;
    static constexpr uint64_t kByteNs = 1'000;

    explicit SpiBlock5631(unsigned txDepth = 64, unsigned rxDepth = 64);

    // The chip on the bus (one chip select); null detaches.
    void Attach(SpiSlave* slave);
    void SetNeverSettles(bool never);
    size_t RxOverflows() const;
    size_t Transfers() const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    void Finish(uint64_t generation);

    const unsigned txDepth_;
    const unsigned rxDepth_;
    mutable std::mutex mutex_;
    SpiSlave* slave_ = nullptr;
    std::deque<uint8_t> tx_;
    std::deque<uint8_t> rx_;
    std::deque<uint8_t> sending_;
    bool busy_ = false;
    bool neverSettles_ = false;
    uint64_t generation_ = 0;
    size_t rxOverflows_ = 0;
    size_t transfers_ = 0;
    // Last: destroyed first, so no transfer event outlives the state it uses.
    DeferredWork work_;
};

} // namespace ocq::sim
