// The interrupt block of bridge model 5631 (BAR0 + 0x108000): 128 vectors in
// four status groups, with the chip's vector routing tables.
#pragma once

#include "sim/bridge/InterruptBlock.h"

namespace ocq::sim {

class InterruptBlock5631 : public InterruptBlock {
public:
    static constexpr uint32_t kBase = 0x108000;
    static constexpr uint32_t kModuleId = 0xA1090100; // bits 8-11: the block's revision

    InterruptBlock5631();
};

} // namespace ocq::sim
