// The variant-3 decoder interrupt unit: the chip's two-level interrupt block
// (InterruptRegisters3.h) turned into the path's events.
//
// Hardware events: 1 (every field), 2 (lock changed) and 67 (standard
// changed) in group 1, 10 in group 2; group-1 bits also report 64 and 0,
// which nothing enables. The first subscriber of an event enables its
// source and group, the last one to leave disables the source (and the
// group once none of its sources is left). Dispatch(0), on the path's
// interrupt dispatcher thread, reads the pending events one at a time
// (at most 50), acknowledges each and calls its subscribers with (event id,
// context, 0, null); Dispatch(id) calls the subscribers of the id only.
//
// The subscriber table is an EventSubscribers (its lock is never held while
// a callback runs or a register is reached). Power state 0 brings the block
// up again with the enables saved by the last power-down.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/EventSubscribers.h"
#include "driver/components/decoders/InterruptRegisters3.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/RegisterField.h"

// Events of the variant-3 chip.
enum : ULONG {
    DECODER3_EVENT_FIELD = 1,
    DECODER3_EVENT_LOCK = 2,
    DECODER3_EVENT_GROUP2 = 10,
    DECODER3_EVENT_SOURCE1 = 64,
    DECODER3_EVENT_STANDARD = 67,
};

// Pending events read by one Dispatch(0) at most.
constexpr ULONG INTERRUPT_UNIT3_MAX_EVENTS = 50;

enum : ULONG {
    INTERRUPT_UNIT3_CREATED = 0,
    INTERRUPT_UNIT3_CLOSED = 1,
    INTERRUPT_UNIT3_OPEN = 2,
};

// The unit's register access: the bus first, the power flag (0 on, 3 off),
// the usable flag and the bytes saved at power-down.
struct InterruptRegisterAccess3 {
    RegisterAccess Access;
    ULONG PowerFlag;
    ULONG Usable;
    UCHAR Saved[INTERRUPT3_SAVED_COUNT];
};

struct InterruptUnit3Context {
    InterruptRegisterAccess3 Registers;
    const UCHAR* Settings; // kept, not read
    HalBusFunctionTable* Bus;
    ULONG PowerState;
    volatile LONG State; // INTERRUPT_UNIT3_*
    ULONG OwnsContext;
    EventSubscribers Subscribers;
};

// Fills a zeroed table: 7 for a null table or settings block; RES_NO_MEMORY when
// memory runs out.
RESULT InterruptUnit3_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength);
