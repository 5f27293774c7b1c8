// A transport-stream input block of bridge family 550x (BAR0 + 0x2000 +
// 0x1000 i, i = 0..3, feeding port 6 + i).
//   0x00  control: 128 transport stream, 136 encoder stream, 64 video;
//         bits 12-13 (0x3000) run the input
//   0x04  DMA base (device address of the stream), 0x08 second-field base
//   0x0C  packets (lines) per buffer, 0x10 bytes per packet, 0x14 pitch
//   0x28, 0x2C video mode and size (storage)
//   0xFE0 (R) status, cleared by writing 1s to 0xFE8; 0xFE4 interrupt enable
//   0xFF0, 0xFF4 storage; 0xFFC (R) module identification.
// While a stream mode runs with a buffer size (packets and bytes per packet
// not 0), the input counts the bits that arrive at its rate (the packet
// source's bit rate, or the rate of the chip wired to it) while its port
// clock runs, from the run bit on; each time a full buffer's worth has
// arrived it fills one buffer with packets from its TsPacketSource: packet n
// of a buffer goes to DMA base + n x pitch through the port's DMA (cut to
// the line or padded with zeros), then the buffer completes. The buffer is
// written as a DMA engine streams it: its lines a batch of pages at a time
// through the line writer, packets back to back as one run of bytes. A chip wired to the input (SetFeed) replaces the packet
// source: its byte stream fills the buffers line by line, and while it sends
// nothing (rate 0) nothing arrives and no buffer completes; the input looks
// for a silent chip to start sending every kSilentPollNs. So the first
// buffer completes a whole buffer's time after the run bit, the clock and
// the chip's stream are all there, never before.
//
// Video mode (mode field 0x40, from chip revision 2): a digital video source
// wired to the input (SetVideoSignal) sends one field per field period of
// its signal. The input samples it only while the global input mask word
// (0x12014 of the global block) holds the input's bits (0x111000 << i);
// then 0x0C lines (at most the signal's) of 0x10 bytes (at most its line)
// go into the hardware buffer being filled, from the first base (0x04) in an
// even buffer and from the second base (0x08) in an odd one, line n at
// base + n x pitch (0x14), each line the colour bars stamped with the field
// counter and n; the buffer completes, status bit 8 reports the field event
// and bits 10-11 which field it was (bit 10 a first field, bit 11 a second;
// fields alternate from a first field at each start, or from a second one
// with SetSecondFieldFirst). Without a
// signal, or without the input's mask, no field arrives. Any other mode
// word is stored but moves no data. Every control write is logged with the
// clock time it came at.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/core/TransactionLog.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/source/SignalInput.h"
#include "sim/source/StreamFeed.h"
#include "sim/source/TsPacketSource.h"

namespace ocq::sim {

// A write of an input's control register and when it came.
struct TsControlWrite {
    uint64_t timeNs; // platform clock
    uint32_t value;
    bool operator==(const TsControlWrite&) const = default;
};

class TsInputBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kFirstBase = 0x2000;
    static constexpr unsigned kBlocks = 4;
    static constexpr unsigned kFirstPort = 6;
    static constexpr uint32_t kRunBits = 0x3000;
    // The mode field of the control word: 0x80 the two stream modes (128
    // transport stream, 136 encoder stream), 0x40 video.
    static constexpr uint32_t kModeBits = 0xC0;
    static constexpr uint32_t kStreamMode = 0x80;
    static constexpr uint32_t kVideoMode = 0x40;
    // The input's bits in the global input mask word: input i's are these << i.
    static constexpr uint32_t kMaskBits = 0x111000;
    static constexpr uint32_t kFieldEvent = 0x100;
    static constexpr uint32_t kFirstFieldId = 0x400;
    static constexpr uint32_t kSecondFieldId = 0x800;
    static constexpr uint32_t kModuleId = 0xA0200100;
    static constexpr uint64_t kDefaultBitRate = 40'000'000;
    // How often a running input looks again at a chip that sends nothing or
    // a port clock that stops: the first buffer may complete up to this much
    // later than a whole buffer's time after the chip started.
    static constexpr uint64_t kSilentPollNs = 1'000'000;
    static constexpr uint64_t kMinimumStepNs = 1000;

    TsInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                     PageTableBlock550x& tables);
    ~TsInputBlock550x() override;

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    bool Running() const;
    void SetBitRate(uint64_t bitsPerSecond);
    TsPacketSource& Source() { return source_; }
    // The chip that drives the input from now on (null: the packet source
    // again). The feed outlives its use by the input.
    void SetFeed(StreamFeed* feed);
    PortDma550x& Dma() { return dma_; }
    // Chip side: raise status bits (field events and identification).
    void RaiseStatus(uint32_t bits);
    // The digital video source in front of the input (null: none). It
    // outlives the input.
    void SetVideoSignal(const VideoSignal* signal);
    void SetSecondFieldFirst(bool secondFirst);
    // How the input reads the global input mask word (set once by the bridge).
    void SetInputMask(std::function<uint32_t()> mask);
    // Fields captured in video mode since the model was made.
    uint64_t Fields() const;
    // Every write of the control register (0x00), in order.
    TransactionLog<TsControlWrite>& ControlLog() { return controlLog_; }

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    // Bits x nanoseconds: a rate in bit/s times a time in ns.
    using BitNs = unsigned __int128;
    // The rate at which bits arrive now: the chip's or the packet source's,
    // 0 while the port clock stops.
    uint64_t ArrivalRate();
    // A whole buffer's bits, in bit-nanoseconds.
    BitNs BufferBitNs() const;
    // Stream modes: from the run bit, nothing arrived yet.
    void StartStream(uint64_t generation);
    // The next step: when a full buffer will have arrived at the current
    // rate, or kSilentPollNs while nothing arrives.
    void ScheduleStream(uint64_t generation);
    // Counts what arrived during the step and fills a buffer once a full
    // one has.
    void StreamTick(uint64_t generation);
    void ScheduleField(uint64_t generation);
    void CaptureField(uint64_t generation);
    bool Moving(uint64_t generation) const;
    // One buffer's bytes into block_: `lines` lines of `lineBytes` from the
    // feed, or `lines` packets from the packet source; *stride tells how far
    // apart the lines' bytes lie. False when the feed sends nothing.
    bool Fetch(uint32_t lines, uint32_t lineBytes, size_t* stride);
    // Writes the buffer's lines from block_ through the port's DMA.
    void WriteBuffer(uint32_t deviceBase, const LineDmaWriter::Geometry& geometry, size_t stride);

    mutable std::mutex mutex_;
    bool running_ = false;
    // Running in a stream mode with a buffer size (buffers are filled), or
    // in video mode (fields arrive).
    bool moving_ = false;
    bool video_ = false;
    const unsigned index_;
    const VideoSignal* signal_ = nullptr;
    bool secondFirst_ = false;
    std::function<uint32_t()> mask_;
    uint64_t fields_ = 0;
    uint64_t sinceStart_ = 0;
    uint64_t generation_ = 0;
    uint64_t bitRate_ = kDefaultBitRate;
    // Stream modes: what arrived since the last buffer, the rate during the
    // step under way and the step's length.
    BitNs arrived_ = 0;
    uint64_t rate_ = 0;
    uint64_t step_ = 0;
    StreamFeed* feed_ = nullptr;
    // Used on the clock's event thread only: what arrived for the buffer
    // being filled, the line buffer of its DMA writer, and the bar line of
    // video mode (made once per line length).
    std::vector<uint8_t> block_;
    std::vector<uint8_t> packetLine_;
    std::vector<uint8_t> fieldLine_;
    TsPacketSource source_;
    BufferAddressBlock550x& sets_;
    PortDma550x dma_;
    DeferredWork work_;
    TransactionLog<TsControlWrite> controlLog_;
};

} // namespace ocq::sim
