// The interrupt registers of the variant-1 decoder chip as a set of named
// bits, owned by the variant-1 interrupt unit.
//
// The chip reports interrupts in two levels: a first level of 14 bits
// (enable 0x500, status 0x502, 16 bits each) whose bits 3, 4, 5 and 13
// summarise a group register each (HD, SD, DC, errors) and whose other bits
// are sources themselves. A status bit is cleared by writing a 1 into it.
//
// The unit claims a bit by its name, hands the set a handler for it and
// enables or disables it; the set keeps one record per bit, the enable masks,
// and, for a group, makes its own group dispatcher the handler of the
// group's first-level bit while any bit of the group is enabled. The first
// handler call of a set's life resets the hardware (first level disabled,
// pending first-level bits cleared).
//
// SetHandler serialises its register sequences with the set's lock; Claim,
// Release, ClearPending and the group dispatcher take no lock: the unit
// serialises claims, releases and handler changes with its own lock, and
// the dispatch side reads only the records' state and handler, published
// with release semantics.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/RegisterField.h"

struct HalBusFunctionTable;
struct ComponentLock;
struct InterruptRegisterSet1;

// Result codes of the set.
enum : ULONG {
    INTERRUPT_REGS1_NULL_HANDLER = 0x60010009,
    INTERRUPT_REGS1_ALREADY_CLAIMED = 0x60010807,
    INTERRUPT_REGS1_NOT_CLAIMED = 0x60010808,
    INTERRUPT_REGS1_NAME_NOT_FOUND = 0x60010809,
    INTERRUPT_REGS1_HARDWARE_FAILED = 0x60010819, // lock or bus failure
};

// States of a bit record.
enum : LONG {
    INTERRUPT_BIT_FREE = 0,
    INTERRUPT_BIT_CLAIMED = 1,
    INTERRUPT_BIT_HANDLED = 2, // a handler is set
};

constexpr ULONG INTERRUPT_FIRST_LEVEL_BITS = 14;
constexpr ULONG INTERRUPT_GROUP_COUNT = 4;
constexpr ULONG INTERRUPT_GROUP_MAX_BITS = 16;
// Bit ids: first-level bit i is 0x1000 + i; bit k of the group of first-level
// bit j is 0x2000 + k * 256 + j.
constexpr ULONG INTERRUPT_BIT_ID_FIRST_LEVEL = 0x1000;
constexpr ULONG INTERRUPT_BIT_ID_GROUP = 0x2000;

// What the set calls for a pending bit.
typedef RESULT (*InterruptBitHandler)(PVOID argument);

// One bit of the chip; a bit handle points to one.
struct InterruptBitRecord {
    volatile LONG State;            // INTERRUPT_BIT_*
    InterruptBitHandler volatile Handler;
    PVOID volatile Argument;
    InterruptRegisterSet1* Set;
    ULONG BitId;
};

// What SetHandler installs: the handler and its argument, and whether the bit
// is to be enabled (1) or disabled (0) in the hardware.
struct InterruptHandlerDescription {
    InterruptBitHandler Handler;
    PVOID Argument;
    ULONG Enable;
};

// A group register pair and its place in the first level.
struct InterruptGroup1 {
    ULONG FirstLevelBit;
    RegisterFieldDescriptor Enable;
    RegisterFieldDescriptor Status;
    ULONG BitCount;
    const char* const* Names; // BitCount entries; null for a bit without name
};

struct InterruptRegisterSet1 {
    HalBusFunctionTable* Bus;
    InterruptBitRecord FirstLevel[INTERRUPT_FIRST_LEVEL_BITS];
    InterruptBitRecord Groups[INTERRUPT_GROUP_COUNT][INTERRUPT_GROUP_MAX_BITS];
    ULONG GroupMask[INTERRUPT_GROUP_COUNT]; // bit k = group bit k enabled
    ULONG FirstLevelMask;                   // bit j = first-level bit j enabled
    ULONG Flags;                            // INTERRUPT_REGS1_RESET
    ComponentLock* Lock;
};

enum : ULONG { INTERRUPT_REGS1_RESET = 0x1 };

// Registers of the first level.
extern const RegisterFieldDescriptor kInterruptFirstEnable;
extern const RegisterFieldDescriptor kInterruptFirstStatus;
// The four groups, in first-level bit order (HD 3, SD 4, DC 5, errors 13).
extern const InterruptGroup1 kInterruptGroups1[INTERRUPT_GROUP_COUNT];
// The names of the first-level bits.
extern const char* const kInterruptFirstLevelNames[INTERRUPT_FIRST_LEVEL_BITS];

// 7 for a null output, RES_INVALID_ARG for a null bus, RES_NO_MEMORY when memory runs out; 0x60010819
// when the lock cannot be made. Nothing is kept on failure.
RESULT InterruptRegs1_Create(HalBusFunctionTable* bus, InterruptRegisterSet1** set);
// Frees the set and its lock; 7 for a null set.
RESULT InterruptRegs1_Destroy(InterruptRegisterSet1* set);
// The bit of the exact name: first-level names first, then each group's in
// first-level bit order; the first match. 40 null argument; 0x60010809 no
// such name; 0x60010807 claimed already.
RESULT InterruptRegs1_Claim(InterruptRegisterSet1* set, const char* name, InterruptBitRecord** bit);
// Frees a claimed bit, disabling it first when it has a handler (group bit:
// its enable and, with the group then empty, its first-level bit).
// 0x60010808 for a free bit; 0x60010819 when a register access fails.
RESULT InterruptRegs1_Release(InterruptBitRecord* bit);
// Installs the handler and enables or disables the bit; see the .cpp.
// 0x60010009 null description or handler; 0x60010819 lock or bus failure.
RESULT InterruptRegs1_SetHandler(InterruptBitRecord* bit, const InterruptHandlerDescription* description);
// Clears the bit's pending status when it is set; RES_NULL_ARG for a null handle,
// else 0.
RESULT InterruptRegs1_ClearPending(InterruptBitRecord* bit);
// Calls the handler of every pending group bit that has one, in bit order,
// then clears the group's first-level bit. The argument is a bit handle of
// the group; a failed status read returns its code.
RESULT InterruptRegs1_DispatchGroup(PVOID bitHandle);
// Calls the handler of one record when it has one (state 2 or more);
// what Dispatch(0) does for each pending first-level bit.
RESULT InterruptRegs1_CallHandler(InterruptBitRecord* bit);
