// The buffer-address block of bridge family 550x (BAR0 + 0x8000): twelve
// sets, set j at 36 j, one per DMA port.
//   +0x00        control and status: bits 3-5 the hardware buffer being
//                filled (chip-controlled), bits 0-2 storage; writing bit 6
//                resets the set: the control reads 64 until the reset has
//                settled (kResetNs later) and 0 after, with the buffer index
//                back at 0. Fault switch: SetNeverSettles on ControlRegister
//                keeps it at 64.
//   +0x04 + 4 k  start offset of hardware buffer k (0-7)
//   0xFF0 (W)    block reset; 0xFFC (R) module identification.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class BufferAddressBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x8000;
    static constexpr unsigned kSets = 12;
    static constexpr unsigned kBuffers = 8;
    static constexpr uint32_t kSetStride = 36;
    static constexpr uint32_t kResetBit = 0x40;
    static constexpr uint64_t kResetNs = 20'000;
    static constexpr uint32_t kModuleId = 0xA0800100;

    BufferAddressBlock550x();

    static uint32_t ControlOffset(unsigned set) { return kSetStride * set; }
    static uint32_t OffsetOffset(unsigned set, unsigned buffer) { return kSetStride * set + 4 + 4 * buffer; }

    uint32_t Control(unsigned set) const { return Reg(ControlOffset(set)).Value(); }
    uint32_t Offset(unsigned set, unsigned buffer) const { return Reg(OffsetOffset(set, buffer)).Value(); }
    // Chip side: the hardware buffer a set is filling.
    unsigned CurrentBuffer(unsigned set) const { return (Control(set) >> 3) & 7; }
    void SetCurrentBuffer(unsigned set, unsigned buffer);
    Register& ControlRegister(unsigned set) const { return Reg(ControlOffset(set)); }
};

} // namespace ocq::sim
