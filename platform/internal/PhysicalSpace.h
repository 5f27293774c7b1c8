// The platform's physical address space, as the memory manager and the DMA
// adapters fill it: page frames that stand for host memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::platform::phys {

enum class Region { Below4G, Above4G };

// Maps pageCount consecutive frames onto whole host pages starting at the
// page-aligned host address. Returns the first frame number, 0 when the region
// is full.
uint64_t MapContiguous(Region region, const void* hostPages, size_t pageCount);
// Maps one frame onto the part [validStart, validEnd) of the host page that
// starts at hostPage (page-aligned). Returns the frame number, 0 when full.
uint64_t MapPartialPage(Region region, uintptr_t hostPage, uint32_t validStart, uint32_t validEnd);
// Unmaps frames; unknown frames are a programming error (aborts).
void Unmap(uint64_t firstFrame, size_t count);
// Unmaps the listed frames (an MDL's pages) under one hold of the space's
// lock, which the device models' DMA also takes for every transfer.
void UnmapEach(const uint64_t* frames, size_t count);
// Region of locked MDL pages (PhysSetLockedPagesAbove4G).
Region LockedPageRegion();

} // namespace ocq::platform::phys
