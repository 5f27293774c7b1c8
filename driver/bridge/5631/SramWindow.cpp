/*
 * Gives word access to the on-chip memory and hands out blocks of it from a fixed table. Word
 * reads and writes go straight to the bus with the offset as the address and do not consult the
 * table. Allocate holds the spin lock while it looks for a free entry, adds up the region's used
 * bytes and lets FindGap choose the start, so FindGap relies on its caller for the lock. Free
 * takes the same lock.
 */
#include "driver/bridge/5631/SramWindow.h"

#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

struct RegionLimits {
    ULONG first;
    ULONG lastWord;
    ULONG largestBlock;
    ULONG total;
};

// Indexed by region number, so row 0 is a filler. The total is one word below the region's span
// (15360 - 4 = 15356), so a region cannot be filled completely.
constexpr RegionLimits kRegions[3] = {
    {0, 0, 0, 0},
    {0x0000, 0x3BFC, 7168, 15356},
    {0x3C00, 0x3FFC, 160, 1020},
};

} // namespace

CSramWindow::CSramWindow(CBusInterface* bus, COsServicesBase* os) : m_bus(bus), m_os(os) {
    if (os) m_lock = os->CreateSpinLock();
    if (m_bus && m_os && m_lock) m_status = RES_OK;
}

CSramWindow::~CSramWindow() {
    delete m_lock;
    m_lock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CSramWindow::ReadWord(ULONG offset, ULONG* value) {
    if (!value) return RES_NULL_ARG;
    if (offset >= SRAM_SIZE) return RES_OFFSET_BEYOND_MEMORY;
    if (m_status != RES_OK) return m_status;
    *value = 0xFFFFFFFF;
    ULONG word = 0;
    RESULT result = m_bus->Read(&offset, sizeof offset, &word, sizeof word);
    if (result != RES_OK) return result;
    *value = word;
    return RES_OK;
}

RESULT CSramWindow::WriteWord(ULONG offset, ULONG value) {
    if (m_status != RES_OK) return m_status;
    if (offset >= SRAM_SIZE) return RES_OFFSET_BEYOND_MEMORY;
    return m_bus->Write(&offset, sizeof offset, &value, sizeof value);
}

bool CSramWindow::FindGap(ULONG region, ULONG size, ULONG* start) const {
    const RegionLimits& r = kRegions[region];
    ULONG candidate = r.first;
    // Visit the region's blocks in ascending start order; while the candidate
    // overlaps one, move it past that block.
    ULONG lowerBound = 0;
    bool haveLower = false;
    for (;;) {
        const Block* next = nullptr;
        for (const Block& b : m_blocks) {
            // Blocks of the other region are visited too. They cannot displace a candidate that
            // fits, because the two address ranges do not meet.
            if (b.region == 0) continue;
            if (haveLower && b.start <= lowerBound) continue;
            if (!next || b.start < next->start) next = &b;
        }
        if (!next) break;
        lowerBound = next->start;
        haveLower = true;
        // Both ends are inclusive word offsets. With a block at 0x100 to 0x1FC, a request for
        // 0x200 bytes at 0 would end at 0x1FC and overlap, so the candidate moves to 0x200.
        const ULONG candidateLast = candidate + size - 4;
        if (candidate <= next->lastWord && next->start <= candidateLast) candidate = next->lastWord + 4;
    }
    if (candidate + size - 4 > r.lastWord) return false;
    *start = candidate;
    return true;
}

RESULT CSramWindow::Allocate(ULONG region, ULONG size, ULONG* offset) {
    if (m_status != RES_OK) return m_status;
    if (!offset) return RES_NULL_ARG;
    if (region != SRAM_REGION_1 && region != SRAM_REGION_2) return RES_INVALID_ARG;
    // A zero size would make a block whose last word lies before its start.
    if (size == 0) return RES_INVALID_ARG;
    if (size > kRegions[region].largestBlock) return RES_OFFSET_BEYOND_MEMORY;
    // Rounding after the limit check cannot exceed the limit, since both limits are multiples of
    // 4. A size of 6 becomes 8.
    const ULONG rounded = (size + 3) & ~3u;

    RESULT result = RES_CONFLICT;
    m_lock->Acquire();
    Block* freeEntry = nullptr;
    ULONG used = 0;
    for (Block& b : m_blocks) {
        if (b.region == 0) {
            if (!freeEntry) freeEntry = &b;
        } else if (b.region == region) {
            used += b.lastWord + 4 - b.start;
        }
    }
    ULONG start = 0;
    if (freeEntry && used + rounded <= kRegions[region].total && FindGap(region, rounded, &start)) {
        freeEntry->start = start;
        freeEntry->lastWord = start + rounded - 4;
        freeEntry->region = region;
        *offset = start;
        result = RES_OK;
    }
    m_lock->Release();
    return result;
}

RESULT CSramWindow::Free(ULONG offset) {
    if (m_status != RES_OK) return m_status;
    if (offset >= SRAM_SIZE) return RES_OFFSET_BEYOND_MEMORY;
    m_lock->Acquire();
    for (Block& b : m_blocks) {
        if (b.region != 0 && b.start == offset) {
            // Region 0 alone marks the entry free; the old start and last word stay until the
            // entry is reused.
            b.region = 0;
            break;
        }
    }
    m_lock->Release();
    return RES_OK;
}
