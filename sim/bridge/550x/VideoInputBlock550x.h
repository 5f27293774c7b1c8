// A video input block of bridge family 550x (BAR0 + 0x0000 or 0x1000), with
// the video path (port 0 or 3) and the VBI path (port 2 or 5). Modelled as
// its registers; no data moves yet.
//   0x000 control: writing exactly 0x10000 resets the block (every register
//         back to 0); bits 30-31 read 1 while the video path runs (written
//         with 0xD0020000), bits 26-27 while the VBI path runs (0x0D000000)
//   0x020..0x394 window, format and DMA registers (storage)
//   0xFE0 (R) status: bits 6-7 errors, bit 30 video field, bit 31 VBI field;
//         0xFE8 clears (write 1s), 0xFEC sets; 0xFE4 interrupt enable
//   0xFF4 storage; 0xFFC (R) module identification.
// The VBI path's data movement lives in VbiEngine550x, which watches the
// control word through the control observer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class VideoInputBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kFirstBase = 0x0000;
    static constexpr unsigned kBlocks = 2;
    static constexpr uint32_t kReset = 0x10000;
    static constexpr uint32_t kModuleId = 0xA0000100;

    explicit VideoInputBlock550x(unsigned index);

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    unsigned Resets() const { return resets_; }
    // Chip side: raise status bits (field identification, errors).
    void RaiseStatus(uint32_t bits) { Reg(0xFE0).SetBits(bits); }
    void DropStatus(uint32_t bits) { Reg(0xFE0).ClearBits(bits); }
    // Called with the control word after every write of it (set up before
    // the driver reaches the block).
    void SetControlObserver(std::function<void(uint32_t)> observer) { controlObserver_ = std::move(observer); }

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    std::vector<uint32_t> storage_;
    unsigned resets_ = 0;
    std::function<void(uint32_t)> controlObserver_;
};

} // namespace ocq::sim
