// Device memory ranges of the platform's physical address space.
//
// A range registered here is what MmMapIoSpace can map: the register window
// it hands out forwards every READ_REGISTER_* / WRITE_REGISTER_* access to the
// range's handler with the offset into the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ocq::platform {

struct MmioRangeHandler {
    std::function<uint32_t(uint64_t offset, unsigned width)> read;
    std::function<void(uint64_t offset, unsigned width, uint32_t value)> write;
};

// Physical addresses for device memory: a naturally aligned block in the
// device hole below 4 GB (0xC0000000 up), 0 when the hole is full. A block is
// not handed out again until the range registered on it is unregistered and
// no window maps it any more.
uint64_t MmioAllocatePhysical(uint64_t length);
// Registers a range; false when it overlaps one that is registered.
bool MmioRegisterRange(uint64_t physicalBase, uint64_t length, MmioRangeHandler handler);
// Removes the range. Windows still mapped over it read all ones and drop
// writes from then on, as a device that has gone.
void MmioUnregisterRange(uint64_t physicalBase);

// Windows currently mapped (tests check that unmapping left none behind).
size_t MmioMappedWindowCount();

} // namespace ocq::platform
