// Register windows: MmMapIoSpace and the READ_REGISTER_* / WRITE_REGISTER_*
// routines over the device memory ranges of the physical address space.
#include "platform/device/MmioSpace.h"
#include "platform/internal/Scheduler.h"
#include "platform/internal/SeamMeterHooks.h"
#include "platform/nt.h"

#include <sys/mman.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ocq::platform {
namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint64_t kDeviceHoleStart = 0xC0000000ull;
constexpr uint64_t kDeviceHoleEnd = 0xFEC00000ull;

struct Range {
    uint64_t base;
    uint64_t length;
    MmioRangeHandler handler;
};

struct Window {
    uintptr_t start;       // address handed to the driver
    uint64_t length;       // bytes mapped
    uintptr_t reservation; // page-aligned reservation
    size_t reservedLength;
    uint64_t physical; // physical address of `start`
};

struct Space {
    std::shared_mutex lock;
    std::map<uint64_t, std::shared_ptr<Range>> ranges; // by base
    std::map<uintptr_t, Window> windows;               // by start
    std::map<uint64_t, uint64_t> handedOut;            // allocated, not yet registered: base -> length
};

Space& TheSpace() {
    static Space* space = new Space; // outlives every static destructor
    return *space;
}

[[noreturn]] void RegisterBugCheck(const char* what, const volatile void* address) {
    std::fprintf(stderr, "register access bug check: %s (address %p)\n", what,
                 const_cast<const void*>(address));
    std::abort();
}

// The range behind a physical address, or null. Lock held.
std::shared_ptr<Range> FindRangeLocked(Space& s, uint64_t physical, uint64_t length) {
    auto it = s.ranges.upper_bound(physical);
    if (it == s.ranges.begin()) return nullptr;
    --it;
    const Range& r = *it->second;
    if (physical < r.base || physical + length > r.base + r.length) return nullptr;
    return it->second;
}

struct Target {
    std::shared_ptr<Range> range; // null when the device has gone
    uint64_t offset = 0;
};

Target Resolve(const volatile void* address, unsigned width) {
    auto& s = TheSpace();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    auto a = reinterpret_cast<uintptr_t>(address);
    auto it = s.windows.upper_bound(a);
    if (it == s.windows.begin()) RegisterBugCheck("address outside every register window", address);
    --it;
    const Window& w = it->second;
    if (a < w.start || a + width > w.start + w.length)
        RegisterBugCheck("address outside every register window", address);
    uint64_t physical = w.physical + (a - w.start);
    Target t;
    t.range = FindRangeLocked(s, physical, width);
    if (t.range) t.offset = physical - t.range->base;
    return t;
}

// A register access is a call into the device model behind the window (the
// seam meter counts it and times the whole access as the model's).
uint32_t Read(const volatile void* address, unsigned width) {
    meter::CountRegisterRead();
    meter::ModelCall call;
    Target t = Resolve(address, width);
    NoteRegisterRead(address, t.range ? t.range->base + t.offset : 0);
    if (!t.range || !t.range->handler.read) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return t.range->handler.read(t.offset, width);
}

void Write(const volatile void* address, unsigned width, uint32_t value) {
    meter::CountRegisterWrite();
    meter::ModelCall call;
    Target t = Resolve(address, width);
    if (!t.range || !t.range->handler.write) return;
    t.range->handler.write(t.offset, width, value);
}

} // namespace

// First fit: the lowest naturally aligned block that no registered range, no
// block handed out for registration and no still-mapped window touches. A
// device's space is thus reused once it is unregistered and unmapped, so a
// long test process can plug in any number of cards one after the other.
uint64_t MmioAllocatePhysical(uint64_t length) {
    auto& s = TheSpace();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    uint64_t size = kPageSize;
    while (size < length) size <<= 1;
    std::vector<std::pair<uint64_t, uint64_t>> taken; // [start, end)
    for (const auto& [base, r] : s.ranges) taken.emplace_back(base, base + r->length);
    for (const auto& [base, len] : s.handedOut) taken.emplace_back(base, base + len);
    for (const auto& [start, w] : s.windows) taken.emplace_back(w.physical, w.physical + w.length);
    std::sort(taken.begin(), taken.end());
    uint64_t base = kDeviceHoleStart;
    for (const auto& [start, end] : taken) {
        if (start >= base + size) break; // sorted by start: the block fits below
        if (end > base) base = (end + size - 1) & ~(size - 1);
    }
    if (base + size > kDeviceHoleEnd) return 0;
    s.handedOut[base] = size;
    return base;
}

bool MmioRegisterRange(uint64_t physicalBase, uint64_t length, MmioRangeHandler handler) {
    auto& s = TheSpace();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    if (length == 0) return false;
    for (auto& [base, r] : s.ranges)
        if (physicalBase < r->base + r->length && r->base < physicalBase + length) return false;
    s.ranges[physicalBase] = std::make_shared<Range>(Range{physicalBase, length, std::move(handler)});
    s.handedOut.erase(physicalBase);
    return true;
}

void MmioUnregisterRange(uint64_t physicalBase) {
    auto& s = TheSpace();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    s.ranges.erase(physicalBase);
}

size_t MmioMappedWindowCount() {
    auto& s = TheSpace();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    return s.windows.size();
}

} // namespace ocq::platform

using namespace ocq::platform;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes,
                   MEMORY_CACHING_TYPE CacheType) {
    (void)CacheType;
    if (NumberOfBytes == 0) return nullptr;
    auto physical = static_cast<uint64_t>(PhysicalAddress.QuadPart);
    auto& s = TheSpace();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    if (!FindRangeLocked(s, physical, NumberOfBytes)) return nullptr;
    uint64_t pageOffset = physical & (kPageSize - 1);
    size_t reserved = (pageOffset + NumberOfBytes + kPageSize - 1) & ~(kPageSize - 1);
    // Address space with no access: a direct dereference faults.
    void* reservation = mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                             -1, 0);
    if (reservation == MAP_FAILED) return nullptr;
    Window w;
    w.reservation = reinterpret_cast<uintptr_t>(reservation);
    w.reservedLength = reserved;
    w.start = w.reservation + pageOffset;
    w.length = NumberOfBytes;
    w.physical = physical;
    s.windows[w.start] = w;
    return reinterpret_cast<PVOID>(w.start);
}

PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect) {
    MEMORY_CACHING_TYPE type = (Protect & PAGE_WRITECOMBINE) ? MmWriteCombined
                               : (Protect & PAGE_NOCACHE)    ? MmNonCached
                                                             : MmCached;
    return MmMapIoSpace(PhysicalAddress, NumberOfBytes, type);
}

void MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes) {
    auto& s = TheSpace();
    std::unique_lock<std::shared_mutex> guard(s.lock);
    auto it = s.windows.find(reinterpret_cast<uintptr_t>(BaseAddress));
    if (it == s.windows.end() || it->second.length != NumberOfBytes)
        RegisterBugCheck("MmUnmapIoSpace of something that is no mapping", BaseAddress);
    munmap(reinterpret_cast<void*>(it->second.reservation), it->second.reservedLength);
    s.windows.erase(it);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register) { return (UCHAR)Read(Register, 1); }
USHORT READ_REGISTER_USHORT(volatile USHORT* Register) { return (USHORT)Read(Register, 2); }
ULONG READ_REGISTER_ULONG(volatile ULONG* Register) { return Read(Register, 4); }
void WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) { Write(Register, 1, Value); }
void WRITE_REGISTER_USHORT(volatile USHORT* Register, USHORT Value) { Write(Register, 2, Value); }
void WRITE_REGISTER_ULONG(volatile ULONG* Register, ULONG Value) { Write(Register, 4, Value); }

void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i) Buffer[i] = (UCHAR)Read(Register, 1);
}
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i) Buffer[i] = Read(Register, 4);
}
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* Register, PUCHAR Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i) Write(Register, 1, Buffer[i]);
}
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* Register, PULONG Buffer, ULONG Count) {
    for (ULONG i = 0; i < Count; ++i) Write(Register, 4, Buffer[i]);
}
