// The transfer unit of bridge model 5631 (BAR0 + 0x107000): eight DMA
// channels in the register layout of a PL080-style controller.
//
//   0x000 R   interrupt status (terminal count | error)
//   0x004 R   terminal-count status          0x008 W  terminal-count clear
//   0x008 R   error status (also at 0x00C)   0x010 W  error clear
//   0x014 R   raw terminal count             0x018 R  raw error
//   0x01C R   enabled channels
//   0x030 RW  unit configuration, bit 0 enables the unit
//   0x034 RW  synchronisation bits
//   0x100 + 0x20 n: source, destination, link, control, configuration (bit 0
//             enables the channel; bits 1-4 and 6-9 its request line; bits
//             11-13 flow control; bit 14 error and bit 15 terminal-count
//             interrupt mask)
//
// A channel moves 32-bit words between addresses of the chip's window (the
// on-chip memory or registers). A memory-to-memory channel (flow 0) runs its
// whole chain at once; a peripheral-paced channel (flow 1 to the peripheral,
// 2 from it) moves one word each time its request line is asserted. Request
// line n carries the peripheral whose id is in byte n of the request-select
// registers of the clock and power block (0 = none). A peripheral asserts its
// request with SetRequest and withdraws it when its register is accessed.
// At the end of a link's count the channel raises its terminal-count status
// (control bit 31 with mask bit 15), loads the next link from the window, or
// stops when the link is 0. A link outside the on-chip memory, or the fault
// switch InjectError, stops the channel with its error status. Status bits
// drive the interrupt output (vector 64 of the interrupt block).
//
// All work runs on clock events; no lock is held while the window is used.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class TransferUnitBlock5631 : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x107000;
    static constexpr unsigned kChannels = 8;
    static constexpr unsigned kVector = 64;

    struct Port {
        std::function<uint32_t(uint32_t)> read;              // a window word
        std::function<void(uint32_t, uint32_t)> write;       // a window word
        std::function<uint8_t(unsigned line)> requestSelect; // peripheral id of a line
        std::function<void()> raise;                         // interrupt output
    };

    struct Move {
        unsigned channel;
        uint32_t source;
        uint32_t destination;
        uint32_t value;
    };

    TransferUnitBlock5631();
    ~TransferUnitBlock5631() override;

    void SetPort(Port port);

    // Peripheral side.
    void SetRequest(uint8_t peripheral, bool asserted);

    // Fault switch: the channel stops with its error status.
    void InjectError(unsigned channel);

    uint32_t EnabledChannels() const;
    uint32_t TerminalCountStatus() const;
    uint32_t ErrorStatus() const;
    uint32_t UnitConfiguration() const;
    uint32_t ChannelRegister(unsigned channel, unsigned word) const;
    std::vector<Move> Moves() const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    struct Channel {
        uint32_t regs[5] = {}; // source, destination, link, control, configuration
    };

    void SchedulePump();
    void Pump();
    // One step of a channel chosen under the lock; false when none can move.
    bool StepOnce();
    void RaiseIfPending(bool raise);

    mutable std::mutex mutex_;
    Port port_;
    std::array<Channel, kChannels> channels_{};
    uint32_t enabled_ = 0;
    uint32_t tc_ = 0;
    uint32_t err_ = 0;
    uint32_t config_ = 0;
    uint32_t sync_ = 0;
    std::array<bool, 256> requests_{};
    bool pumpScheduled_ = false;
    std::vector<Move> moves_;
    DeferredWork work_;
};

} // namespace ocq::sim
