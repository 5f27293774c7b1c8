// The infrared control block of bridge model 5631 (BAR0 + 0x102000).
//
//   0x000 unit control: 2 resets the edge counter, 1 runs it, 0 stops it
//   0x004 edge counter, 54 MHz on the clock while running (read-only)
//   0x008, 0x00C, 0x024 stored; 0x024 = 0xC0 enables edge capture
//   0x010 output control: 0x30 emitter 0 sends, 0xC0 emitter 1 sends, other
//         values drive or release the idle level (kept in OutputHistory)
//   0x014, 0x018 compare registers of emitters 0 and 1
//   0x034 captured edge timestamp (read-only)
//   0xFD8 enable clear, 0xFE0 status, 0xFE4 enables, 0xFE8 status clear
//
// Receiver: InjectPulses turns a pulse train (µs, positive = carrier on) into
// edges on the clock. With the raw receiver selected (learning; bit 0 of the
// clock block's 0x208) every carrier half period of a mark is an edge, else
// only the mark and space boundaries are. While capture is enabled and the
// unit runs, each edge latches the counter into 0x034 and asserts the receive
// transfer request.
//
// Emitters: while an emitter sends and the unit runs, it requests a compare
// value; a value written to its compare register is recorded as an edge (the
// output toggles when the counter reaches it) and the next value is requested
// at that time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/infrared/IrReceiverInput.h"
#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class InfraredBlock5631 : public RegisterBlock, public IrReceiverInput {
public:
    static constexpr uint32_t kBase = 0x102000;
    static constexpr uint64_t kCounterHz = 54'000'000;
    static constexpr uint8_t kRequestReceive = 0x10;
    static constexpr uint8_t kRequestTransmit0 = 0x11;
    static constexpr uint8_t kRequestTransmit1 = 0x12;

    struct Edge {
        unsigned emitter;
        uint32_t compare; // counter ticks
        bool level;       // output level after the edge
    };

    struct Wiring {
        std::function<void(uint8_t, bool)> request; // transfer request lines
        std::function<bool()> rawReceiver;          // learning receiver selected
    };

    InfraredBlock5631();
    ~InfraredBlock5631() override;

    void SetWiring(Wiring wiring);

    // A pulse train starting now (+ µs marks, - µs spaces), with the carrier
    // frequency the raw receiver sees inside the marks.
    void InjectPulses(const std::vector<int32_t>& microseconds, uint32_t carrierHz = 38000);
    // A remote control's light reaches the receiver.
    void Illuminate(const std::vector<int32_t>& microseconds, uint32_t carrierHz) override {
        InjectPulses(microseconds, carrierHz);
    }

    std::vector<Edge> Edges() const;
    std::vector<uint32_t> OutputHistory() const;
    uint32_t Counter() const;
    uint32_t Captures() const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    uint32_t CounterLocked() const;
    void Capture();
    // Asserts the transmit requests of the emitters that wait for a value.
    void UpdateRequests();
    void Compared(unsigned emitter);

    mutable std::mutex mutex_;
    Wiring wiring_;
    uint32_t control_ = 0;
    uint64_t counterBase_ = 0;  // ticks accumulated before the current run
    uint64_t runStartNs_ = 0;
    bool running_ = false;
    uint32_t words_[0x400] = {};
    uint32_t capture_ = 0;
    uint32_t captures_ = 0;
    bool waiting_[2] = {}; // a compare value is pending
    bool level_[2] = {};
    std::vector<Edge> edges_;
    std::vector<uint32_t> outputs_;
    DeferredWork work_;
};

} // namespace ocq::sim
