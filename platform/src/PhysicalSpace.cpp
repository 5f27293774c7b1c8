// Page frames of the platform's physical address space.
//
// Frames are handed out from a cursor that moves on after every allocation
// and leaves one unmapped frame behind each run, so a device that runs past
// the end of a buffer, or uses a bus address after it was given back, hits
// unmapped space and fails cleanly instead of touching other memory.
#include "platform/device/PhysicalMemory.h"
#include "platform/internal/BugCheck.h"
#include "platform/internal/FillStoreChoice.h"
#include "platform/internal/PhysicalSpace.h"
#include "platform/nt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace ocq::platform {
namespace {

struct Frame {
    uintptr_t hostPage; // 0: the frame is not mapped (no host page lies at 0)
    uint32_t validStart;
    uint32_t validEnd;
};

struct RegionState {
    uint64_t first;
    uint64_t end;
    uint64_t cursor;
};

// The mapped frames, indexed by frame number in two levels (a directory of
// leaves of 1024 frames, a leaf made when its first frame is mapped and
// dropped with its last), so that a device model's transfer finds each page
// in constant time and mapping or unmapping a buffer costs a store per page.
class FrameDirectory {
public:
    explicit FrameDirectory(uint64_t endFrame) : leaves_((endFrame + kLeafFrames - 1) / kLeafFrames) {}

    const Frame* Find(uint64_t pfn) const {
        const uint64_t index = pfn / kLeafFrames;
        if (index >= leaves_.size() || !leaves_[index]) return nullptr;
        const Frame& f = leaves_[index]->frames[pfn % kLeafFrames];
        return f.hostPage ? &f : nullptr;
    }

    void Insert(uint64_t pfn, const Frame& frame) {
        std::unique_ptr<Leaf>& leaf = leaves_.at(pfn / kLeafFrames);
        if (!leaf) leaf = std::make_unique<Leaf>();
        Frame& slot = leaf->frames[pfn % kLeafFrames];
        if (!slot.hostPage) {
            ++leaf->used;
            ++count_;
        }
        slot = frame;
    }

    bool Erase(uint64_t pfn) {
        const uint64_t index = pfn / kLeafFrames;
        if (index >= leaves_.size() || !leaves_[index]) return false;
        Leaf& leaf = *leaves_[index];
        Frame& slot = leaf.frames[pfn % kLeafFrames];
        if (!slot.hostPage) return false;
        slot = Frame{};
        --count_;
        if (--leaf.used == 0) leaves_[index].reset();
        return true;
    }

    // The first mapped frame in [from, to), or to when there is none.
    uint64_t FirstMapped(uint64_t from, uint64_t to) const {
        uint64_t pfn = from;
        while (pfn < to) {
            const uint64_t index = pfn / kLeafFrames;
            if (index >= leaves_.size()) return to;
            if (!leaves_[index]) {
                pfn = (index + 1) * kLeafFrames;
                continue;
            }
            if (leaves_[index]->frames[pfn % kLeafFrames].hostPage) return pfn;
            ++pfn;
        }
        return to;
    }

    size_t Count() const { return count_; }

private:
    static constexpr uint64_t kLeafFrames = 1024;
    struct Leaf {
        std::array<Frame, kLeafFrames> frames{};
        unsigned used = 0;
    };
    std::vector<std::unique_ptr<Leaf>> leaves_;
    size_t count_ = 0;
};

struct Space {
    std::mutex lock;
    // Which kind of store fills use (see FillStoreChoice.h).
    phys::FillStoreChoice fillStores;
    RegionState below{0x1000, 0x100000, 0x1000};         // 16 MB .. 4 GB
    RegionState above{0x100000, 0x10000000, 0x100000};   // 4 GB .. 1 TB
    FrameDirectory frames{0x10000000};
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
            const uint64_t mapped = s.frames.FirstMapped(candidate, candidate + count);
            if (mapped == candidate + count) {
                r.cursor = candidate + count + 1;
                if (r.cursor >= r.end) r.cursor = r.first;
                return candidate;
            }
            candidate = mapped + 1;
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
        const Frame* found = s.frames.Find(pfn);
        if (!found) return false;
        const Frame& f = *found;
        if (offset < f.validStart || offset + n > f.validEnd) return false;
        fn(f, offset, n, done);
        done += n;
    }
    return true;
}

// Orders every store before it, streaming ones included, ahead of what
// follows.
inline void StoreFence() {
#if defined(__SSE2__)
    _mm_sfence();
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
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
        s.frames.Insert(first + i, Frame{host + i * PAGE_SIZE, 0, PAGE_SIZE});
    return first;
}

namespace {

// Caller holds the lock.
void UnmapLocked(Space& s, uint64_t frame) {
    if (!s.frames.Erase(frame))
        BugCheck("PFN_LIST_CORRUPT", "unmapping frame 0x%llx, which is not mapped",
                 static_cast<unsigned long long>(frame));
}

} // namespace

bool MapBufferPages(Region region, uintptr_t firstHostPage, uint32_t byteOffset, uint64_t byteCount,
                    size_t pages, uint64_t* frames) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    RegionState& r = RegionOf(s, region);
    const uint64_t bufferEnd = uint64_t(byteOffset) + byteCount; // from the first page
    for (size_t i = 0; i < pages; ++i) {
        const uint64_t pageStart = uint64_t(i) * PAGE_SIZE;
        const uint32_t validStart = i == 0 ? byteOffset : 0;
        const uint32_t validEnd = static_cast<uint32_t>(std::min<uint64_t>(PAGE_SIZE, bufferEnd - pageStart));
        const uint64_t pfn = FindFree(s, r, 1);
        if (pfn == 0) {
            for (size_t k = 0; k < i; ++k) UnmapLocked(s, frames[k]);
            return false;
        }
        s.frames.Insert(pfn, Frame{firstHostPage + pageStart, validStart, validEnd});
        frames[i] = pfn;
    }
    return true;
}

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

namespace {
// The kind of store the fill under way uses (PhysFillCopy reads it inside a
// fill); only touched under the address space's lock.
bool g_streamingFill = false;
} // namespace

size_t PhysFillPieces(const PhysPiece* pieces, size_t count, PhysFillPiece fill, void* context) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += pieces[i].length;
    bool timed = false;
    g_streamingFill = s.fillStores.Pick(bytes, &timed);
    const auto start = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    size_t unwritten = 0;
    // A frame's pieces come a page at a time, several to a page: the page
    // found for one piece serves the next ones in it.
    uint64_t lastPfn = UINT64_MAX;
    const Frame* last = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const PhysPiece& piece = pieces[i];
        if (piece.length == 0) continue;
        const uint32_t offset = static_cast<uint32_t>(piece.busAddress & (PAGE_SIZE - 1));
        if (offset + uint64_t{piece.length} <= PAGE_SIZE) {
            // Within one page: one look-up, one check, one fill.
            const uint64_t pfn = piece.busAddress >> PAGE_SHIFT;
            if (pfn != lastPfn) {
                last = s.frames.Find(pfn);
                lastPfn = pfn;
            }
            if (!last || offset < last->validStart || offset + piece.length > last->validEnd) {
                ++unwritten;
                continue;
            }
            fill(context, reinterpret_cast<void*>(last->hostPage + offset), piece.offset, piece.length);
            continue;
        }
        // Across pages: every byte checked before any is written.
        if (!ForEachPiece(s, piece.busAddress, piece.length, [](const Frame&, uint32_t, size_t, size_t) {})) {
            ++unwritten;
            continue;
        }
        ForEachPiece(s, piece.busAddress, piece.length,
                     [fill, context, &piece](const Frame& f, uint32_t off, size_t n, size_t done) {
                         fill(context, reinterpret_cast<void*>(f.hostPage + off), piece.offset + done, n);
                     });
    }
    // Streaming stores are weakly ordered: they reach memory before the
    // lock is let go (a page unmapped next must see none of them late).
    if (g_streamingFill) StoreFence();
    if (timed) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        s.fillStores.Timed(g_streamingFill, static_cast<uint64_t>(ns.count()), bytes);
    }
    return unwritten;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// A whole cache line a store from the first 64-byte boundary, where the
// processor has 64-byte vectors; what is left before and after goes by
// memcpy.
template <bool Streaming>
__attribute__((target("avx512f"))) void Copy64(uint8_t* to, const uint8_t* from, size_t n) {
    const size_t head = std::min<size_t>(n, (64 - (reinterpret_cast<uintptr_t>(to) & 63)) & 63);
    std::memcpy(to, from, head);
    size_t at = head;
    for (; at + 64 <= n; at += 64) {
        const __m512i line = _mm512_loadu_si512(from + at);
        if constexpr (Streaming)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(to + at), line);
        else
            _mm512_store_si512(reinterpret_cast<__m512i*>(to + at), line);
    }
    std::memcpy(to + at, from + at, n - at);
}

const bool g_wideStores = __builtin_cpu_supports("avx512f");
#endif

#if defined(__SSE2__)
// 16 bytes a store from the first 16-byte boundary.
template <bool Streaming>
void Copy16(uint8_t* to, const uint8_t* from, size_t n) {
    const size_t head = std::min<size_t>(n, (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15);
    std::memcpy(to, from, head);
    size_t at = head;
    for (; at + 16 <= n; at += 16) {
        const __m128i part = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        if constexpr (Streaming)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), part);
        else
            _mm_store_si128(reinterpret_cast<__m128i*>(to + at), part);
    }
    std::memcpy(to + at, from + at, n - at);
}
#endif

} // namespace

void PhysFillCopy(void* out, const void* from, size_t n) {
    auto* to = static_cast<uint8_t*>(out);
    auto* source = static_cast<const uint8_t*>(from);
#if defined(__x86_64__) && defined(__GNUC__)
    if (g_wideStores) return g_streamingFill ? Copy64<true>(to, source, n) : Copy64<false>(to, source, n);
#endif
#if defined(__SSE2__)
    return g_streamingFill ? Copy16<true>(to, source, n) : Copy16<false>(to, source, n);
#else
    std::memcpy(to, source, n);
#endif
}

bool PhysIsMapped(uint64_t busAddress, size_t length) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    return ForEachPiece(s, busAddress, length, [](const Frame&, uint32_t, size_t, size_t) {});
}

size_t PhysMappedPageCount() {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.frames.Count();
}

void PhysSetLockedPagesAbove4G(bool above) {
    auto& s = TheSpace();
    std::lock_guard<std::mutex> guard(s.lock);
    s.lockedAbove4G = above;
}

} // namespace ocq::platform
