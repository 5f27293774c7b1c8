// The video path of a 550x video input block (port 0 on block 0, port 3 on
// block 1). While control bits 30-31 (0xC0000000) are set, the path captures
// one field every kFieldPeriodNs into the hardware buffer that its port's
// buffer-address set is filling: 0x304 bits 0-15 lines of 0x304 bits 16-31
// YUY2 pixels (2 bytes each), line n at the field's DMA base + n x pitch
// (0x344). A first field goes to the base in 0x340, a second field to the
// base in 0x354 (a woven frame has its second field one line in). Then the
// buffer completes, status bit 30 tells the field just captured (0 first,
// 1 second; fields alternate from a first field at each start) and the
// port's vector is raised.
//
// The picture is the colour-bar pattern (sim/source/ColourBarPattern) whose
// lines carry the capture counter (one count per field, running on across
// restarts) and the line number n within the field.
//
// A digital input (SetSignal: an HDMI receiver in front of port 3) sets the
// pace instead: one field per field period of its signal, at most its active
// picture size of the programmed one, and nothing captured (no completion)
// while it has no signal.
//
// Fault switches:
//   SetSecondFieldFirst(true)  the source has the other field order: the
//                              first field captured after a start is a
//                              second field (a field-order mismatch for a
//                              driver that expects a first field).
//   StopByItself()             the path stops as on a loss of its input:
//                              control bits 30-31 drop and no field is
//                              captured until they are written again.
// A block reset (control 0x10000) stops the path too.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/bridge/550x/VideoInputBlock550x.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class VideoEngine550x {
public:
    static constexpr uint32_t kRunBits = 0xC0000000;
    static constexpr uint32_t kFieldBit = 0x40000000;
    static constexpr uint64_t kFieldPeriodNs = 16'683'333; // 59.94 fields per second
    static constexpr unsigned kPorts[] = {0, 3};
    static constexpr unsigned kBytesPerPixel = 2;
    // A black YUY2 pixel pair: Y 16, U and V 128.
    static constexpr uint8_t kBlackLuma = 0x10, kBlackChroma = 0x80;

    VideoEngine550x(VideoInputBlock550x& block, unsigned index, PortDma550x::Raise raise,
                    BufferAddressBlock550x& sets, PageTableBlock550x& tables);
    ~VideoEngine550x();
    VideoEngine550x(const VideoEngine550x&) = delete;
    VideoEngine550x& operator=(const VideoEngine550x&) = delete;

    bool Running() const;
    // Fields captured since the model was made (the next capture counter).
    uint64_t Fields() const;
    // Times the path was started by a write of its run bits.
    uint64_t Starts() const;
    PortDma550x& Dma() { return dma_; }

    // The chip in front of the input (null: the colour bars at kFieldPeriodNs;
    // a chip whose fields carry no picture: black fields at its timing).
    // It outlives the engine.
    void SetSignal(const VideoSignal* signal);
    void SetSecondFieldFirst(bool secondFirst);
    void StopByItself();

private:
    void OnControl();
    void Schedule(uint64_t generation);
    std::optional<VideoFieldTiming> SignalTiming(bool* hasSignal, bool* picture = nullptr) const;
    void CaptureField(uint64_t generation);

    VideoInputBlock550x& block_;
    mutable std::mutex mutex_;
    bool running_ = false;
    bool secondFirst_ = false;
    const VideoSignal* signal_ = nullptr;
    uint64_t generation_ = 0;
    uint64_t fields_ = 0;
    uint64_t sinceStart_ = 0;
    uint64_t starts_ = 0;
    std::vector<uint8_t> line_; // the field's line, used by CaptureField only (the clock's event thread)
    bool linePicture_ = true;   // line_ holds the bars (else black)
    PortDma550x dma_;
    DeferredWork work_;
};

} // namespace ocq::sim
