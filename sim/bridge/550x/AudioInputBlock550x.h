// An audio input block of bridge family 550x (BAR0 + 0x6000 or 0x7000,
// feeding port 10 or 11).
//   0x00 (R) not used; 0x04 control: bit 30 (0x40000000) runs the capture
//   0x08, 0x0C storage; 0x14, 0x18 DMA base (device address)
//   0x1C buffer length in sample frames (0: no buffers are filled)
//   0x20 acknowledge (storage; the driver writes 15)
//   0xFF4 storage; 0xFFC (R) module identification.
// While bit 30 is set and the length is not 0, the block fills one buffer of
// length x 4 bytes of 16-bit stereo from its AudioRampSource per buffer time
// at kSampleRate, at DMA base 0x14 through the port's DMA (a page at a time),
// then completes it.
// A digital input (SetSignal: an HDMI receiver in front of port 11) gives the
// sample rate instead; while it has no audio no buffer is filled.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge/DeferredWork.h"
#include "sim/bridge/550x/PortDma550x.h"
#include "sim/mmio/RegisterMapBlock.h"
#include "sim/source/AudioRampSource.h"
#include "sim/source/SignalInput.h"

namespace ocq::sim {

class AudioInputBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kFirstBase = 0x6000;
    static constexpr unsigned kBlocks = 2;
    static constexpr unsigned kFirstPort = 10;
    static constexpr uint32_t kRunBit = 0x40000000;
    static constexpr uint32_t kModuleId = 0xA0600100;
    static constexpr uint64_t kSampleRate = 48'000;

    AudioInputBlock550x(unsigned index, PortDma550x::Raise raise, BufferAddressBlock550x& sets,
                        PageTableBlock550x& tables);
    ~AudioInputBlock550x() override;

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    bool Running() const;
    AudioRampSource& Source() { return source_; }
    // The chip in front of the input (null: kSampleRate); it outlives the block.
    void SetSignal(const AudioSignal* signal);
    PortDma550x& Dma() { return dma_; }

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    void Update();
    void Schedule(uint64_t generation);
    void FillBuffer(uint64_t generation);
    std::optional<uint32_t> Rate(bool* digital) const;

    mutable std::mutex mutex_;
    bool running_ = false;
    uint64_t generation_ = 0;
    AudioRampSource source_;
    // One buffer's samples, kept from buffer to buffer (the clock's event
    // thread alone uses it).
    std::vector<uint8_t> buffer_;
    const AudioSignal* signal_ = nullptr;
    PortDma550x dma_;
    DeferredWork work_;
};

} // namespace ocq::sim
