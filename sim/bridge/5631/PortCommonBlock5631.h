// The port common block of bridge model 5631 (BAR0 + 0x141000): the sixteen
// page-table units through which the DMA channels reach host memory.
//   0x000, 0x004, 0xFF0  control words (stored)
//   0x080 + 4u           unit u control: bits 0-5 mode (stored); a 0 -> 1
//                        change of bit 6 (0x40) latches the unit's eight
//                        table addresses, and bit 7 (0x80, read-only) reads 1
//                        kLatchNs later, when the latched tables are in use;
//                        clearing bit 6 clears bit 7
//   0x300 + 64u + 8k     table k of unit u, physical address low word
//   0x304 + 64u + 8k     high word
//   0xFFC                module identification
// A DMA address names unit (bits 21-25), table (26-28), entry (12-20) and
// offset (0-11); a table is one 4 KB page of 512 entries of 8 bytes (page
// address low, high). Translate follows a byte range across pages, and
// across the 2 MB end of a table into the same table of the next unit.
// Fault switch: SetNeverReady(u) -- the unit's ready bit never comes up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/bridge/DeferredWork.h"
#include "sim/mmio/RegisterBlock.h"

namespace ocq::sim {

class PortCommonBlock5631 : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0x141000;
    static constexpr unsigned kUnits = 16;
    static constexpr unsigned kTables = 8;
    static constexpr unsigned kEntries = 512;
    static constexpr uint32_t kUnitControl = 0x080;
    static constexpr uint32_t kTablePairs = 0x300;
    static constexpr uint32_t kModuleId = 0xFFC;
    static constexpr uint32_t kModuleIdValue = 0xA1410100;
    static constexpr uint32_t kLatch = 0x40;
    static constexpr uint32_t kReady = 0x80;
    static constexpr uint64_t kLatchNs = 20'000;

    PortCommonBlock5631();

    void SetNeverReady(unsigned unit, bool never);
    uint32_t UnitControl(unsigned unit) const;
    bool UnitReady(unsigned unit) const;

    // Calls chunk(physical address, offset into the range, length) for each
    // piece of the range [address, address + length) in host memory, in
    // order. False (after the pieces that could be translated) when a unit
    // is not ready, an address is beyond the units or an entry is unreadable.
    bool Translate(uint32_t address, uint64_t length,
                   const std::function<void(uint64_t physical, uint64_t offset, uint32_t length)>& chunk) const;

protected:
    uint32_t Read32(uint32_t offset) override;
    void WriteMasked(uint32_t alignedOffset, uint32_t value, uint32_t laneMask) override;

private:
    void WriteUnitControl(unsigned unit, uint32_t value);
    void Latch(unsigned unit, uint64_t generation);

    mutable std::mutex mutex_;
    uint32_t control0_ = 0, control4_ = 0, controlFf0_ = 0;
    std::array<uint32_t, kUnits> unitControl_{};
    std::array<std::array<uint32_t, 2 * kTables>, kUnits> pairs_{};
    std::array<std::array<uint64_t, kTables>, kUnits> latched_{};
    std::array<bool, kUnits> ready_{};
    std::array<bool, kUnits> neverReady_{};
    std::array<uint64_t, kUnits> generation_{};
    // Last: destroyed first, so no latch event outlives the state it uses.
    DeferredWork work_;
};

} // namespace ocq::sim
