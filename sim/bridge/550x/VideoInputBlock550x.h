// A video input block of bridge family 550x (BAR0 + 0x0000 or 0x1000), with
// the video path (port 0 or 3) and the VBI path (port 2 or 5).
//   0x000 control: writing exactly 0x10000 resets the block (every register
//         back to 0); bits 30-31 read 1 while the video path runs (written
//         with 0xD0020000), bits 26-27 while the VBI path runs (0x0D000000)
//   0x020..0x394 window, format and DMA registers (storage); the video path
//         uses 0x304 (width << 16 | lines), 0x340 and 0x354 (DMA bases of
//         the first and second field), 0x344 (line pitch); the VBI path 0x180,
//         0x184, 0x390 and 0x394
//   0xFE0 (R) status: bits 6-7 errors, bit 30 video field, bit 31 VBI field;
//         0xFE8 clears (write 1s), 0xFEC sets; 0xFE4 interrupt enable
//   0xFF4 storage; 0xFFC (R) module identification.
// The data movement of the two paths lives in VideoEngine550x and
// VbiEngine550x, which watch the control word through their path's control
// observer.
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
    // Registers by offset.
    static constexpr uint32_t kControl = 0x000, kMode = 0x100;
    static constexpr uint32_t kVbiStart = 0x180, kVbiEnd = 0x184;
    static constexpr uint32_t kVideoSize = 0x304;
    static constexpr uint32_t kVideoBase = 0x340, kVideoPitch = 0x344, kSecondBase = 0x354;
    static constexpr uint32_t kVbiBase = 0x390, kVbiPitch = 0x394;
    static constexpr uint32_t kStatus = 0xFE0, kStatusClear = 0xFE8, kStatusSet = 0xFEC;
    static constexpr uint32_t kModuleIdRegister = 0xFFC;
    static constexpr uint32_t kModuleId = 0xA0000100;

    explicit VideoInputBlock550x(unsigned index);

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
    unsigned Resets() const { return resets_; }
    // Chip side: raise status bits (field identification, errors).
    void RaiseStatus(uint32_t bits) { Reg(kStatus).SetBits(bits); }
    void DropStatus(uint32_t bits) { Reg(kStatus).ClearBits(bits); }
    // Chip side: change control bits (a path that stops by itself drops its
    // running bits).
    void DropControl(uint32_t bits) { Reg(kControl).ClearBits(bits); }

    enum class Path { Video, Vbi };
    // Called with the control word after every write of it, one observer per
    // path (set up before the driver reaches the block).
    void SetControlObserver(Path path, std::function<void(uint32_t)> observer) {
        controlObservers_[path == Path::Video ? 0 : 1] = std::move(observer);
    }
    // Test switch: called on the reading thread after every read of the
    // register at `offset` (one hook at a time), with no model lock held (set
    // up before the driver reaches the block), so that a test can hold a
    // reader between the read and the write of a read-modify-write.
    void SetReadHook(uint32_t offset, std::function<void()> hook) {
        readHookOffset_ = offset;
        readHook_ = std::move(hook);
    }
    void SetControlReadHook(std::function<void()> hook) { SetReadHook(kControl, std::move(hook)); }

protected:
    void OnWritten(uint32_t offset, uint32_t value, uint32_t laneMask) override;
    void OnRead(uint32_t offset, uint32_t value) override;

private:
    std::vector<uint32_t> storage_;
    unsigned resets_ = 0;
    std::function<void(uint32_t)> controlObservers_[2];
    uint32_t readHookOffset_ = kControl;
    std::function<void()> readHook_;
};

} // namespace ocq::sim
