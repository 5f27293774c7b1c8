// Memory descriptor lists: probing, locking and the frame numbers of their pages.
#include "platform/internal/BugCheck.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"
#include "platform/testing/CallerContext.h"

#include <atomic>
#include <cstdio>

using namespace ocq::platform;

namespace {

// Builds memory descriptor lists (MDLs) over caller or pool buffers and gives their pages frame
// numbers in the physical space, through which device models reach the bytes. An MDL gains frames
// either by being probed and locked or by being built for nonpaged pool, and its flags record
// which. Later calls go by those flags: unlocking demands the locked one, and freeing uses them to
// decide whether frames must be given back first. Two atomic counters follow the MDLs now locked
// and those freed while locked.
constexpr ULONG kMdlTag = MAKE_POOL_TAG("Mdl ");
// Either flag means that the frame array holds live frames, so locking again would overwrite their
// numbers and lose them.
constexpr CSHORT kFrameFlags = MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL;

std::atomic<size_t> g_lockedMdls{0};
std::atomic<size_t> g_freedWhileLocked{0};

// Counts pages touched, not bytes divided by page size: 8000 bytes at offset 0x123 end at 291 +
// 8000 = 8291, past two 4096-byte pages, so the count is 3.
ULONG PageCount(const MDL* mdl) {
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
}

// Gives every page of the buffer a frame that exposes only the buffer's
// bytes, all under one hold of the physical space's lock.
bool MapPages(PMDL mdl, phys::Region region) {
    static_assert(sizeof(PFN_NUMBER) == sizeof(uint64_t));
    return phys::MapBufferPages(region, reinterpret_cast<uintptr_t>(mdl->StartVa), mdl->ByteOffset,
                                mdl->ByteCount, PageCount(mdl),
                                reinterpret_cast<uint64_t*>(MmGetMdlPfnArray(mdl)));
}

// The page count is worked out again from the MDL, so its address and length must not change while
// it has frames.
void UnmapPages(PMDL mdl) {
    const ULONG pages = PageCount(mdl);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    phys::UnmapEach(reinterpret_cast<const uint64_t*>(pfns), pages);
    for (ULONG i = 0; i < pages; ++i) pfns[i] = 0;
}

bool LockRangeIsValid(KPROCESSOR_MODE mode, const void* address, size_t length, bool write) {
    // An empty range passes in either mode, even at a null address. Kernel callers otherwise get
    // just a null check, while user ranges must belong to the calling process.
    if (length == 0) return true;
    if (mode == KernelMode) return address != nullptr;
    return IsUserMemory(CallerProcessId(), address, length, write);
}

} // namespace

namespace ocq::platform {
size_t LockedMdlCount() { return g_lockedMdls.load(); }
size_t MdlsFreedWhileLocked() { return g_freedWhileLocked.load(); }
} // namespace ocq::platform

void MmInitializeMdl(PMDL Mdl, PVOID BaseVa, SIZE_T Length) {
    Mdl->Next = nullptr;
    Mdl->Size = static_cast<CSHORT>(MmSizeOfMdl(BaseVa, Length));
    Mdl->MdlFlags = 0;
    Mdl->Process = nullptr;
    Mdl->MappedSystemVa = nullptr;
    Mdl->StartVa = PAGE_ALIGN(BaseVa);
    Mdl->ByteCount = static_cast<ULONG>(Length);
    Mdl->ByteOffset = BYTE_OFFSET(BaseVa);
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                   BOOLEAN ChargeQuota, PIRP Irp) {
    // The Size field is 16 bits wide: larger buffers cannot be described.
    const SIZE_T size = MmSizeOfMdl(VirtualAddress, Length);
    // 0x7FFF is the largest value the signed Size field holds; MmInitializeMdl narrows to it
    // without a check of its own.
    if (size > 0x7FFF) return nullptr;
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, kMdlTag));
    if (!mdl) return nullptr;
    MmInitializeMdl(mdl, VirtualAddress, Length);
    // Must follow MmInitializeMdl, which clears the flags.
    mdl->MdlFlags = MDL_ALLOCATED_FIXED_SIZE;
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
    if (!Mdl) return;
    if (Mdl->MdlFlags & MDL_PAGES_LOCKED) {
        // Windows would keep the pages locked for ever; here the frames go, so
        // no device can reach the memory later, and the leak is counted.
        std::fprintf(stderr, "IoFreeMdl: MDL %p freed with its pages still locked\n",
                     static_cast<void*>(Mdl));
        UnmapPages(Mdl);
        --g_lockedMdls;
        ++g_freedWhileLocked;
    } else if (Mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) {
        UnmapPages(Mdl);
    }
    ExFreePoolWithTag(Mdl, kMdlTag);
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                         LOCK_OPERATION Operation) {
    PMDL mdl = MemoryDescriptorList;
    const KIRQL irql = KeGetCurrentIrql();
    // Kernel buffers may be locked up to DISPATCH_LEVEL, user buffers only up to APC_LEVEL.
    if (irql > DISPATCH_LEVEL || (AccessMode == UserMode && irql > APC_LEVEL))
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "MmProbeAndLockPages at IRQL %u", irql);
    if (mdl->MdlFlags & kFrameFlags)
        BugCheck("MEMORY_MANAGEMENT", "MmProbeAndLockPages on MDL %p whose pages are already described",
                 static_cast<void*>(mdl));
    // Every check comes before the raise, which then leaves a frame that owns nothing.
    const bool write = Operation != IoReadAccess;
    // IoReadAccess means that the device reads the buffer, so read-only memory will do; the other
    // operations need it writable.
    if (!LockRangeIsValid(AccessMode, MmGetMdlVirtualAddress(mdl), mdl->ByteCount, write))
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    // On failure the locked flag is not yet set, so the caller's handler can free the MDL without
    // a second unmap or a counted leak.
    if (!MapPages(mdl, phys::LockedPageRegion())) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    if (Operation != IoReadAccess) mdl->MdlFlags |= MDL_WRITE_OPERATION;
    mdl->Process = AccessMode == UserMode ? CallerProcessObject(CallerProcessId()) : nullptr;
    ++g_lockedMdls;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "MmUnlockPages at IRQL %u", KeGetCurrentIrql());
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        BugCheck("MEMORY_MANAGEMENT", "MmUnlockPages on MDL %p whose pages are not locked",
                 static_cast<void*>(mdl));
    UnmapPages(mdl);
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA | MDL_WRITE_OPERATION);
    mdl->MappedSystemVa = nullptr;
    --g_lockedMdls;
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
        BugCheck("MEMORY_MANAGEMENT", "MmBuildMdlForNonPagedPool on locked MDL %p",
                 static_cast<void*>(mdl));
    // A rebuild gives the old frames back before new ones overwrite their numbers.
    if (mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) UnmapPages(mdl);
    if (!MapPages(mdl, phys::Region::Below4G))
        BugCheck("NO_PAGES_AVAILABLE", "no frames left for MDL %p", static_cast<void*>(mdl));
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    // Set here so that MmGetSystemAddressForMdlSafe can return it at once, without the pages being
    // locked.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->Process = nullptr;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
    if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return Mdl->MappedSystemVa;
    if (!(Mdl->MdlFlags & MDL_PAGES_LOCKED))
        BugCheck("MEMORY_MANAGEMENT", "mapping MDL %p whose pages are not locked",
                 static_cast<void*>(Mdl));
    // The system mapping of host memory is the memory itself.
    Mdl->MappedSystemVa = MmGetMdlVirtualAddress(Mdl);
    Mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return Mdl->MappedSystemVa;
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl) {
    // MDLs built for nonpaged pool do not get this flag from the build, so unmapping leaves their
    // address in place.
    if (Mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        Mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        Mdl->MappedSystemVa = nullptr;
    }
}
