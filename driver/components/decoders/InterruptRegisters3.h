// The interrupt block of the variant-3 decoder chip (8-bit registers at
// 16-bit addresses): a first-level status, two groups with their enables
// and status, and the configuration registers the unit saves at power-down.
//
// Group 1 (events 1, 2, 67 and the unsubscribable 64 and 0) is enabled by
// 0x05C1 bit 0, its sources by 0x05C9 and reported in 0x05CB; group 2
// (event 10) by 0x05C1 bit 3, 0x05D5 and 0x05D6. 0x05C3 tells which group is
// pending. The status registers 0x05C2, 0x05C3, 0x05CB and 0x05D6 are
// write-1-to-clear: the unit writes only the bit it acknowledges.
#pragma once

#include "platform/nt.h"
#include "driver/components/decoders/RegisterField.h"

enum : ULONG {
    INTERRUPT3_REG_CONFIG = 0x05C0,
    INTERRUPT3_REG_GROUP_ENABLE = 0x05C1,  // bit 0 group 1, bit 3 group 2
    INTERRUPT3_REG_FIRST_STATUS = 0x05C2,  // bits 0, 1, 2, 6
    INTERRUPT3_REG_GROUP_PENDING = 0x05C3, // bit 0 group 1, bit 3 group 2
    INTERRUPT3_REG_SOURCE_ENABLE = 0x05C9, // group 1: bits 0, 2, 6
    INTERRUPT3_REG_SOURCE_ENABLE2 = 0x05CA,
    INTERRUPT3_REG_SOURCE_STATUS = 0x05CB, // group 1: bits 0..6
    INTERRUPT3_REG_HOLD = 0x05CC,          // further group-1 status
    INTERRUPT3_REG_GROUP2_ENABLE = 0x05D5, // bit 0: event 10
    INTERRUPT3_REG_GROUP2_STATUS = 0x05D6, // bit 0: event 10
};

// Bits of 0x05C1 and 0x05C3.
enum : ULONG {
    INTERRUPT3_GROUP1 = 0,
    INTERRUPT3_GROUP2 = 3,
};

// The bits of 0x05C2 acknowledged while reading an event, in their order.
constexpr UCHAR kInterrupt3FirstLevelBits[] = {2, 1, 0, 6};
// Bits 0..6 of 0x05CB are group-1 sources.
constexpr ULONG INTERRUPT3_SOURCE_BITS = 7;

// The sixteen configuration registers saved at power-down, in the order of
// the save area, and the order the quiet sequence zeroes them in.
constexpr ULONG INTERRUPT3_SAVED_COUNT = 16;
constexpr USHORT kInterrupt3Saved[INTERRUPT3_SAVED_COUNT] = {
    0x05C0, 0x05C1, 0x05C6, 0x05C9, 0x05CA, 0x05CF, 0x05D2, 0x05D5,
    0x05D8, 0x05DB, 0x05DE, 0x05DF, 0x05E0, 0x05E1, 0x05E2, 0x05E3};
constexpr USHORT kInterrupt3QuietOrder[INTERRUPT3_SAVED_COUNT] = {
    0x05C6, 0x05C9, 0x05CA, 0x05CF, 0x05D2, 0x05D5, 0x05D8, 0x05DB,
    0x05DE, 0x05DF, 0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05C0, 0x05C1};

// A whole byte register of the block.
constexpr RegisterFieldDescriptor Interrupt3Byte(ULONG reg) { return {reg, 0, 8, 0x01}; }
// One bit of a byte register (read-modify-write on writes).
constexpr RegisterFieldDescriptor Interrupt3Bit(ULONG reg, ULONG bit) { return {reg, (UCHAR)bit, 1, 0x01}; }
