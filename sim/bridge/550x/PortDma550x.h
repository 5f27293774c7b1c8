// The DMA side of one 550x port as its input block uses it: data goes to the
// device addresses the block was programmed with (port << 21 + the start
// offset of the hardware buffer being filled), translated through the
// page-table unit's table of that buffer into the physical address space;
// a completed buffer moves the buffer-address set on to the next hardware
// buffer and raises the port's interrupt vector (= port number). While the
// port's clock is stopped or parked (SetClockRunning) the DMA moves nothing:
// no byte is written and no buffer completes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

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

    // Writes into the buffer being filled at deviceBase + the buffer's start
    // offset + position. Bytes whose page cannot be reached are dropped and
    // counted as faults; false when any were.
    bool Write(uint32_t deviceBase, uint32_t position, const uint8_t* data, size_t length);
    // The same for length bytes made on the way a device page at a time:
    // fill(offset, out, n) puts bytes offset .. offset + n - 1 of the run
    // into out, in order. One translation and one transfer per page.
    using Fill = std::function<void(uint64_t offset, uint8_t* out, size_t n)>;
    bool WriteRun(uint32_t deviceBase, uint32_t position, uint64_t length, const Fill& fill);
    // The buffer being filled is complete.
    void Complete();

    unsigned Port() const { return port_; }
    uint64_t Faults() const { return faults_; }
    uint64_t Completed() const { return completed_; }

private:
    unsigned port_;
    BufferAddressBlock550x& sets_;
    PageTableBlock550x& tables_;
    Raise raise_;
    std::function<bool()> clockRunning_;
    std::atomic<uint64_t> faults_{0};
    std::atomic<uint64_t> completed_{0};
};

} // namespace ocq::sim
