// kernel32's local memory: heap blocks that LocalFree knows by address.
#include "platform/win32/localmem.h"
#include "platform/win32/testing/SimTrust.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace {

struct LocalBlocks {
    std::mutex lock;
    std::set<void*> live;
};
LocalBlocks& Blocks() {
    // Allocated once and not destroyed, so blocks can still be released while other static objects
    // are torn down.
    static auto* blocks = new LocalBlocks;
    return *blocks;
}

} // namespace

// Zeroing is the one flag accepted. A request for 0 bytes still allocates one, so it yields an
// address of its own.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    if (flags & ~UINT(LMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A 32-bit program's heap ends well before 2 GB.
    void* memory = bytes <= (SIZE_T(1) << 31) ? std::malloc(bytes ? bytes : 1) : nullptr;
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & LMEM_ZEROINIT) std::memset(memory, 0, bytes);
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().live.insert(memory);
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    if (!memory) return nullptr;
    {
        std::lock_guard<std::mutex> guard(Blocks().lock);
        // The address leaves the set before the memory is freed. In the other order another thread
        // could be given the same address and have its new entry erased here.
        if (!Blocks().live.erase(memory)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
    }
    std::free(memory);
    return nullptr;
}

size_t ocq::win32::SimLocalAllocCount() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return Blocks().live.size();
}
