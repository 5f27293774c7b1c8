// The interrupt block of bridge family 550x (BAR0 + 0xA000): vectors 0 to 48
// in two status groups.
#pragma once

#include "sim/bridge/InterruptBlock.h"

namespace ocq::sim {

class InterruptBlock550x : public InterruptBlock {
public:
    static constexpr uint32_t kBase = 0xA000;
    static constexpr uint32_t kModuleId = 0xA0550100;

    InterruptBlock550x();
};

} // namespace ocq::sim
