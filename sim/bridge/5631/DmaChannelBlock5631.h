// A DMA channel block of bridge model 5631 (BAR0 + 0x120000 + 0x1000 n, one
// per port), with its engine. Each block is wired to one input of the chip,
// which decides what the engine writes (Content).
//   0x000  block control: bit 0 enables the block; other bits stored
//   0x008  bits 0-2: the last hardware buffer of the turn (7: buffers 0-7,
//          3: buffers 0-3); stored
//   0x004, 0x00C, 0xFF4  stored
//   0x400, 0x410  read-only 0;  0x404 position counter: lines of the buffer
//          being filled already written (always 0: a buffer is written at
//          once when its time is up)
//   0xFF0  writing 1 resets the engine: it stops, the enable bits of the
//          block and of channel 0 clear, and the next start fills hardware
//          buffer 0 first; stored
//   0xFF8  read-only 0;  0xFFC  module identification
//   channel s at 0x010 + 0x100 s (the engine runs channel 0; channels 1 and
//   2 only store):
//     +0x00  channel control: bit 0 enables the channel; the mode is stored
//     +0x10, +0x30  descriptors 0 and 1: control, buffer address (buffers 0
//            and 1), size in bytes, line pitch, bytes per line, lines
//     +0x78 .. +0x8C  buffer addresses of hardware buffers 2 to 7
//     +0x90  status (read-only): bits 26-28 the hardware buffer being filled
//     +0x94, +0xA0, +0xA4  read-only 0
//   channel 0 interrupt registers at 0xFD8: +0 enable-clear, +4 enable-set,
//   +8 status, +12 enable, +16 status-clear (write 1s), +20 status-set.
//   Status bit 0x800: a buffer was completed; 0x1000: a buffer could not be
//   written (a page-table unit not ready, an address beyond the units or
//   outside host memory).
// While block and channel 0 are enabled the engine completes one hardware
// buffer every period (clock events; for video the period is a field, 59.94
// a second, and a buffer of a whole frame, whose lines are more than a field
// has and follow one another, takes two), buffers 0 to 7 (or 0x008's count)
// in turn: it writes
// "lines" lines of "bytes per line" bytes, "line pitch" apart, from the
// buffer's address through the port common block's page tables (descriptor
// 0's geometry for even buffers, descriptor 1's for odd ones), advances the
// status to the next buffer, sets status bit 0x800 and raises the block's
// interrupt vector while that bit is enabled.
// What is written (checkable by tests):
//   Video  YUY2 75% colour bars (eight bars across the line); the first
//          eight bytes of each line are the frame counter (u32, buffers
//          completed so far) and the line number (u32).
//   Vbi    raw samples: byte i of line l is (l + i) mod 256.
//   Audio  16-bit stereo ramp: sample frame n (counted over all buffers)
//          has left n and right -n (mod 2^16).
//   Ts     each line is a packet of a TsPacketSource on PID 0x100 (one
//          program: PAT and PMT packets between numbered stream packets),
//          unless a chip is wired to the port (SetFeed): then its byte
//          stream fills the buffers line by line, one buffer in the time its
//          bytes take at the chip's rate, and while it sends nothing no
//          buffer completes.
// The bridge connects the port's input only while the DMA control block's
// select register(s) of the port hold the port's input (SetInputSelected);
// an unselected input delivers nothing, so no buffer completes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sim/bridge/5631/PortCommonBlock5631.h"
#include "sim/bridge/DeferredWork.h"
#include "sim/mmio/RegisterBlock.h"
#include "sim/source/StreamFeed.h"
#include "sim/source/TsPacketSource.h"

namespace ocq::sim {

class DmaChannelBlock5631 : public RegisterBlock {
public:
    enum class Content { Video, Vbi, Audio, Ts };

    static constexpr uint32_t kFirstBase = 0x120000;
    static constexpr uint32_t kBlockControl = 0x000;
    static constexpr uint32_t kPosition = 0x404;
    static constexpr uint32_t kEngineReset = 0xFF0;
    // Read-only state words the model reads as 0.
    static constexpr uint32_t kState400 = 0x400;
    static constexpr uint32_t kState410 = 0x410;
    static constexpr uint32_t kStateFF8 = 0xFF8;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr uint32_t kModuleIdValue = 0xA1200100;
    static constexpr uint32_t kChannel0 = 0x010;
    static constexpr uint32_t kChannelStatus = 0x90;
    static constexpr uint32_t kIrqEnableClear = 0xFD8;
    static constexpr uint32_t kIrqEnableSet = 0xFDC;
    static constexpr uint32_t kIrqStatus = 0xFE0;
    static constexpr uint32_t kIrqEnable = 0xFE4;
    static constexpr uint32_t kIrqStatusClear = 0xFE8;
    static constexpr uint32_t kIrqStatusSet = 0xFEC;
    static constexpr uint32_t kIrqBufferDone = 0x800;
    static constexpr uint32_t kIrqBufferFault = 0x1000;
    static constexpr unsigned kBuffers = 8;
    // The most lines a field of the decoder's output has (625 lines).
    static constexpr uint32_t kVideoFieldLines = 288;

    // The offset (from the block) of hardware buffer k's address register.
    static constexpr uint32_t BufferAddressOffset(unsigned k) {
        return k == 0 ? kChannel0 + 0x14 : k == 1 ? kChannel0 + 0x34 : kChannel0 + 0x78 + 4 * (k - 2);
    }

    DmaChannelBlock5631(std::string name, Content content, PortCommonBlock5631& tables, uint64_t periodNs);

    // Called on each interrupt the block raises (the bridge raises the
    // port's vector from it).
    void SetOutput(std::function<void()> raise);
    void SetPeriodNs(uint64_t periodNs);
    // The chip that drives the port from now on (null: the block's own
    // content again). The feed outlives its use by the block.
    void SetFeed(StreamFeed* feed);
    // Whether the port's input is connected to the engine now (the DMA
    // control block's select registers): while it is not, nothing arrives
    // and no buffer completes. Without one the input is always connected.
    void SetInputSelected(std::function<bool()> selected);

    uint64_t BuffersCompleted() const;
    uint64_t BufferFaults() const;
    bool Running() const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    struct Geometry {
        uint32_t address, pitch, bytesPerLine, lines;
    };
    uint32_t Stored(uint32_t offset) const;
    // Starts or stops the engine after an enable changed. Under the lock.
    void UpdateEngineLocked();
    void FillNext(uint64_t generation);
    // How long a buffer of that geometry takes: at the feed's rate (bit/s)
    // while it sends, else the block's period (video: a field, or two for a
    // buffer of a whole frame). Under the lock.
    uint64_t PeriodOf(const Geometry& g, uint64_t bitRate) const;
    // Writes the buffer from the feed's bytes (fed) or the block's content.
    bool WriteBuffer(const Geometry& g, const std::vector<uint8_t>* fed);
    void MakeLine(uint32_t line, std::vector<uint8_t>& bytes);

    const Content content_;
    PortCommonBlock5631& tables_;
    mutable std::mutex mutex_;
    std::map<uint32_t, uint32_t> stored_;
    std::function<void()> raise_;
    StreamFeed* feed_ = nullptr;
    std::function<bool()> selected_;
    uint64_t periodNs_;
    bool running_ = false;
    uint64_t generation_ = 0;
    unsigned current_ = 0;
    uint32_t irqStatus_ = 0;
    uint32_t irqEnable_ = 0;
    uint64_t completed_ = 0;
    uint64_t faults_ = 0;
    // Pattern state, changed only by the engine (on the clock's event thread).
    uint32_t frameCounter_ = 0;
    uint16_t sampleCounter_ = 0;
    std::vector<uint8_t> line_; // the line being written, kept from buffer to buffer
    bool barsMade_ = false;     // line_ holds the bars (video), only the stamp changes
    TsPacketSource packets_;
    std::vector<uint8_t> packet_; // the packet of the line being made (Ts)
    // Last: destroyed first, so no fill event outlives the state it uses.
    DeferredWork work_;
};

} // namespace ocq::sim
