/*
 * Keeps the page-table addresses the host writes for each unit and, once latched, uses them to
 * translate DMA ranges into host physical pieces. Host writes land in pairs_; a rising kLatch
 * schedules Latch, which copies them into latched_ and sets ready_. Translate looks only at
 * latched_, so rewriting a pair has no effect until the next latch. mutex_ guards this state but
 * is released while work is scheduled, host memory is read and chunk is called.
 */
#include "sim/bridge/5631/PortCommonBlock5631.h"

#include <algorithm>

#include "platform/device/PhysicalMemory.h"

namespace ocq::sim {

PortCommonBlock5631::PortCommonBlock5631() : RegisterBlock("port-common-5631") {}

void PortCommonBlock5631::SetNeverReady(unsigned unit, bool never) {
    std::lock_guard lock(mutex_);
    neverReady_.at(unit) = never;
}

uint32_t PortCommonBlock5631::UnitControl(unsigned unit) const {
    std::lock_guard lock(mutex_);
    return unitControl_.at(unit) | (ready_.at(unit) ? kReady : 0u);
}

bool PortCommonBlock5631::UnitReady(unsigned unit) const {
    std::lock_guard lock(mutex_);
    return ready_.at(unit);
}

uint32_t PortCommonBlock5631::Read32(uint32_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
    case 0x000: return control0_;
    case 0x004: return control4_;
    case 0xFF0: return controlFf0_;
    case kModuleId: return kModuleIdValue;
    default: break;
    }
    if (offset >= kUnitControl && offset < kUnitControl + 4 * kUnits) {
        const unsigned unit = (offset - kUnitControl) / 4;
        return unitControl_[unit] | (ready_[unit] ? kReady : 0u);
    }
    if (offset >= kTablePairs && offset < kTablePairs + 64 * kUnits) {
        const unsigned unit = (offset - kTablePairs) / 64;
        return pairs_[unit][((offset - kTablePairs) % 64) / 4];
    }
    return 0;
}

void PortCommonBlock5631::WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) {
    auto merge = [&](uint32_t old) { return (old & ~laneMask) | (value & laneMask); };
    if (alignedOffset >= kUnitControl && alignedOffset < kUnitControl + 4 * kUnits) {
        const unsigned unit = (alignedOffset - kUnitControl) / 4;
        uint32_t merged;
        {
            std::lock_guard lock(mutex_);
            merged = merge(unitControl_[unit]);
        }
        // The lock is already released here because WriteUnitControl takes the same non-recursive
        // mutex.
        WriteUnitControl(unit, merged);
        return;
    }
    std::lock_guard lock(mutex_);
    switch (alignedOffset) {
    case 0x000: control0_ = merge(control0_); return;
    case 0x004: control4_ = merge(control4_); return;
    case 0xFF0: controlFf0_ = merge(controlFf0_); return;
    default: break;
    }
    if (alignedOffset >= kTablePairs && alignedOffset < kTablePairs + 64 * kUnits) {
        const unsigned unit = (alignedOffset - kTablePairs) / 64;
        uint32_t& word = pairs_[unit][((alignedOffset - kTablePairs) % 64) / 4];
        word = merge(word);
    }
}

void PortCommonBlock5631::WriteUnitControl(unsigned unit, uint32_t value) {
    uint64_t generation = 0;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        const uint32_t old = unitControl_[unit];
        // Ready is kept only in ready_ and merged in on reads, so a host writing back a value it
        // has read cannot set the bit.
        unitControl_[unit] = value & ~kReady;
        // Both a cleared latch bit and a rising edge advance the generation, which turns a Latch
        // event still pending from an earlier edge into a no-op. Writing the bit as 1 while it is
        // already 1 changes neither ready nor generation.
        if (!(value & kLatch)) {
            ready_[unit] = false;
            ++generation_[unit];
        } else if (!(old & kLatch)) {
            ready_[unit] = false;
            generation = ++generation_[unit];
            schedule = true;
        }
    }
    if (schedule) {
        work_.After(kLatchNs, [this, unit, generation] { Latch(unit, generation); });
    }
}

void PortCommonBlock5631::Latch(unsigned unit, uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_[unit] || neverReady_[unit] || !(unitControl_[unit] & kLatch)) {
        return;
    }
    for (unsigned k = 0; k < kTables; ++k) {
        // Even words are the low halves and odd words the high halves: table 3 is built from words
        // 6 and 7.
        latched_[unit][k] = pairs_[unit][2 * k] | (static_cast<uint64_t>(pairs_[unit][2 * k + 1]) << 32);
    }
    ready_[unit] = true;
}

bool PortCommonBlock5631::Translate(
    uint32_t address, uint64_t length,
    const std::function<void(uint64_t physical, uint64_t offset, uint32_t length)>& chunk) const {
    // Address 0x04201010 splits into unit 1, table 1, entry 1 and page offset 0x10. The unit field
    // is five bits wide, so it can name 16 to 31, which the kUnits check below rejects.
    unsigned unit = (address >> 21) & 31;
    const unsigned table = (address >> 26) & 7;
    unsigned entry = (address >> 12) & 0x1FF;
    uint32_t pageOffset = address & 0xFFF;
    uint64_t done = 0;
    // The entries the range needs from the current table, read in one go.
    uint32_t entries[2 * kEntries];
    // An empty cached range starting at kEntries makes the first pass load the table, since entry
    // stays below 512.
    unsigned first = kEntries, count = 0; // entries[] holds table entries first .. first + count - 1
    while (done < length) {
        if (entry < first || entry >= first + count) {
            uint64_t tableAddress;
            {
                std::lock_guard lock(mutex_);
                // This is checked at each table load, so a range that runs into a unit that is not
                // ready fails there, after chunk has already received the earlier pieces.
                if (unit >= kUnits || !ready_[unit]) {
                    return false;
                }
                tableAddress = latched_[unit][table];
            }
            // With page offset 0xF00 and 0x300 bytes left this gives 2 pages. The cap at the end
            // of the table keeps the read within both the table page and entries[].
            const uint64_t pagesLeft = (pageOffset + (length - done) + 0xFFF) >> 12;
            first = entry;
            count = static_cast<unsigned>(std::min<uint64_t>(pagesLeft, kEntries - entry));
            if (!platform::PhysRead(tableAddress + 8ull * entry, entries, 8ull * count)) {
                return false;
            }
        }
        const uint32_t* pageEntry = &entries[2 * (entry - first)];
        // The low 12 bits of an entry are not part of the page address and are masked off.
        const uint64_t page = (pageEntry[0] & ~0xFFFu) | (static_cast<uint64_t>(pageEntry[1]) << 32);
        const uint64_t piece = std::min<uint64_t>(length - done, 0x1000 - pageOffset);
        chunk(page + pageOffset, done, static_cast<uint32_t>(piece));
        done += piece;
        pageOffset = 0;
        if (++entry == kEntries) {
            entry = 0;
            first = kEntries;
            count = 0;
            ++unit; // a table covers 2 MB; the frame continues in the next unit
        }
    }
    return true;
}

} // namespace ocq::sim
