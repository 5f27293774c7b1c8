// The platform's physical address space, as device models see it.
//
// Common buffers and locked MDL pages get bus addresses (page frame number
// times PAGE_SIZE plus the offset) in one address space. A device model reads
// and writes guest memory only through these calls, never through a host
// pointer. Only the bytes that were handed out are reachable: a page of a
// locked user buffer exposes just the part of the page that lies in the
// buffer. An access that touches any unmapped byte fails as a whole (nothing
// is copied) and returns false, as a master abort would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocq::platform {

bool PhysRead(uint64_t busAddress, void* out, size_t length);
bool PhysWrite(uint64_t busAddress, const void* data, size_t length);
// A write whose bytes a device model produces in place, as a DMA engine
// streams them: when every byte of the range is mapped, fill(context, out,
// offset, n) is called for each page's piece (n bytes at `out`, which are the
// range's bytes from `offset` on) and true is returned; otherwise nothing is
// written and false is returned. `fill` runs under the address space's lock:
// it writes its piece and calls nothing of the platform. A model gathering
// a page from its own lines writes them once, instead of into a page of its
// own and then again with PhysWrite.
using PhysFillPiece = void (*)(void* context, void* out, size_t offset, size_t n);
bool PhysFill(uint64_t busAddress, size_t length, PhysFillPiece fill, void* context);
// True when every byte of the range is mapped.
bool PhysIsMapped(uint64_t busAddress, size_t length);
// Number of page frames currently mapped.
size_t PhysMappedPageCount();

// Where locked MDL pages land: below 4 GB (the default) or above it, to
// exercise the high address word of 64-bit page tables.
void PhysSetLockedPagesAbove4G(bool above);

} // namespace ocq::platform
