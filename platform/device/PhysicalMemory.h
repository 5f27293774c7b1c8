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
// A scattered write whose bytes a device model produces in place, as a DMA
// engine streams them: piece i is pieces[i].length bytes at
// pieces[i].busAddress, the transfer's bytes from pieces[i].offset on. Under
// one hold of the address space, each piece whose bytes are all mapped is
// filled (fill(context, out, offset, n) for each page's part of it: n bytes at
// `out`, the transfer's bytes from `offset` on), in order; a piece with any
// unmapped byte is left as it is (nothing of it written), as a master abort
// would. Returns the number of pieces left unwritten. `fill` writes its part
// (with PhysFillCopy) and calls nothing of the platform, so a model's frame is
// written once, straight into the pages, and a page unmapped afterwards sees
// no late store.
using PhysFillPiece = void (*)(void* context, void* out, size_t offset, size_t n);
struct PhysPiece {
    uint64_t busAddress;
    uint64_t offset;
    uint32_t length;
};
size_t PhysFillPieces(const PhysPiece* pieces, size_t count, PhysFillPiece fill, void* context);
// Copies n bytes into a fill's `out`, a whole cache line a store where they
// are aligned: cached stores or streaming (non-temporal) ones, whichever the
// address space found faster lately for fills this large (the faster kind for
// a frame written into cold pages changes from run to run on one machine);
// streaming stores are fenced before the address space is let go. Not by
// memcpy, whose `rep movsb` for copies of this size was the slowest into cold
// pages. Only inside a fill of PhysFillPieces.
void PhysFillCopy(void* out, const void* from, size_t n);
// True when every byte of the range is mapped.
bool PhysIsMapped(uint64_t busAddress, size_t length);
// Number of page frames currently mapped.
size_t PhysMappedPageCount();

// Where locked MDL pages land: below 4 GB (the default) or above it, to
// exercise the high address word of 64-bit page tables.
void PhysSetLockedPagesAbove4G(bool above);

} // namespace ocq::platform
