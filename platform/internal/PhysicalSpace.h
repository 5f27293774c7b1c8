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
// Maps a buffer page by page under one hold of the space's lock: `pages`
// host pages from the page-aligned firstHostPage, each onto a frame of its
// own that exposes only the buffer's bytes (from byteOffset in the first
// page, byteCount bytes in all); their numbers go to frames[]. False (and
// nothing mapped) when the region is full.
bool MapBufferPages(Region region, uintptr_t firstHostPage, uint32_t byteOffset, uint64_t byteCount,
                    size_t pages, uint64_t* frames);
// Unmaps frames; unknown frames are a programming error (aborts).
void Unmap(uint64_t firstFrame, size_t count);
// Unmaps the listed frames (an MDL's pages) under one hold of the space's
// lock, which the device models' DMA also takes for every transfer.
void UnmapEach(const uint64_t* frames, size_t count);
// Region of locked MDL pages (PhysSetLockedPagesAbove4G).
Region LockedPageRegion();

} // namespace ocq::platform::phys
