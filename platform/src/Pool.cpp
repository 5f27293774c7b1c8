// Pool memory: host heap blocks counted by tag, with failure injection.
#include "platform/internal/BugCheck.h"
#include "platform/nt.h"
#include "platform/testing/PoolHooks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <mutex>

namespace ocq::platform {
namespace {

// Fresh blocks are filled with this byte so that code which forgets to
// initialise pool memory shows it.
constexpr unsigned char kFreshFill = 0xCD;
// Requests above this size fail as an exhausted pool would.
constexpr size_t kLargestBlock = size_t(1) << 30;

struct Block {
    ULONG tag;
    size_t bytes;
    uint64_t sequence;
};

// The lock guards every other field here. std::mutex is not recursive, so code that holds it must
// not call a function that locks the pool again.
struct Pool {
    std::mutex lock;
    // Hashed, so that a free costs the same with ten cards' blocks live as
    // with one card's (an ordered tree's lookup walks ever more cold nodes);
    // listings sort by the sequence numbers, so diagnostics stay in order.
    std::unordered_map<const void*, Block> live;
    // Number of the latest recorded block. The first block gets 1, so 0 means that none has been
    // recorded yet.
    uint64_t sequence = 0;
    // Matching allocations left until one fails; 0 means that no failure is armed.
    uint64_t failCountdown = 0;
    // Tag the countdown is limited to, or 0 to count allocations of any tag.
    ULONG failTag = 0;
    uint64_t injected = 0;
};

Pool& ThePool() {
    static Pool* pool = new Pool; // outlives static destructors
    return *pool;
}

// Bit 0 of the pool type marks paged memory: PagedPool is 1, while NonPagedPool (0) and
// NonPagedPoolNx (512) leave it clear.
bool IsPagedType(POOL_TYPE type) { return (type & 1) != 0; }

} // namespace

size_t PoolOutstandingCount(ULONG tag) {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    return static_cast<size_t>(std::count_if(p.live.begin(), p.live.end(),
                                             [tag](const auto& e) { return e.second.tag == tag; }));
}

size_t PoolOutstandingTotal() {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.live.size();
}

size_t PoolOutstandingBytes() {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    size_t total = 0;
    for (const auto& e : p.live) total += e.second.bytes;
    return total;
}

std::vector<PoolBlockInfo> PoolOutstandingBlocks() {
    auto& p = ThePool();
    std::vector<PoolBlockInfo> out;
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (const auto& e : p.live)
            out.push_back({e.second.tag, e.second.bytes, e.first, e.second.sequence});
    }
    // Sorts the copy after the lock is dropped, so allocations in other threads do not wait for
    // it.
    std::sort(out.begin(), out.end(),
              [](const PoolBlockInfo& a, const PoolBlockInfo& b) { return a.sequence < b.sequence; });
    return out;
}

uint64_t PoolLastSequence() {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.sequence;
}

// Takes the bytes from the lowest up. A byte outside printable ASCII becomes an escape, so a tag
// of 0 reads \x00\x00\x00\x00.
std::string PoolTagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(tag >> (8 * i));
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

std::string PoolDescribeOutstanding() {
    std::string text;
    for (const PoolBlockInfo& b : PoolOutstandingBlocks()) {
        char line[128];
        std::snprintf(line, sizeof line, "  tag %s, %zu bytes at %p, allocation #%llu\n",
                      PoolTagText(b.tag).c_str(), b.bytes, b.address,
                      static_cast<unsigned long long>(b.sequence));
        text += line;
    }
    return text;
}

// Replaces any failure armed before. With n = 3 the countdown goes 3, 2, 1 and the third matching
// allocation gets null; n = 0 disarms.
void PoolFailNthAllocation(uint64_t n, ULONG tag) {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    p.failCountdown = n;
    p.failTag = tag;
}

void PoolResetFailureInjection() { PoolFailNthAllocation(0, 0); }

uint64_t PoolInjectedFailureCount() {
    auto& p = ThePool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.injected;
}

} // namespace ocq::platform

using namespace ocq::platform;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "pool allocation (tag %s, %zu bytes) at IRQL %u",
                 PoolTagText(Tag).c_str(), static_cast<size_t>(NumberOfBytes), irql);
    if (IsPagedType(PoolType) && irql > APC_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "paged pool allocation (tag %s) at IRQL %u",
                 PoolTagText(Tag).c_str(), irql);
    // Refused before the countdown is looked at, so an oversized request neither uses up an armed
    // failure nor counts as an injected one.
    if (NumberOfBytes > kLargestBlock) return nullptr;

    auto& p = ThePool();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        if (p.failCountdown != 0 && (p.failTag == 0 || p.failTag == Tag)) {
            // Reaching 0 also disarms the injection, so one arming fails exactly one allocation.
            if (--p.failCountdown == 0) {
                p.failTag = 0;
                ++p.injected;
                return nullptr;
            }
        }
    }
    // malloc(0) may return null, which a caller would take for exhaustion, so an empty request
    // gets one real byte. It is still recorded with size 0.
    void* block = std::malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
    if (!block) return nullptr;
    std::memset(block, kFreshFill, NumberOfBytes);
    std::lock_guard<std::mutex> guard(p.lock);
    p.live[block] = Block{Tag, static_cast<size_t>(NumberOfBytes), ++p.sequence};
    return block;
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, MAKE_POOL_TAG("None"));
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "pool free of %p at IRQL %u", P, irql);
    auto& p = ThePool();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        // Looked up by address alone: the tag given here is only printed, never compared with the
        // block's own. Null is not in the map either, so freeing it stops the process too.
        auto it = p.live.find(P);
        if (it == p.live.end()) {
            // Reported outside the lock would be nicer, but the process ends here.
            std::fprintf(stderr, "ExFreePoolWithTag(%p, tag %s)\n", P, PoolTagText(Tag).c_str());
            BugCheck("BAD_POOL_CALLER",
                     "freeing %p, which is not a live pool block (freed twice, or never allocated)",
                     P);
        }
        // The entry must go before the memory does. After std::free another thread could be given
        // the same address and record it, and a late erase would then remove that new entry.
        p.live.erase(it);
    }
    std::free(P);
}

// Tag 0 is enough, because the tag only appears in the message for a bad free.
VOID ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }
