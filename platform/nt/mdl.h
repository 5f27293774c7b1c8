// Memory descriptor lists and caller memory.
//
// An MDL describes a virtual buffer page by page. MmProbeAndLockPages checks
// the buffer against the caller's address space (a UserMode probe of a range
// that is not wholly application memory of the current process raises
// STATUS_ACCESS_VIOLATION, see platform/nt/seh.h) and gives every page a
// frame number in the platform's physical address space, which device models
// reach through platform/device/PhysicalMemory.h. MmUnlockPages takes the
// frame numbers back.
#pragma once

#include "platform/nt/types.h"

#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12

typedef ULONG_PTR PFN_NUMBER, *PPFN_NUMBER;
typedef SHORT CSHORT;

// x64 layout; the frame-number array follows the structure.
struct _MDL {
    struct _MDL* Next;
    CSHORT Size; // bytes: the structure and its frame-number array
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned start of the buffer
    ULONG ByteCount;
    ULONG ByteOffset; // offset of the buffer in its first page
};
static_assert(sizeof(MDL) == 48, "MDL x64 layout");

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010
#define MDL_PARTIAL_HAS_BEEN_MAPPED 0x0020
#define MDL_IO_PAGE_READ 0x0040
#define MDL_WRITE_OPERATION 0x0080
#define MDL_ALLOCATED_MUST_SUCCEED 0x4000

typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32
} MM_PAGE_PRIORITY;
#define MdlMappingNoWrite 0x80000000
#define MdlMappingNoExecute 0x40000000

#define BYTE_OFFSET(Va) ((ULONG)((ULONG_PTR)(Va) & (PAGE_SIZE - 1)))
#define PAGE_ALIGN(Va) ((PVOID)((ULONG_PTR)(Va) & ~(ULONG_PTR)(PAGE_SIZE - 1)))
#define ROUND_TO_PAGES(Size) \
    (((ULONG_PTR)(Size) + PAGE_SIZE - 1) & ~(ULONG_PTR)(PAGE_SIZE - 1))
#define BYTES_TO_PAGES(Size) \
    (((ULONG_PTR)(Size) >> PAGE_SHIFT) + (((ULONG_PTR)(Size) & (PAGE_SIZE - 1)) != 0))
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(Va, Size) \
    ((ULONG)((BYTE_OFFSET(Va) + (SIZE_T)(Size) + (PAGE_SIZE - 1)) >> PAGE_SHIFT))

// In integers: an application's bogus address below the first page gives a
// null StartVa, and null plus an offset is no pointer arithmetic C++ allows.
inline PVOID MmGetMdlVirtualAddress(const MDL* Mdl) {
    return (PVOID)((ULONG_PTR)Mdl->StartVa + Mdl->ByteOffset);
}
inline ULONG MmGetMdlByteCount(const MDL* Mdl) { return Mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(const MDL* Mdl) { return Mdl->ByteOffset; }
inline PPFN_NUMBER MmGetMdlPfnArray(MDL* Mdl) { return (PPFN_NUMBER)(Mdl + 1); }
inline SIZE_T MmSizeOfMdl(PVOID Base, SIZE_T Length) {
    return sizeof(MDL) + sizeof(PFN_NUMBER) * ADDRESS_AND_SIZE_TO_SPAN_PAGES(Base, Length);
}
// Fills in an MDL header for the buffer (the frame numbers stay unset).
void MmInitializeMdl(PMDL Mdl, PVOID BaseVa, SIZE_T Length);

// Allocates an MDL for the buffer from the pool. An IRP is not supported yet
// (the I/O manager attaches MDLs to IRPs); pass null. Null when the pool is
// exhausted or the buffer spans too many pages.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer,
                   BOOLEAN ChargeQuota, PIRP Irp);
// Frees an MDL (built for non-paged pool, or unlocked). Freeing an MDL whose
// pages are still locked releases their frame numbers and is counted as a
// leaked lock (platform/testing/CallerContext.h).
VOID IoFreeMdl(PMDL Mdl);

// Probes the buffer for the access mode and locks its pages. Raises
// STATUS_ACCESS_VIOLATION when a UserMode buffer is not application memory of
// the current process (or is read-only memory and write access is asked).
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                         LOCK_OPERATION Operation);
VOID MmUnlockPages(PMDL MemoryDescriptorList);
// Describes a buffer of non-paged kernel memory; no unlock is needed.
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// A system address of the locked buffer. Priority is an MM_PAGE_PRIORITY,
// optionally with MdlMappingNoExecute or MdlMappingNoWrite.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);
VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL Mdl);

// The processor mode of the request that the current thread serves.
KPROCESSOR_MODE ExGetPreviousMode();

// Raise STATUS_ACCESS_VIOLATION unless the range lies wholly in application
// memory of the current process (readable, or writable for ProbeForWrite),
// and STATUS_DATATYPE_MISALIGNMENT when Address is not a multiple of
// Alignment. A Length of 0 checks nothing.
VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);
