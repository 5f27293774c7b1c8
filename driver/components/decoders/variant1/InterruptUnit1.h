// The variant-1 decoder interrupt unit: turns the variant-1 chip's interrupt
// registers (InterruptRegisterSet1) into the path's events.
//
// A constant table of 13 events binds each event id to a chip bit by the
// bit's name, or marks it a software event that components raise themselves
// with Dispatch(id) (3, 10, 67, 74). Each event keeps up to 32 subscribers;
// the first subscriber of a hardware event enables its bit, the last one to
// leave disables it. Dispatch(0), on the path's interrupt dispatcher thread,
// reads the first-level status and runs the handler of each pending bit that
// has one: the unit's source handler (InterruptUnit1_OnSource) for a
// first-level source, the register set's group dispatcher for a group, which
// runs the source handlers of its pending bits. A source handler clears its
// bit and calls the event's subscribers in slot order with (event id,
// context, 1, handle).
//
// The subscriber slots are guarded by the unit's lock, which is never held
// while a callback runs: a dispatch copies the callbacks and contexts of an
// event under the lock and calls the copies, so a callback may subscribe,
// unsubscribe or dispatch. Unsubscribe frees only a handle it finds among
// the occupied slots, and Close frees the subscriptions it drops.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/InterruptUnitOps.h"

struct InterruptRegisterSet1;
struct InterruptBitRecord;
struct HalBusFunctionTable;
struct ComponentLock;
struct InterruptUnit1Context;

// One entry of the constant event table.
struct DecoderEventSource {
    ULONG EventId;
    ULONG Value;    // handed to the callbacks (1)
    ULONG Software; // 1: no chip bit; raised with Dispatch(id)
    const char* BitName;
};

constexpr ULONG DECODER_EVENT_SOURCE_COUNT = 13;
constexpr ULONG INTERRUPT_UNIT1_SLOTS = 32;
constexpr ULONG INTERRUPT_UNIT1_MAX_EVENT_ID = 80;

extern const DecoderEventSource kDecoderEventSources1[DECODER_EVENT_SOURCE_COUNT];

// Events of the variant-1 chip.
enum : ULONG {
    DECODER1_EVENT_FIELD_RATE = 1,     // SD "6_2ND_FIDT": field rate detected or changed
    DECODER1_EVENT_LOCK = 2,           // SD "1_2ND_HLCK": lock changed
    DECODER1_EVENT_STANDARD = 3,       // software: the video decoder saw 64 or 66
    DECODER1_EVENT_DD_MONITOR = 4,
    DECODER1_EVENT_DD_STATUS = 5,
    DECODER1_EVENT_SOFTWARE_10 = 10,
    DECODER1_EVENT_LEVEL = 64,         // SD "5_2ND_HLVLN"
    DECODER1_EVENT_SD_CAPTURE = 65,    // SD "11_2ND_RDCAP"
    DECODER1_EVENT_HD_CAPTURE = 66,    // HD "1_2ND_HD_RDCAP": component timing found
    DECODER1_EVENT_INPUT_CHANGED = 67, // software: input or power changed
    DECODER1_EVENT_IR_IN = 68,         // first level "11_IR_IN_IRQ"
    DECODER1_EVENT_IR_OUT = 69,        // first level "10_IR_OUT_IRQ"
    DECODER1_EVENT_LOCK_TIMER = 74,    // software: the video decoder's lock timer
};

// The unit's states.
enum : ULONG {
    INTERRUPT_UNIT1_CREATED = 1,
    INTERRUPT_UNIT1_OPEN = 2,
};

// A subscription: the subscriber's handle.
struct InterruptSubscription1 {
    ULONG EventId;
    ULONG Value; // 1
    ULONG EntryIndex;
    InterruptEventCallback Callback;
    PVOID Context;
    InterruptUnit1Context* Unit;
};

// The unit's record of one event table entry: the bit it claimed (hardware
// entries), the enable flag handed to the register set, its subscribers.
struct InterruptSource1 {
    InterruptBitRecord* Bit;
    ULONG Enable;
    InterruptUnit1Context* Unit;
    ULONG Index;
    ULONG Mask; // bit k = slot k in use
    InterruptSubscription1* Slots[INTERRUPT_UNIT1_SLOTS];
};

struct InterruptUnit1Context {
    HalBusFunctionTable* Bus;
    InterruptRegisterSet1* Registers;
    InterruptSource1 Sources[DECODER_EVENT_SOURCE_COUNT];
    ComponentLock* SlotLock;
    volatile LONG State; // INTERRUPT_UNIT1_*
    ULONG PowerState;
};

// Fills a zeroed table (the settings block is not read): 7 for a null table;
// RES_NO_MEMORY when memory runs out; else 0 with the unit created, power state 0.
RESULT InterruptUnit1_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength);

// The source handler the register set calls for an event's bit (argument:
// the event's InterruptSource1); Dispatch(id) calls it directly.
RESULT InterruptUnit1_OnSource(PVOID source);
