// Memory-mapped device registers.
//
// MmMapIoSpace maps a device's memory range (a PCI BAR) into a window of
// kernel address space. The window is real address space that is reserved
// with no access rights: dereferencing it directly faults, as a mapping whose
// device has gone would. Every register access goes through the
// READ_REGISTER_* / WRITE_REGISTER_* routines, which find the device model
// behind the window address and hand it the access with its width.
#pragma once

#include "platform/nt/types.h"

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
    MmHardwareCoherentCached,
    MmNonCachedUnordered,
    MmUSWCCached,
    MmMaximumCacheType,
    MmNotMapped = -1
} MEMORY_CACHING_TYPE;

// Protection flags of MmMapIoSpaceEx.
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_NOCACHE 0x200
#define PAGE_WRITECOMBINE 0x400

// Maps NumberOfBytes of device memory at PhysicalAddress. Null when no device
// decodes the whole range, or for a zero length.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                   MEMORY_CACHING_TYPE CacheType);
PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect);
// Releases a window; BaseAddress and NumberOfBytes must be those of the mapping.
void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Register accesses. An address outside every window is a bug check.
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register);
USHORT READ_REGISTER_USHORT(volatile USHORT* Register);
ULONG READ_REGISTER_ULONG(volatile ULONG* Register);
void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value);
void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value);
void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value);
// Count accesses to the same register (a FIFO port).
void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count);
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count);
