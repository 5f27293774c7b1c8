// Whatever decodes the accesses of one memory window (a PCI BAR): a map of
// register blocks, or a memory area. Offsets are from the window's start.
#pragma once

#include <cstdint>

#include "sim/mmio/MmioAccess.h"

namespace ocq::sim {

class MmioTarget {
public:
    virtual ~MmioTarget() = default;
    virtual uint32_t Read(uint64_t offset, AccessWidth width) = 0;
    virtual void Write(uint64_t offset, AccessWidth width, uint32_t value) = 0;
};

} // namespace ocq::sim
