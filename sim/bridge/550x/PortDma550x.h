// The DMA side of one 550x port as its input block uses it: data goes to the
// device addresses the block was programmed with (port << 21 + the start
// offset of the hardware buffer being filled), translated through the
// page-table unit's table of that buffer into the physical address space;
// a completed buffer moves the buffer-address set on to the next hardware
// buffer and raises the port's interrupt vector (= port number). While the
// port's clock is stopped or parked (SetClockRunning) the DMA moves nothing:
// no byte is written and no buffer completes. While the port's page-table
// unit (unit = port number) is not ready the DMA stalls: the buffer's data is
// dropped unwritten (counted in Stalls), the buffer does not complete and no
// vector is raised.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/bridge/LineDmaWriter.h"

namespace ocq::sim {

class BufferAddressBlock550x;
class PageTableBlock550x;

class PortDma550x {
public:
    using Raise = std::function<void(unsigned vector)>;

    PortDma550x(unsigned port, BufferAddressBlock550x& sets, PageTableBlock550x& tables, Raise raise);

    // Whether the port's clock runs now (set once, before the port is used;
    // without one the clock always runs).
    void SetClockRunning(std::function<bool()> running) { clockRunning_ = std::move(running); }
    bool ClockRunning() const { return !clockRunning_ || clockRunning_(); }

    // Writes `bytes` as they stand into the buffer being filled from
    // deviceBase + the buffer's start offset on, as WriteLines writes one
    // line (a page at a time; each page that cannot be reached is dropped and
    // counted as a fault). The vector serves as the writer's line buffer.
    bool WriteBytes(uint32_t deviceBase, std::vector<uint8_t>& bytes);
    // Writes the writer's lines into the buffer being filled, its span from
    // deviceBase + the buffer's start offset on: the span's pages are
    // translated a table's worth of entries at a time (the engine fetches its
    // table entries in bursts) and handed to the writer, which writes them in
    // place. Each page part of a line that cannot be reached is dropped and
    // counted as a fault; false when any was (or when the clock is stopped
    // or the unit not ready: then nothing is written).
    bool WriteLines(uint32_t deviceBase, LineDmaWriter& writer);
    // The buffer being filled is complete.
    void Complete();

    unsigned Port() const { return port_; }
    uint64_t Faults() const { return faults_; }
    // Writes dropped whole because the port's page-table unit was not ready.
    uint64_t Stalls() const { return stalls_; }
    uint64_t Completed() const { return completed_; }

private:
    unsigned port_;
    BufferAddressBlock550x& sets_;
    PageTableBlock550x& tables_;
    Raise raise_;
    std::function<bool()> clockRunning_;
    // Whether the DMA moves data now: the clock runs; a unit that is not
    // ready counts a stall.
    bool Moves();

    std::atomic<uint64_t> faults_{0};
    std::atomic<uint64_t> stalls_{0};
    std::atomic<uint64_t> completed_{0};
};

} // namespace ocq::sim
