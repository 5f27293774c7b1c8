// The DMA control block of bridge model 5631 (BAR0 + 0x12C000): the ports'
// select registers (0x080 to 0x0B0), the audio output configuration groups
// (0x100 to 0x10C, 0x180 to 0x18C) and the stream configuration registers
// (0x200 to 0x210) are stored as written; 0x000, 0x004 and 0x800 likewise.
// The state words (0x110 to 0x12C, 0x190 to 0x1AC, 0x400) read 0.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class DmaControlBlock5631 : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x12C000;
    static constexpr uint32_t kSelect = 0x080;
    static constexpr uint32_t kStreamConfig = 0x200;

    DmaControlBlock5631();

    // The stored value of a register (0 where there is none).
    uint32_t Value(uint32_t offset) const;
};

} // namespace ocq::sim
