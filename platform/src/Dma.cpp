// DMA adapters and their common buffers.
#include "platform/internal/BugCheck.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"
#include "platform/testing/DmaHooks.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

using namespace ocq::platform;

namespace {

struct Adapter {
    DMA_ADAPTER header; // first: the driver sees a PDMA_ADAPTER
    // Decides in AllocateCommonBuffer whether buffers are mapped above or below 4 GB.
    bool dma64;
};

// What was handed out for one common buffer. FreeCommonBuffer compares its arguments with this
// record and uses it to undo the mapping.
struct CommonBuffer {
    Adapter* adapter;
    ULONG length;
    // A page frame number: the logical address shifted right by PAGE_SHIFT.
    uint64_t firstFrame;
    size_t pages;
};

// The lock guards the other fields. It is not recursive, so a function must not call Checked or
// one of the count and failure hooks while holding it.
struct DmaState {
    std::mutex lock;
    std::set<Adapter*> adapters;
    std::map<void*, CommonBuffer> buffers;
    // 0 means off. Otherwise the number of AllocateCommonBuffer calls up to and including the one
    // that fails.
    uint64_t failCommonCountdown = 0;
    bool failNextAdapter = false;
};

// Allocated once and not deleted, so it stays usable while other static objects are being
// destroyed.
DmaState& State() {
    static DmaState* state = new DmaState;
    return *state;
}

// Looks the pointer up in the set of live adapters before anything reads through it, so a released
// or foreign adapter ends in a bug check. The lock is free again on return, and callers take it
// anew for their own work.
Adapter* Checked(PDMA_ADAPTER dmaAdapter, const char* operation) {
    auto* adapter = reinterpret_cast<Adapter*>(dmaAdapter);
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.adapters.count(adapter))
        BugCheck("DRIVER_VERIFIER_DMA_VIOLATION", "%s on unknown DMA adapter %p", operation,
                 static_cast<void*>(dmaAdapter));
    return adapter;
}

// Common buffers have to be freed before this call, because FreeCommonBuffer accepts only an
// adapter that is still in the set.
VOID PutDmaAdapter(PDMA_ADAPTER DmaAdapter) {
    Adapter* adapter = Checked(DmaAdapter, "PutDmaAdapter");
    {
        auto& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        s.adapters.erase(adapter);
    }
    delete adapter;
}

// Reserves zeroed host memory, maps it to contiguous frames and records it. LogicalAddress is
// written on success only; the null returns leave it untouched.
PVOID AllocateCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length,
                           PPHYSICAL_ADDRESS LogicalAddress, BOOLEAN CacheEnabled) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "AllocateCommonBuffer at IRQL %u", KeGetCurrentIrql());
    Adapter* adapter = Checked(DmaAdapter, "AllocateCommonBuffer");
    auto& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // With a countdown of 2 the first call lowers it to 1 and goes on, the second reaches 0
        // and fails, and later calls see 0 and work normally. The countdown comes before the
        // argument check, so a call with a zero length also uses up a step.
        if (s.failCommonCountdown != 0 && --s.failCommonCountdown == 0) return nullptr;
    }
    if (Length == 0 || !LogicalAddress) return nullptr;
    const size_t pages = BYTES_TO_PAGES(Length);
    // aligned_alloc wants a size that is a multiple of the alignment, so whole pages are
    // requested: a Length of 100 takes one page.
    void* memory = std::aligned_alloc(PAGE_SIZE, pages * PAGE_SIZE);
    if (!memory) return nullptr;
    std::memset(memory, 0, pages * PAGE_SIZE);
    const uint64_t frame = phys::MapContiguous(
        adapter->dma64 ? phys::Region::Above4G : phys::Region::Below4G, memory, pages);
    // Frame 0 stands for a failed mapping. The memory has no record yet, so it has to be released
    // here.
    if (frame == 0) {
        std::free(memory);
        return nullptr;
    }
    LogicalAddress->QuadPart = static_cast<LONGLONG>(frame << PAGE_SHIFT);
    std::lock_guard<std::mutex> guard(s.lock);
    // Keeps the Length as requested, not rounded up to pages, because the free must pass the same
    // number.
    s.buffers[memory] = CommonBuffer{adapter, Length, frame, pages};
    return memory;
}

VOID FreeCommonBuffer(PDMA_ADAPTER DmaAdapter, ULONG Length, PHYSICAL_ADDRESS LogicalAddress,
                      PVOID VirtualAddress, BOOLEAN CacheEnabled) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "FreeCommonBuffer at IRQL %u", KeGetCurrentIrql());
    Adapter* adapter = Checked(DmaAdapter, "FreeCommonBuffer");
    // A copy, because the map entry is erased before the frames are unmapped.
    CommonBuffer buffer;
    {
        auto& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.buffers.find(VirtualAddress);
        if (it == s.buffers.end())
            BugCheck("DRIVER_VERIFIER_DMA_VIOLATION", "FreeCommonBuffer of %p, not a common buffer",
                     VirtualAddress);
        buffer = it->second;
        // Adapter, length and logical address must all be those of the allocation. The address is
        // compared whole, so one that points into the middle of the buffer is refused too.
        if (buffer.adapter != adapter || buffer.length != Length ||
            uint64_t(LogicalAddress.QuadPart) != buffer.firstFrame << PAGE_SHIFT)
            BugCheck("DRIVER_VERIFIER_DMA_VIOLATION",
                     "FreeCommonBuffer of %p with a wrong adapter, length (%u, allocated %u) "
                     "or logical address (0x%llx)",
                     VirtualAddress, Length, buffer.length,
                     static_cast<unsigned long long>(LogicalAddress.QuadPart));
        s.buffers.erase(it);
    }
    // Unmapping comes before the free, so that the frames don't lead to memory that has already
    // been returned to the heap.
    phys::Unmap(buffer.firstFrame, buffer.pages);
    std::free(VirtualAddress);
}

NTSTATUS AllocateAdapterChannel(PDMA_ADAPTER, PDEVICE_OBJECT, ULONG, PDRIVER_CONTROL, PVOID) {
    return STATUS_NOT_SUPPORTED;
}
// There is nothing to flush, as transfers go straight to the locked pages, so success is reported
// at once.
BOOLEAN FlushAdapterBuffers(PDMA_ADAPTER, PMDL, PVOID, PVOID, ULONG, BOOLEAN) { return TRUE; }
VOID FreeAdapterChannel(PDMA_ADAPTER) {}
VOID FreeMapRegisters(PDMA_ADAPTER, PVOID, ULONG) {}

// A bus master sees the frames of the locked pages directly: the address of
// CurrentVa, and at most the rest of its page.
PHYSICAL_ADDRESS MapTransfer(PDMA_ADAPTER, PMDL Mdl, PVOID, PVOID CurrentVa, PULONG Length,
                             BOOLEAN) {
    PHYSICAL_ADDRESS address{};
    const uintptr_t start = reinterpret_cast<uintptr_t>(Mdl->StartVa);
    const uintptr_t va = reinterpret_cast<uintptr_t>(CurrentVa);
    // Index into the MDL's frame array. With 4 KB pages, a StartVa of 0x10000 and a CurrentVa of
    // 0x11234 give page 1 and offset 0x234, and Length is cut to at most 0xDCC. A longer transfer
    // takes one call per page, with CurrentVa moved on by the returned Length.
    const size_t page = (va - start) >> PAGE_SHIFT;
    const ULONG offset = BYTE_OFFSET(va);
    address.QuadPart = static_cast<LONGLONG>((uint64_t(MmGetMdlPfnArray(Mdl)[page]) << PAGE_SHIFT) + offset);
    if (*Length > PAGE_SIZE - offset) *Length = PAGE_SIZE - offset;
    return address;
}

// An alignment of 1 puts no restriction on buffer addresses.
ULONG GetDmaAlignment(PDMA_ADAPTER) { return 1; }
ULONG ReadDmaCounter(PDMA_ADAPTER) { return 0; }
NTSTATUS GetScatterGatherList(PDMA_ADAPTER, PDEVICE_OBJECT, PMDL, PVOID, ULONG,
                              PDRIVER_LIST_CONTROL, PVOID, BOOLEAN) {
    return STATUS_NOT_SUPPORTED;
}
VOID PutScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, BOOLEAN) {}
NTSTATUS CalculateScatterGatherList(PDMA_ADAPTER, PMDL, PVOID, ULONG, PULONG, PULONG) {
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS BuildScatterGatherList(PDMA_ADAPTER, PDEVICE_OBJECT, PMDL, PVOID, ULONG,
                                PDRIVER_LIST_CONTROL, PVOID, BOOLEAN, PVOID, ULONG) {
    return STATUS_NOT_SUPPORTED;
}
NTSTATUS BuildMdlFromScatterGatherList(PDMA_ADAPTER, PSCATTER_GATHER_LIST, PMDL, PMDL*) {
    return STATUS_NOT_SUPPORTED;
}

// The initializers are positional, so their order must follow the members of DMA_OPERATIONS. The
// adapters share this one table.
DMA_OPERATIONS g_operations = {
    sizeof(DMA_OPERATIONS), PutDmaAdapter,       AllocateCommonBuffer,
    FreeCommonBuffer,       AllocateAdapterChannel, FlushAdapterBuffers,
    FreeAdapterChannel,     FreeMapRegisters,    MapTransfer,
    GetDmaAlignment,        ReadDmaCounter,      GetScatterGatherList,
    PutScatterGatherList,   CalculateScatterGatherList, BuildScatterGatherList,
    BuildMdlFromScatterGatherList,
};

} // namespace

namespace ocq::platform {

size_t DmaAdapterCount() {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.adapters.size();
}

size_t DmaCommonBufferCount() {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.buffers.size();
}

// Counts from the next AllocateCommonBuffer call, so 1 fails that very call. 0 turns the failure
// off.
void DmaFailNthCommonBuffer(uint64_t n) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failCommonCountdown = n;
}

// Works for one request: IoGetDmaAdapter clears the flag as it fails. Passing false withdraws a
// failure that has not been used.
void DmaFailNextAdapter(bool fail) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failNextAdapter = fail;
}

// Clears the injected failures only; adapters and buffers that are still alive stay counted.
void DmaResetFailureInjection() {
    DmaFailNthCommonBuffer(0);
    DmaFailNextAdapter(false);
}

} // namespace ocq::platform

// Builds an adapter and reports its map registers: the pages of the largest transfer plus one,
// capped at 256. A MaximumLength of 8192 gives 2 + 1 = 3 with 4 KB pages, and 0xFFFFFFFF gives
// 256.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT PhysicalDeviceObject,
                             PDEVICE_DESCRIPTION DeviceDescription,
                             PULONG NumberOfMapRegisters) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "IoGetDmaAdapter at IRQL %u", KeGetCurrentIrql());
    // Refused arguments return before the injected failure is looked at, so they don't use it up.
    if (!DeviceDescription || !NumberOfMapRegisters ||
        DeviceDescription->Version > DEVICE_DESCRIPTION_VERSION2)
        return nullptr;
    auto& s = State();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failNextAdapter) {
            s.failNextAdapter = false;
            return nullptr;
        }
    }
    auto* adapter = new Adapter{};
    adapter->header.Version = 1;
    adapter->header.Size = sizeof(DMA_ADAPTER);
    adapter->header.DmaOperations = &g_operations;
    adapter->dma64 = DeviceDescription->Dma64BitAddresses != 0;
    // Enough map registers for the largest transfer, as a bus master needs none.
    const uint64_t pages = BYTES_TO_PAGES(uint64_t(DeviceDescription->MaximumLength)) + 1;
    *NumberOfMapRegisters = static_cast<ULONG>(pages > 256 ? 256 : pages);
    std::lock_guard<std::mutex> guard(s.lock);
    // From here on Checked accepts the adapter. PutDmaAdapter takes it out again and deletes it.
    s.adapters.insert(adapter);
    return &adapter->header;
}
