// The physical address space as a bus-mastering device reaches it.
//
// The platform binds an implementation over its DMA address space (common
// buffers, locked pages); tests may bind a plain memory. Addresses are bus
// addresses as the driver programmed them into the device. A transfer that
// touches an address nothing backs fails as a whole and returns false.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::sim {

class BusMasterPort {
public:
    virtual ~BusMasterPort() = default;
    virtual bool ReadPhysical(uint64_t busAddress, void* destination, size_t length) = 0;
    virtual bool WritePhysical(uint64_t busAddress, const void* source, size_t length) = 0;
};

} // namespace ocq::sim
