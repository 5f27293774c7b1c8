// The global register block of bridge family 550x (BAR0 + 0x12000): plain
// storage words 0x000 to 0x028 (0x010 board settings, 0x014 the input mask
// of the transport-stream inputs, 0x028 from revision 2), a table of fifteen
// words from 0x02C, 0xFF0 (storage) and the module identification 0xFFC.
// Late 0x5500 chips that still report revision 1 keep bit 28 of 0x010
// (kLateRevisionBit); on earlier chips that bit reads 0 whatever was written.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class GlobalBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x12000;
    static constexpr uint32_t kInputMask = 0x014;
    static constexpr uint32_t kModuleId = 0xA1200100;
    static constexpr uint32_t kBoardWord = 0x010;
    static constexpr uint32_t kLateRevisionBit = 0x10000000;

    explicit GlobalBlock550x(bool lateRevision = false);

    uint32_t Value(uint32_t offset) const { return Reg(offset).Value(); }
};

} // namespace ocq::sim
