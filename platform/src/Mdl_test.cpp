// Caller memory: probes through the exception macros, locked pages and the
// bus addresses device models see.
#include "platform/device/PhysicalMemory.h"
#include "platform/nt.h"
#include "platform/testing/CallerContext.h"
#include "platform/testing/PoolHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ocq::platform;

namespace {

// Tests the path a driver takes with a caller's buffer: allocate an MDL, lock it inside the
// exception macros, use its pages, then unlock and free. Scopes set the calling process and mode,
// and registrations say which memory that process owns. The locked pages are then read and written
// through their bus addresses, as a device would, to show that exactly the buffer's bytes are
// reachable. Global counts of pool, frames and locked MDLs reveal leaks, so a test must release
// what it locks.
constexpr ProcessId kApp = 7;

// What a driver does with an application's buffer: allocate an MDL, probe
// and lock inside the exception macros, free the MDL on a fault.
NTSTATUS LockCallerBuffer(void* address, ULONG length, PMDL* out) {
    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
    volatile NTSTATUS status = STATUS_SUCCESS;
    NT_TRY {
        MmProbeAndLockPages(mdl, ExGetPreviousMode(), IoModifyAccess);
    } NT_EXCEPT {
        status = GetExceptionCode();
    }
    // A failed lock leaves the MDL without frames, so freeing it here is enough and does not count
    // as freed while locked.
    if (!NT_SUCCESS(status)) {
        IoFreeMdl(mdl);
        return status;
    }
    *out = mdl;
    return STATUS_SUCCESS;
}

// The order matters: freeing first would count as a leak, and unlocking would then touch freed
// memory.
void Unlock(PMDL mdl) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// The two spare pages cover the alignment, which skips at most one byte less than a page, and
// leave at least a page of slack behind the data. The data pointer aims into the vector, so the
// storage must not be resized.
struct AppBuffer {
    explicit AppBuffer(size_t size, size_t offset = 0) : storage(size + offset + 2 * PAGE_SIZE) {
        // Rounds up to a page boundary: with 4096-byte pages, 0x1010 + 0xFFF = 0x200F, masked to
        // 0x2000. The requested offset is thus the exact offset within the page.
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(storage.data()) + PAGE_SIZE - 1) & ~uintptr_t(PAGE_SIZE - 1);
        data = reinterpret_cast<uint8_t*>(aligned) + offset;
        length = size;
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
    size_t length;
};

TEST(Probe, AnUnregisteredUserRangeFailsThroughTheExceptBlockAndLeaksNothing) {
    AppBuffer app(256);
    CallerContextScope caller(UserMode, kApp);
    // Taken before the attempt, since the checks below compare against whatever was already
    // outstanding.
    const size_t pool = PoolOutstandingTotal(), frames = PhysMappedPageCount();
    PMDL mdl = nullptr;
    EXPECT_EQ(LockCallerBuffer(app.data, 256, &mdl), STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(PoolOutstandingTotal(), pool);
    EXPECT_EQ(PhysMappedPageCount(), frames);
    EXPECT_EQ(LockedMdlCount(), 0u);
    // No exception scope may stay active once the raise has been handled.
    EXPECT_EQ(seh::ActiveFrameCount(), 0);
}

TEST(Probe, RangesMustLieWhollyInTheCallersOwnWritableMemory) {
    AppBuffer app(512);
    // One buffer, two adjoining registrations: bytes 0 to 255 are writable and 256 to 511 are
    // read-only. The case at 200 for 100 bytes ends at 300, so its last 44 bytes fail the write
    // check.
    UserMemoryRegistration registered(kApp, app.data, 256);
    UserMemoryRegistration readOnly(kApp, app.data + 256, 256, false);
    struct Case { ProcessId process; size_t offset; ULONG length; NTSTATUS expected; };
    const Case cases[] = {
        {kApp, 0, 256, STATUS_SUCCESS},
        {kApp, 255, 1, STATUS_SUCCESS},
        {kApp, 200, 100, STATUS_ACCESS_VIOLATION},   // runs into read-only memory
        {kApp, 256, 16, STATUS_ACCESS_VIOLATION},    // read-only, write asked
        {kApp + 1, 0, 16, STATUS_ACCESS_VIOLATION},  // another application
    };
    for (const Case& c : cases) {
        CallerContextScope caller(UserMode, c.process);
        PMDL mdl = nullptr;
        const NTSTATUS status = LockCallerBuffer(app.data + c.offset, c.length, &mdl);
        EXPECT_EQ(status, c.expected) << "offset " << c.offset << " length " << c.length;
        // Unlocked within the loop, so that the locked count can be zero at the end.
        if (NT_SUCCESS(status)) Unlock(mdl);
    }
    EXPECT_EQ(LockedMdlCount(), 0u);
}

TEST(Probe, ProbeForReadAndWriteRaiseForBadRanges) {
    AppBuffer app(64);
    UserMemoryRegistration registered(kApp, app.data, 64, false);
    CallerContextScope caller(UserMode, kApp);
    volatile NTSTATUS code = STATUS_SUCCESS;
    NT_TRY { ProbeForRead(app.data, 64, 1); } NT_EXCEPT { code = GetExceptionCode(); }
    EXPECT_EQ(code, STATUS_SUCCESS);
    NT_TRY { ProbeForWrite(app.data, 64, 1); } NT_EXCEPT { code = GetExceptionCode(); }
    EXPECT_EQ(code, STATUS_ACCESS_VIOLATION);
    code = STATUS_SUCCESS;
    // The buffer starts on a page boundary, so one byte further on cannot be 4-aligned. The four
    // bytes lie inside registered memory, which leaves alignment as the sole reason to raise.
    NT_TRY { ProbeForRead(app.data + 1, 4, 4); } NT_EXCEPT { code = GetExceptionCode(); }
    EXPECT_EQ(code, STATUS_DATATYPE_MISALIGNMENT);
    EXPECT_EQ(seh::ActiveFrameCount(), 0);
}

// By the time an except block runs, its own scope no longer catches. The second raise therefore
// goes outwards, and the outer flag becomes 1 only if the newer status arrives there.
TEST(Probe, ARaiseInsideAnExceptBlockReachesTheOuterScope) {
    volatile int inner = 0, outer = 0;
    NT_TRY {
        NT_TRY { ExRaiseStatus(STATUS_ACCESS_VIOLATION); } NT_EXCEPT {
            inner = 1;
            ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
        }
    } NT_EXCEPT {
        outer = GetExceptionCode() == STATUS_INSUFFICIENT_RESOURCES;
    }
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(seh::ActiveFrameCount(), 0);
}

// With no caller scope the mode is KernelMode, so the vector needs no registration: the lock
// checks just that the address is not null.
TEST(Probe, KernelModeProbesOfKernelMemorySucceed) {
    std::vector<uint8_t> kernel(100);
    PMDL mdl = nullptr;
    ASSERT_EQ(LockCallerBuffer(kernel.data(), 100, &mdl), STATUS_SUCCESS);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute), kernel.data());
    EXPECT_TRUE(mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA);
    // Unlocking also drops the system mapping, so no separate unmap call is needed.
    Unlock(mdl);
}

// The buffer covers 3805 bytes of the first page, 4096 of the second and 99 of the third. Reads
// and writes at those edges show that a frame exposes the buffer's part of its page and nothing
// beside it.
TEST(LockedPages, BusAddressesReachExactlyTheBufferBytes) {
    // 8000 bytes starting 0x123 into a page: three pages.
    AppBuffer app(8000, 0x123);
    for (size_t i = 0; i < app.length; ++i) app.data[i] = uint8_t(i * 7);
    UserMemoryRegistration registered(kApp, app.data, app.length);
    CallerContextScope caller(UserMode, kApp);
    PMDL mdl = nullptr;
    ASSERT_EQ(LockCallerBuffer(app.data, ULONG(app.length), &mdl), STATUS_SUCCESS);
    ASSERT_EQ(ADDRESS_AND_SIZE_TO_SPAN_PAGES(app.data, app.length), 3u);
    EXPECT_EQ(MmGetMdlByteOffset(mdl), 0x123u);
    EXPECT_EQ(MmGetMdlByteCount(mdl), 8000u);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), app.data);
    EXPECT_EQ(mdl->Process, CallerProcessObject(kApp));
    const PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);

    // Read back the first page's part, then write across the page boundary.
    uint8_t first[16];
    // A bus address is the frame number shifted by the page size, plus the offset within the page;
    // the first frame's usable bytes begin at 0x123.
    ASSERT_TRUE(PhysRead((uint64_t(pfns[0]) << PAGE_SHIFT) + 0x123, first, sizeof first));
    EXPECT_EQ(0, std::memcmp(first, app.data, sizeof first));
    const size_t firstPageBytes = PAGE_SIZE - 0x123;
    const uint8_t pattern[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(PhysWrite((uint64_t(pfns[1]) << PAGE_SHIFT), pattern, sizeof pattern));
    EXPECT_EQ(0, std::memcmp(app.data + firstPageBytes, pattern, sizeof pattern));
    for (int i = 0; i < 3; ++i) EXPECT_LT(uint64_t(pfns[i]) << PAGE_SHIFT, 1ull << 32);

    // Bytes of the pages outside the buffer are not reachable.
    uint8_t byte;
    EXPECT_FALSE(PhysRead((uint64_t(pfns[0]) << PAGE_SHIFT) + 0x122, &byte, 1));
    // 8000 - 3805 - 4096 = 99, so offset 98 is the last readable byte of the third page and 99 is
    // the first refused.
    const size_t lastBytes = 8000 - firstPageBytes - PAGE_SIZE;
    EXPECT_TRUE(PhysRead((uint64_t(pfns[2]) << PAGE_SHIFT) + lastBytes - 1, &byte, 1));
    EXPECT_FALSE(PhysRead((uint64_t(pfns[2]) << PAGE_SHIFT) + lastBytes, &byte, 1));

    // Saved before the unlock, which zeroes the frame numbers and is followed by freeing the MDL.
    const uint64_t stale = uint64_t(pfns[1]) << PAGE_SHIFT;
    Unlock(mdl);
    EXPECT_FALSE(PhysWrite(stale, pattern, 1));
}

// A device model producing a scattered DMA write in place: each piece's
// bytes land in the buffer as the transfer's bytes from the piece's offset
// on, and a piece with any unmapped byte writes nothing at all while the
// other pieces are written.
TEST(LockedPages, AFillWritesEachPieceInPlaceOnlyWhenEveryByteOfItIsMapped) {
    AppBuffer app(8000, 0x123);
    std::memset(app.data, 0, app.length);
    UserMemoryRegistration registered(kApp, app.data, app.length);
    CallerContextScope caller(UserMode, kApp);
    PMDL mdl = nullptr;
    ASSERT_EQ(LockCallerBuffer(app.data, ULONG(app.length), &mdl), STATUS_SUCCESS);
    const PFN_NUMBER* pfns = MmGetMdlPfnArray(mdl);
    const uint64_t first = (uint64_t(pfns[0]) << PAGE_SHIFT) + 0x123;
    const size_t firstPageBytes = PAGE_SIZE - 0x123;
    struct Calls {
        size_t count = 0, bytes = 0;
    } calls;
    // The lambda captures nothing and reaches its counters through the context pointer. Each byte
    // depends on its offset in the transfer, so a piece filled from the wrong offset shows up in
    // the comparison below.
    const PhysFillPiece fill = [](void* context, void* out, size_t offset, size_t n) {
        auto* c = static_cast<Calls*>(context);
        ++c->count;
        c->bytes += n;
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(out)[i] = uint8_t((offset + i) * 3 + 1);
    };
    // The first page's bytes; one byte past the first page's frame (the next
    // frame is not the buffer's); 100 bytes of the second page, as the
    // transfer's bytes from 5000 on; within one page, a byte before the
    // buffer's start and a byte past its end (the third page holds its last
    // 99 bytes).
    const uint64_t third = uint64_t(pfns[2]) << PAGE_SHIFT;
    // Each piece is a bus address, an offset in the transfer and a length. The first and third
    // fit; the others each cover a single byte too many, such as 3806 bytes where the first page
    // holds 3805.
    const PhysPiece pieces[] = {{first, 0, uint32_t(firstPageBytes)},
                                {first, 0, uint32_t(firstPageBytes + 1)},
                                {uint64_t(pfns[1]) << PAGE_SHIFT, 5000, 100},
                                {first - 1, 0, 2},
                                {third, 0, 100}};
    // The return value counts the pieces left unwritten, three of five here. The callback ran for
    // the other two, with 3805 + 100 = 3905 bytes in total.
    EXPECT_EQ(3u, PhysFillPieces(pieces, 5, fill, &calls)) << "the pieces reaching past the buffer are left";
    EXPECT_EQ(2u, calls.count);
    EXPECT_EQ(firstPageBytes + 100, calls.bytes);
    size_t wrong = 0;
    for (size_t i = 0; i < firstPageBytes; ++i) wrong += app.data[i] != uint8_t(i * 3 + 1);
    for (size_t i = 0; i < 100; ++i) wrong += app.data[firstPageBytes + i] != uint8_t((5000 + i) * 3 + 1);
    EXPECT_EQ(0u, wrong);
    // The byte just after the 100 filled ones keeps its zero from the memset.
    EXPECT_EQ(0, app.data[firstPageBytes + 100]);

    // The buffer unlocked: nothing produced or written.
    const PhysPiece second = pieces[2];
    Unlock(mdl);
    calls = Calls{};
    EXPECT_EQ(1u, PhysFillPieces(&second, 1, fill, &calls));
    EXPECT_EQ(0u, calls.count);
}

TEST(LockedPages, CanBePlacedAbove4G) {
    std::vector<uint8_t> kernel(64);
    PhysSetLockedPagesAbove4G(true);
    PMDL mdl = nullptr;
    ASSERT_EQ(LockCallerBuffer(kernel.data(), 64, &mdl), STATUS_SUCCESS);
    // The setting matters when the pages are locked, so it can be switched back while the MDL
    // still holds its high frame.
    PhysSetLockedPagesAbove4G(false);
    EXPECT_GE(uint64_t(MmGetMdlPfnArray(mdl)[0]) << PAGE_SHIFT, 1ull << 32);
    Unlock(mdl);
}

TEST(LockedPages, AnMdlFreedWhileLockedGivesItsFramesBackAndIsCounted) {
    std::vector<uint8_t> kernel(64);
    const size_t frames = PhysMappedPageCount(), leaked = MdlsFreedWhileLocked();
    PMDL mdl = nullptr;
    ASSERT_EQ(LockCallerBuffer(kernel.data(), 64, &mdl), STATUS_SUCCESS);
    IoFreeMdl(mdl);
    EXPECT_EQ(PhysMappedPageCount(), frames);
    // The leak counter is never reset, hence the comparison with its earlier value, while the
    // locked count drops back to zero.
    EXPECT_EQ(MdlsFreedWhileLocked(), leaked + 1);
    EXPECT_EQ(LockedMdlCount(), 0u);
}

TEST(LockedPages, NonPagedPoolMdlsAreMappedUntilFreed) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 100, MAKE_POOL_TAG("Test"));
    PMDL mdl = IoAllocateMdl(block, 100, FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), block);
    uint8_t value = 0x42;
    // The shifted frame number has zero low bits, so OR adds the block's offset within its page.
    ASSERT_TRUE(PhysWrite(uint64_t(MmGetMdlPfnArray(mdl)[0]) << PAGE_SHIFT | BYTE_OFFSET(block), &value, 1));
    EXPECT_EQ(*static_cast<uint8_t*>(block), 0x42);
    const size_t frames = PhysMappedPageCount();
    IoFreeMdl(mdl);
    // The pool block may straddle a page boundary, so the expected drop is computed from its
    // address rather than taken as one.
    EXPECT_EQ(PhysMappedPageCount(), frames - ADDRESS_AND_SIZE_TO_SPAN_PAGES(block, 100));
    ExFreePoolWithTag(block, 0);
}

TEST(LockedPages, IoAllocateMdlFailsWhenThePoolDoes) {
    char buffer[8];
    // Eight bytes are far below the size limit, so a null result must come from the failed pool
    // request. The reset afterwards keeps the injection out of later tests.
    PoolFailNthAllocation(1);
    EXPECT_EQ(IoAllocateMdl(buffer, 8, FALSE, FALSE, nullptr), nullptr);
    PoolResetFailureInjection();
}

TEST(CallerContext, ScopesNestAndRestore) {
    EXPECT_EQ(ExGetPreviousMode(), KernelMode);
    EXPECT_EQ(CallerProcessId(), kSystemProcess);
    {
        CallerContextScope outer(UserMode, 3);
        EXPECT_EQ(ExGetPreviousMode(), UserMode);
        {
            // The inner scope replaces both mode and process; leaving its block must bring back
            // process 3, not the system default.
            CallerContextScope inner(KernelMode, 4);
            EXPECT_EQ(CallerProcessId(), 4u);
        }
        EXPECT_EQ(CallerProcessId(), 3u);
    }
    EXPECT_EQ(ExGetPreviousMode(), KernelMode);
}

} // namespace
