// The page-table unit block of bridge family 550x (BAR0 + 0x9000): sixteen
// units, each translating device addresses through eight tables of 512
// entries of 8 bytes (low and high word of a 4 KB page's bus address).
//   0x000                 block register (storage)
//   0x004 + 4 u           unit control: bits 0-5 storage; writing bit 6 starts
//                         the unit, whose ready bit 7 reads 1 kReadyNs later
//                         (never, with SetNeverSettles on UnitControlRegister)
//   0x044 + 64 u + 8 k    table k of unit u: bus address low word
//   0x048 + 64 u + 8 k    high word
//   0xFF0 (W) reset; 0xFFC (R) module identification.
// A device address selects unit bits 21-25, entry bits 12-20, offset bits 0-11;
// the table is the hardware buffer being filled, chosen by the DMA engine.
// A unit translates only while its ready bit reads 1: until the driver has
// started it and the start has settled (and again each time a new start
// begins) it translates nothing, and a DMA engine reaches no host memory
// through it.
#pragma once

#include <cstdint>

#include "sim/mmio/RegisterMapBlock.h"

namespace ocq::sim {

class PageTableBlock550x : public RegisterMapBlock {
public:
    static constexpr uint32_t kBase = 0x9000;
    static constexpr unsigned kUnits = 16;
    static constexpr unsigned kTables = 8;
    static constexpr uint32_t kStartBit = 0x40;
    static constexpr uint32_t kReadyBit = 0x80;
    static constexpr uint64_t kReadyNs = 30'000;
    static constexpr uint32_t kModuleId = 0xA0900100;

    PageTableBlock550x();

    static uint32_t ControlOffset(unsigned unit) { return 0x004 + 4 * unit; }
    static uint32_t TableLowOffset(unsigned unit, unsigned table) { return 0x044 + 64 * unit + 8 * table; }
    static uint32_t TableHighOffset(unsigned unit, unsigned table) { return 0x048 + 64 * unit + 8 * table; }

    uint32_t UnitControl(unsigned unit) const { return Reg(ControlOffset(unit)).Value(); }
    uint64_t TableAddress(unsigned unit, unsigned table) const;
    Register& UnitControlRegister(unsigned unit) const { return Reg(ControlOffset(unit)); }

    // Whether unit `unit` exists and reports ready (bit 7 of its control).
    bool UnitReady(unsigned unit) const;
    // The bus address behind a device address through table `table`; false
    // when the unit does not exist, is not ready, or its table entry cannot
    // be read.
    bool Translate(uint32_t deviceAddress, unsigned table, uint64_t* busAddress) const;
    // The bus addresses of up to `count` pages from deviceAddress's page on,
    // as far as its unit's table reaches, read in one transfer (a DMA engine
    // fetches its table entries in bursts). Returns the pages read (0 when
    // the unit is not ready or the table could not be read).
    unsigned TranslatePages(uint32_t deviceAddress, unsigned table, unsigned count, uint64_t* pages) const;
};

} // namespace ocq::sim
