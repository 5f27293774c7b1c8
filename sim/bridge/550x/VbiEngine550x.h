// The VBI path of a 550x video input block (port 2 on block 0, port 5 on
// block 1). While control bits 26-27 (0x0C000000) are set, the path captures
// one field every kFieldPeriodNs: the lines of the VBI window
// (0x180 start line, 0x184 end line in bits 0-15) are written as raw lines of
// pitch bytes (0x394) at DMA base (0x390) + n x pitch through the port's DMA,
// then the buffer completes and raises the port's vector. Status bit 31 tells
// the field just captured (0 first, 1 second). The raw samples are a ramp that
// tests can check: byte i of video line L is (L + i) & 0xFF.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/bridge/550x/VideoInputBlock550x.h"

namespace ocq::sim {

class VbiEngine550x {
public:
    static constexpr uint32_t kRunBits = 0x0C000000;
    static constexpr uint32_t kFieldBit = 0x80000000;
    static constexpr uint64_t kFieldPeriodNs = 16'683'333; // 59.94 fields per second
    static constexpr unsigned kPorts[] = {2, 5};

    // The sample byte i of video line `line`.
    static uint8_t Sample(uint32_t line, uint32_t i) { return (uint8_t)((line + i) & 0xFF); }

    VbiEngine550x(VideoInputBlock550x& block, unsigned index, PortDma550x::Raise raise,
                  BufferAddressBlock550x& sets, PageTableBlock550x& tables);
    ~VbiEngine550x();
    VbiEngine550x(const VbiEngine550x&) = delete;
    VbiEngine550x& operator=(const VbiEngine550x&) = delete;

    bool Running() const;
    uint64_t Fields() const;
    PortDma550x& Dma() { return dma_; }

private:
    void OnControl(uint32_t control);
    void Schedule(uint64_t generation);
    void CaptureField(uint64_t generation);

    VideoInputBlock550x& block_;
    mutable std::mutex mutex_;
    bool running_ = false;
    uint64_t generation_ = 0;
    uint64_t fields_ = 0;
    // Used by CaptureField only (the clock's event thread): the ramp, made
    // once for the pitch (a line is the ramp from its line number on), and
    // the line being written.
    std::vector<uint8_t> ramp_;
    std::vector<uint8_t> line_;
    PortDma550x dma_;
    DeferredWork work_;
};

} // namespace ocq::sim
