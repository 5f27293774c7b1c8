// DMA adapters and common buffers.
//
// IoGetDmaAdapter hands out an adapter whose operation table allocates common
// buffers: page-aligned, zeroed host memory with a bus (logical) address in
// the platform's physical address space, below 4 GB unless the device
// description asks for 64-bit addresses. Device models read and write those
// addresses through platform/device/PhysicalMemory.h.
#pragma once

#include "platform/nt/types.h"

// The explicit -1 keeps "undefined" outside the numbered range. Counting resumes from Internal =
// 0, so Isa is 1, PCIBus is 5 and MaximumInterfaceType is 18, the count of the values from 0 up.
// The numbers follow from position, so an entry inserted in the middle would renumber the ones
// after it.
typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    Vmcs,
    ACPIBus,
    MaximumInterfaceType
} INTERFACE_TYPE, *PINTERFACE_TYPE;

// Symbolic codes, not bit counts: Width32Bits has the value 2, and MaximumDmaWidth (5) is a bound
// rather than a width.
typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, Width64Bits, WidthNoWrap, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

#define DEVICE_DESCRIPTION_VERSION 0
#define DEVICE_DESCRIPTION_VERSION1 1
#define DEVICE_DESCRIPTION_VERSION2 2

// Input to IoGetDmaAdapter. Zero the whole structure before filling it in, so that flags the
// caller doesn't set, and Reserved1, read as FALSE rather than as stack garbage.
typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    // Set this only for a device that can drive 64-bit addresses: it lifts the limit that
    // otherwise keeps common buffers below 4 GB, and a 32-bit device would cut off the upper half
    // of such an address.
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;
// 4 bytes of Version, 8 one-byte flags and 7 four-byte fields: 4 + 8 + 28 = 40, with no padding.
// Adding a flag or widening an enum trips this check.
static_assert(sizeof(DEVICE_DESCRIPTION) == 40, "DEVICE_DESCRIPTION layout");

// Declared ahead of its body because the types refer to each other: the adapter points to the
// table, and the table's slots take an adapter.
typedef struct _DMA_OPERATIONS DMA_OPERATIONS, *PDMA_OPERATIONS;

typedef struct _DMA_ADAPTER {
    USHORT Version;
    USHORT Size;
    // Calls go through this table with the adapter itself as first argument, as in
    // Adapter->DmaOperations->PutDmaAdapter(Adapter).
    PDMA_OPERATIONS DmaOperations;
} DMA_ADAPTER, *PDMA_ADAPTER;

// What a DRIVER_CONTROL routine returns to say what happens to the channel it was given. Numbering
// starts at 1, so a zero return matches none of the actions. After DeallocateObjectKeepRegisters
// the driver still owns the map registers and has to return them through FreeMapRegisters.
typedef enum _IO_ALLOCATION_ACTION {
    KeepObject = 1,
    DeallocateObject,
    DeallocateObjectKeepRegisters
} IO_ALLOCATION_ACTION, *PIO_ALLOCATION_ACTION;

// A function type, not a pointer, so a driver can declare its routine with it and let the compiler
// check the signature. The pointer form is the separate typedef below.
typedef IO_ALLOCATION_ACTION DRIVER_CONTROL(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                            PVOID MapRegisterBase, PVOID Context);
typedef DRIVER_CONTROL* PDRIVER_CONTROL;

typedef struct _SCATTER_GATHER_ELEMENT {
    PHYSICAL_ADDRESS Address;
    ULONG Length;
    ULONG_PTR Reserved;
} SCATTER_GATHER_ELEMENT, *PSCATTER_GATHER_ELEMENT;

// Variable-length: Elements[1] is only the first of NumberOfElements entries, so sizeof covers a
// one-element list. On x64 the header takes 16 bytes and an element 24, so three elements need 16
// + 3 * 24 = 88 bytes.
typedef struct _SCATTER_GATHER_LIST {
    ULONG NumberOfElements;
    ULONG_PTR Reserved;
    SCATTER_GATHER_ELEMENT Elements[1];
} SCATTER_GATHER_LIST, *PSCATTER_GATHER_LIST;

typedef VOID DRIVER_LIST_CONTROL(PDEVICE_OBJECT DeviceObject, PIRP Irp,
                                 PSCATTER_GATHER_LIST ScatterGather, PVOID Context);
typedef DRIVER_LIST_CONTROL* PDRIVER_LIST_CONTROL;

typedef VOID (*PPUT_DMA_ADAPTER)(PDMA_ADAPTER DmaAdapter);
// Yields two addresses for one buffer: the return value is the one the CPU uses, *LogicalAddress
// the one to program into the device. Keep both, along with Length and CacheEnabled, because
// freeing the buffer takes them all again.
typedef PVOID (*PALLOCATE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length,
                                         PPHYSICAL_ADDRESS LogicalAddress,
                                         BOOLEAN CacheEnabled);
// Pass the same values the allocation used and produced. Stop the device first, as it could
// otherwise still access the memory through its logical address.
typedef VOID (*PFREE_COMMON_BUFFER)(PDMA_ADAPTER DmaAdapter, ULONG Length,
                                    PHYSICAL_ADDRESS LogicalAddress, PVOID VirtualAddress,
                                    BOOLEAN CacheEnabled);
typedef NTSTATUS (*PALLOCATE_ADAPTER_CHANNEL)(PDMA_ADAPTER DmaAdapter,
                                              PDEVICE_OBJECT DeviceObject,
                                              ULONG NumberOfMapRegisters,
                                              PDRIVER_CONTROL ExecutionRoutine, PVOID Context);
// Belongs after the transfer and before the map registers are freed, since data may still sit in
// intermediate buffers until then. WriteToDevice must match the direction given to MapTransfer.
typedef BOOLEAN (*PFLUSH_ADAPTER_BUFFERS)(PDMA_ADAPTER DmaAdapter, PMDL Mdl,
                                          PVOID MapRegisterBase, PVOID CurrentVa,
                                          ULONG Length, BOOLEAN WriteToDevice);
typedef VOID (*PFREE_ADAPTER_CHANNEL)(PDMA_ADAPTER DmaAdapter);
typedef VOID (*PFREE_MAP_REGISTERS)(PDMA_ADAPTER DmaAdapter, PVOID MapRegisterBase,
                                    ULONG NumberOfMapRegisters);
// Length is both input and output: the call may map less than asked. If 12288 bytes are requested
// and 4096 come back, the remaining 8192 need further calls with CurrentVa moved on by 4096.
typedef PHYSICAL_ADDRESS (*PMAP_TRANSFER)(PDMA_ADAPTER DmaAdapter, PMDL Mdl,
                                          PVOID MapRegisterBase, PVOID CurrentVa,
                                          PULONG Length, BOOLEAN WriteToDevice);
typedef ULONG (*PGET_DMA_ALIGNMENT)(PDMA_ADAPTER DmaAdapter);
typedef ULONG (*PREAD_DMA_COUNTER)(PDMA_ADAPTER DmaAdapter);
// The list arrives as an argument of ExecutionRoutine, not through the return value, which only
// tells whether the request was accepted. Check it: after a failure the routine isn't called, so
// code waiting for it would hang.
typedef NTSTATUS (*PGET_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter,
                                             PDEVICE_OBJECT DeviceObject, PMDL Mdl,
                                             PVOID CurrentVa, ULONG Length,
                                             PDRIVER_LIST_CONTROL ExecutionRoutine,
                                             PVOID Context, BOOLEAN WriteToDevice);
typedef VOID (*PPUT_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter,
                                         PSCATTER_GATHER_LIST ScatterGather,
                                         BOOLEAN WriteToDevice);
typedef NTSTATUS (*PCALCULATE_SCATTER_GATHER_LIST_SIZE)(PDMA_ADAPTER DmaAdapter, PMDL Mdl,
                                                        PVOID CurrentVa, ULONG Length,
                                                        PULONG ScatterGatherListSize,
                                                        PULONG NumberOfMapRegisters);
// Same flow as GetScatterGatherList, but the list is built in memory the caller supplies.
// ScatterGatherLength is that buffer's size in bytes, which the size calculation operation reports
// beforehand.
typedef NTSTATUS (*PBUILD_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter,
                                               PDEVICE_OBJECT DeviceObject, PMDL Mdl,
                                               PVOID CurrentVa, ULONG Length,
                                               PDRIVER_LIST_CONTROL ExecutionRoutine,
                                               PVOID Context, BOOLEAN WriteToDevice,
                                               PVOID ScatterGatherBuffer,
                                               ULONG ScatterGatherLength);
typedef NTSTATUS (*PBUILD_MDL_FROM_SCATTER_GATHER_LIST)(PDMA_ADAPTER DmaAdapter,
                                                        PSCATTER_GATHER_LIST ScatterGather,
                                                        PMDL OriginalMdl, PMDL* TargetMdl);

// The operation table, in the documented slot order. Operations that the
// stand-in does not provide answer STATUS_NOT_SUPPORTED (or nothing).
struct _DMA_OPERATIONS {
    // A four-byte field before pointers, so on x64 four bytes of padding follow and PutDmaAdapter
    // sits at offset 8. With 15 slots the table is 8 + 15 * 8 = 128 bytes.
    ULONG Size;
    // Comes last in an adapter's life: free its common buffers first, because FreeCommonBuffer is
    // reached through the same adapter.
    PPUT_DMA_ADAPTER PutDmaAdapter;
    PALLOCATE_COMMON_BUFFER AllocateCommonBuffer;
    PFREE_COMMON_BUFFER FreeCommonBuffer;
    PALLOCATE_ADAPTER_CHANNEL AllocateAdapterChannel;
    PFLUSH_ADAPTER_BUFFERS FlushAdapterBuffers;
    PFREE_ADAPTER_CHANNEL FreeAdapterChannel;
    PFREE_MAP_REGISTERS FreeMapRegisters;
    PMAP_TRANSFER MapTransfer;
    PGET_DMA_ALIGNMENT GetDmaAlignment;
    PREAD_DMA_COUNTER ReadDmaCounter;
    PGET_SCATTER_GATHER_LIST GetScatterGatherList;
    PPUT_SCATTER_GATHER_LIST PutScatterGatherList;
    // The slot name lacks the "Size" of its type name, yet the operation only reports sizes;
    // BuildScatterGatherList is the one that makes a list.
    PCALCULATE_SCATTER_GATHER_LIST_SIZE CalculateScatterGatherList;
    PBUILD_SCATTER_GATHER_LIST BuildScatterGatherList;
    PBUILD_MDL_FROM_SCATTER_GATHER_LIST BuildMdlFromScatterGatherList;
};

// Returns a DMA adapter for the device (opaque here), or null. The number of
// map registers the adapter offers goes to *NumberOfMapRegisters. The adapter
// is given back with its PutDmaAdapter operation.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject,
                             PDEVICE_DESCRIPTION DeviceDescription,
                             PULONG NumberOfMapRegisters);
