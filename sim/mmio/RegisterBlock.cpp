/*
 * Logs each bus access to a register block and dispatches it by width to virtual handlers. By
 * default narrow reads are cut out of Read32 and writes of every width end in WriteMasked, so a
 * model of plain 32-bit registers can override just those two.
 */
#include "sim/mmio/RegisterBlock.h"

#include <utility>

namespace ocq::sim {

RegisterBlock::RegisterBlock(std::string name) : name_(std::move(name)) {}

uint32_t RegisterBlock::Read(uint32_t offset, AccessWidth width) {
    uint32_t value = 0;
    switch (width) {
    case AccessWidth::Byte: value = Read8(offset); break;
    case AccessWidth::Word: value = Read16(offset); break;
    case AccessWidth::Dword: value = Read32(offset); break;
    }
    // A read is logged after its handler, since the log holds the returned value; a write is
    // logged before its handler runs.
    log_.Append(MmioRead(offset, value, width));
    return value;
}

void RegisterBlock::Write(uint32_t offset, AccessWidth width, uint32_t value) {
    // Bits above the access width are dropped first, so the log and the handler see the same
    // value.
    value &= AllOnes(width);
    log_.Append(MmioWrite(offset, value, width));
    switch (width) {
    case AccessWidth::Byte: Write8(offset, static_cast<uint8_t>(value)); break;
    case AccessWidth::Word: Write16(offset, static_cast<uint16_t>(value)); break;
    case AccessWidth::Dword: Write32(offset, value); break;
    }
}

uint32_t RegisterBlock::Read32(uint32_t) { return 0; }

uint16_t RegisterBlock::Read16(uint32_t offset) {
    // Only bit 1 of the offset picks the half: 0x012 shifts by 16, and an odd 0x013 reads the same
    // word.
    const uint32_t shift = (offset & 2u) * 8;
    return static_cast<uint16_t>(Read32(offset & ~3u) >> shift);
}

uint8_t RegisterBlock::Read8(uint32_t offset) {
    const uint32_t shift = (offset & 3u) * 8;
    return static_cast<uint8_t>(Read32(offset & ~3u) >> shift);
}

void RegisterBlock::Write32(uint32_t offset, uint32_t value) { WriteMasked(offset, value, 0xFFFFFFFFu); }

void RegisterBlock::Write16(uint32_t offset, uint16_t value) {
    const uint32_t shift = (offset & 2u) * 8;
    WriteMasked(offset & ~3u, static_cast<uint32_t>(value) << shift, 0xFFFFu << shift);
}

void RegisterBlock::Write8(uint32_t offset, uint8_t value) {
    const uint32_t shift = (offset & 3u) * 8;
    // A byte 0xAB at 0x011 becomes value 0xAB00 with mask 0xFF00 at 0x010.
    WriteMasked(offset & ~3u, static_cast<uint32_t>(value) << shift, 0xFFu << shift);
}

void RegisterBlock::WriteMasked(uint32_t, uint32_t, uint32_t) {}

} // namespace ocq::sim
