// Page frames of the platform's physical address space.
//
// Frames are handed out from a cursor that moves on after every allocation
// and leaves one unmapped frame behind each run, so a device that runs past
// the end of a buffer, or uses a bus address after it was given back, hits
// unmapped space and fails cleanly instead of touching other memory.
#include "platform/device/PhysicalMemory.h"
#include "platform/internal/BugCheck.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"

#include <cstring>
#include <map>
#include <mutex>

namespace ocq::platform {
namespace {

struct Frame {
    uintptr_t hostPage;
    uint32_t validStart;
    uint32_t validEnd;
};

struct RegionState {
    uint64_t first;
    uint64_t end;
    uint64_t cursor;
};

struct Space {
    std::mutex lock;
    std::map<uint64_t, Frame> frames;
    RegionState below{0x1000, 0x100000, 0x1000};         // 16 MB .. 4 GB
    RegionState above{0x100000, 0x10000000, 0x100000};   // 4 GB .. 1 TB
    bool lockedAbove4G = false;
};

Space& TheSpace() {
    static Space* space = new Space;
    return *space;
}

// Finds count free frames in the region, starting at its cursor and wrapping
// once. Caller holds the lock.
uint64_t FindFree(Space& s, RegionState& r, size_t count) {
    for (int pass = 0; pass < 2; ++pass) {
        uint64_t candidate = pass == 0 ? r.cursor : r.first;
        const uint64_t limit = pass == 0 ? r.end : r.cursor + count;
        while (candidate + count <= r.end && candidate < limit) {
            auto next = s.frames.lower_bound(candidate);
            if (next == s.frames.end() || next->first >= candidate + count) {
                r.cursor = candidate + count + 1;
                if (r.cursor >= r.end) r.cursor = r.first;
                return candidate;
            }
            candidate = next->first + 1;
        }
    }
    return 0;
}

RegionState& RegionOf(Space& s, phys::Region region) {
    return region == phys::Region::Below4G ? s.below : s.above;
}

// Walks [busAddress, busAddress + length) page by page; fn(frame, offset, n,
// done) for each piece. Caller holds the lock. False when a byte is unmapped.
template <class Fn>
bool ForEachPiece(Space& s, uint64_t busAddress, size_t length, Fn fn) {
    size_t done = 0;
    while (done < length) {
        const uint64_t address = busAddress + done;
        const uint64_t pfn = address >> PAGE_SHIFT;
        const uint32_t offset = static_cast<uint32_t>(address & (PAGE_SIZE - 1));
        const size_t n = std::min<size_t>(length - done, PAGE_SIZE - offset);
        auto it = s.frames.find(pfn);
        if (it == s.frames.end()) return false;
        const Frame& f = it->second;
        if (offset < f.validStart || offset + n > f.validEnd) return false;
        fn(f, offset, n, done);
        done += n;
    }
    return true;
}

} // namespace

namespace phys {

uint64_t MapContiguous(Region region, const void* hostPages, size_t pageCount) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint64_t first = FindFree(s, RegionOf(s, region), pageCount);
    if (first == 0) return 0;
    const uintptr_t host = reinterpret_cast<uintptr_t>(hostPages);
    for (size_t i = 0; i < pageCount; ++i)
        s.frames[first + i] = Frame{host + i * PAGE_SIZE, 0, PAGE_SIZE};
    return first;
}

uint64_t MapPartialPage(Region region, uintptr_t hostPage, uint32_t validStart, uint32_t validEnd) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint64_t pfn = FindFree(s, RegionOf(s, region), 1);
    if (pfn == 0) return 0;
    s.frames[pfn] = Frame{hostPage, validStart, validEnd};
    return pfn;
}

namespace {

// Caller holds the lock.
void UnmapLocked(Space& s, uint64_t frame) {
    if (s.frames.erase(frame) == 0)
        BugCheck("PFN_LIST_CORRUPT", "unmapping frame 0x%llx, which is not mapped",
                 static_cast<unsigned long long>(frame));
}

} // namespace

void Unmap(uint64_t firstFrame, size_t count) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    for (size_t i = 0; i < count; ++i) UnmapLocked(s, firstFrame + i);
}

void UnmapEach(const uint64_t* frames, size_t count) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    for (size_t i = 0; i < count; ++i) UnmapLocked(s, frames[i]);
}

Region LockedPageRegion() {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lockedAbove4G ? Region::Above4G : Region::Below4G;
}

} // namespace phys

bool PhysRead(uint64_t busAddress, void* out, size_t length) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!ForEachPiece(s, busAddress, length, [](const Frame&, uint32_t, size_t, size_t) {}))
        return false;
    auto* dst = static_cast<unsigned char*>(out);
    return ForEachPiece(s, busAddress, length, [dst](const Frame& f, uint32_t off, size_t n, size_t done) {
        std::memcpy(dst + done, reinterpret_cast<const void*>(f.hostPage + off), n);
    });
}

bool PhysWrite(uint64_t busAddress, const void* data, size_t length) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!ForEachPiece(s, busAddress, length, [](const Frame&, uint32_t, size_t, size_t) {}))
        return false;
    auto* src = static_cast<const unsigned char*>(data);
    return ForEachPiece(s, busAddress, length, [src](const Frame& f, uint32_t off, size_t n, size_t done) {
        std::memcpy(reinterpret_cast<void*>(f.hostPage + off), src + done, n);
    });
}

bool PhysIsMapped(uint64_t busAddress, size_t length) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    return ForEachPiece(s, busAddress, length, [](const Frame&, uint32_t, size_t, size_t) {});
}

size_t PhysMappedPageCount() {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.frames.size();
}

void PhysSetLockedPagesAbove4G(bool above) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lockedAbove4G = above;
}

} // namespace ocq::platform
