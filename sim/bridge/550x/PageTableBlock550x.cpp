/*
 * Keeps the table addresses of each unit and turns device addresses into bus addresses with them.
 * Both lookups take the table address from the registers and read the entries from physical memory
 * on each call, so a rewritten table counts from the next lookup on. They refuse before any memory
 * is read when the unit is not ready or the table number is out of range.
 */
#include "sim/bridge/550x/PageTableBlock550x.h"

#include <algorithm>

#include "platform/device/PhysicalMemory.h"
#include "sim/reg/ReadOnlyRegister.h"
#include "sim/reg/SettlingRegister.h"
#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

namespace {

SettlingSpec UnitControlSpec() {
    SettlingSpec spec;
    spec.triggerMask = PageTableBlock550x::kStartBit;
    spec.readyMask = PageTableBlock550x::kReadyBit;
    spec.readyWhenSet = true;
    spec.delayNs = PageTableBlock550x::kReadyNs;
    spec.writableMask = 0x3F;
    return spec;
}

} // namespace

PageTableBlock550x::PageTableBlock550x() : RegisterMapBlock("page-table-550x") {
    Add<StorageRegister>(0x000);
    for (unsigned u = 0; u < kUnits; ++u) {
        Add<SettlingRegister>(ControlOffset(u), UnitControlSpec());
        for (unsigned k = 0; k < kTables; ++k) {
            Add<StorageRegister>(TableLowOffset(u, k));
            Add<StorageRegister>(TableHighOffset(u, k));
        }
    }
    Add<StorageRegister>(0xFF0);
    Add<ReadOnlyRegister>(0xFFC, kModuleId);
}

uint64_t PageTableBlock550x::TableAddress(unsigned unit, unsigned table) const {
    return (uint64_t)Reg(TableHighOffset(unit, table)).Value() << 32 | Reg(TableLowOffset(unit, table)).Value();
}

// The range test has to come first: the unit field of a device address runs up to 31, and
// ControlOffset(16) is 0x044, the low address word of unit 0's table 0.
bool PageTableBlock550x::UnitReady(unsigned unit) const {
    return unit < kUnits && (UnitControl(unit) & kReadyBit) != 0;
}

bool PageTableBlock550x::Translate(uint32_t deviceAddress, unsigned table, uint64_t* busAddress) const {
    // For example, 0x00E03010 gives unit 7, entry 3 and page offset 0x010, so the entry is read 24
    // bytes into the table.
    const unsigned unit = (deviceAddress >> 21) & 31;
    if (!UnitReady(unit) || table >= kTables) return false;
    const uint32_t entry = (deviceAddress >> 12) & 511;
    uint32_t words[2] = {};
    if (!platform::PhysRead(TableAddress(unit, table) + 8ull * entry, words, sizeof words)) return false;
    const uint64_t page = ((uint64_t)words[1] << 32 | words[0]) & ~0xFFFull;
    *busAddress = page | (deviceAddress & 0xFFF);
    return true;
}

unsigned PageTableBlock550x::TranslatePages(uint32_t deviceAddress, unsigned table, unsigned count,
                                            uint64_t* pages) const {
    const unsigned unit = (deviceAddress >> 21) & 31;
    if (!UnitReady(unit) || table >= kTables || count == 0) return 0;
    const uint32_t entry = (deviceAddress >> 12) & 511;
    // Stops at the end of the table, since the page after entry 511 belongs to the next unit:
    // entry 510 with a count of 5 gives 2 pages.
    const unsigned n = std::min<unsigned>(count, 512 - entry);
    uint32_t words[2 * 512];
    if (!platform::PhysRead(TableAddress(unit, table) + 8ull * entry, words, 8ull * n)) return 0;
    for (unsigned i = 0; i < n; ++i) pages[i] = ((uint64_t)words[2 * i + 1] << 32 | words[2 * i]) & ~0xFFFull;
    return n;
}

} // namespace ocq::sim
