// The transport-stream output block of bridge model 5631 (BAR0 + 0x12E000):
// a reader that takes the bytes the driver writes into a ring in host memory
// (through the port common block's page tables) and sends them out.
//   0x008  control: bit 0 enables the reader; a 0 -> 1 change of bit 1
//          rewinds the read position to the ring start (the ring is empty);
//          the other bits are stored
//   0x010, 0x018 (packet size), 0x020, 0x050, 0x060, 0x068, 0x7F4, 0x7F8
//          stored
//   0x028  ring start, 0x030 ring end (device-side DMA addresses)
//   0x038  write pointer: the driver's next byte (ring start + offset)
//   0x040  read-only: 1 while the reader is enabled (the fill level is valid)
//   0x048  read-only: fill level, bytes between the read position and the
//          write pointer
//   0x058, 0x070  read-only 0
//   0x7D8  interrupt enable-clear, 0x7DC enable-set, 0x7E0 enables (read)
//   0x7E4  interrupt status (read), 0x7E8 status-clear (write 1s),
//          0x7EC status-set
//   Status bit 0: the reader took bytes; bit 1: the reader found the ring
//   empty. The block raises its vector while status AND enables is not 0.
// While enabled, every period the reader takes up to the rate's share of the
// bytes waiting, wrapping from the ring end to the ring start, and records
// them (Output). Fault switch: SetStalled(true) -- the reader takes nothing.
// The reader runs on its clock (SetClocked): while that clock is stopped it
// takes nothing either.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/bridge/5631/PortCommonBlock5631.h"
#include "sim/bridge/DeferredWork.h"
#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class TsOutputBlock5631 : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x12E000;
    static constexpr unsigned kVector = 66;
    static constexpr uint32_t kControl = 0x008;
    static constexpr uint32_t kRingStart = 0x028;
    static constexpr uint32_t kRingEnd = 0x030;
    static constexpr uint32_t kWritePointer = 0x038;
    static constexpr uint32_t kFillValid = 0x040;
    static constexpr uint32_t kFillLevel = 0x048;
    static constexpr uint32_t kState058 = 0x058;
    static constexpr uint32_t kState070 = 0x070;
    static constexpr uint32_t kIrqEnableClear = 0x7D8;
    static constexpr uint32_t kIrqEnableSet = 0x7DC;
    static constexpr uint32_t kIrqEnable = 0x7E0;
    static constexpr uint32_t kIrqStatus = 0x7E4;
    static constexpr uint32_t kIrqStatusClear = 0x7E8;
    static constexpr uint32_t kIrqStatusSet = 0x7EC;
    static constexpr uint32_t kIrqTook = 0x1;
    static constexpr uint32_t kIrqEmpty = 0x2;
    static constexpr uint64_t kPeriodNs = 1'000'000;

    TsOutputBlock5631(PortCommonBlock5631& tables, uint64_t bytesPerSecond);

    void SetOutput(std::function<void()> raise);
    void SetRate(uint64_t bytesPerSecond);
    void SetStalled(bool stalled);
    // Whether the reader's clock runs now (asked every period; without one
    // it always runs).
    void SetClocked(std::function<bool()> clocked);

    // Every byte the reader took, in order.
    std::vector<uint8_t> Output() const;
    uint64_t BytesRead() const;
    uint32_t FillLevel() const;
    bool Running() const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    uint32_t Stored(uint32_t offset) const;
    uint32_t RingSizeLocked() const;
    uint32_t FillLocked() const;
    void ReadNext(uint64_t generation);

    PortCommonBlock5631& tables_;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> stored_;
    std::function<void()> raise_;
    uint64_t bytesPerSecond_;
    bool stalled_ = false;
    bool running_ = false;
    uint64_t generation_ = 0;
    uint32_t readOffset_ = 0;
    uint32_t irqStatus_ = 0;
    uint32_t irqEnable_ = 0;
    std::vector<uint8_t> output_;
    std::function<bool()> clocked_;
    // Last: destroyed first, so no reader event outlives the state it uses.
    DeferredWork work_;
};

} // namespace ocq::sim
