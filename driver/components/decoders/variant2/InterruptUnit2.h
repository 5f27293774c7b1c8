// The variant-2 decoder interrupt unit: names, enables, acknowledges and
// hands out the events of the decoder block inside the 5631 bridge.
//
// Three kinds of event:
// - events of the block's interrupt registers (256 to 277): a bit in the
//   block's status, enable and clear registers (0x80FE0, 0x80FE4, 0x80FE8)
//   and a bridge interrupt source armed through the path's
//   InterruptSourceOps;
// - bridge-source events (278, 512 to 532, 768): only the source;
// - software events (67, 74, 75, 76): raised by components with
//   Dispatch(id).
// The path's interrupt dispatcher calls Dispatch(INTERRUPT_DISPATCH_SOURCE_FLAG
// | source) when an armed source fired; the unit acknowledges the event's bit
// and calls the event's subscribers, in slot order, with (event id, context,
// 0, handle), only while its power state is 0.
//
// The 32 subscriber slots are guarded by a ComponentLock that is never held
// while a callback runs or the hardware is reached: a dispatch copies the
// callbacks under the lock and calls the copies, so callbacks may subscribe,
// unsubscribe and dispatch. Unsubscribe finds a handle among the slots by
// its address and never reads a handle it did not find.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/InterruptUnitOps.h"

struct HalBusFunctionTable;
struct ComponentLock;

constexpr ULONG INTERRUPT_UNIT2_SLOTS = 32;

// Event ids of the variant-2 block that components of this driver use.
enum : ULONG {
    DECODER2_EVENT_INPUT_CHANGED = 67,   // software: input or power changed
    DECODER2_EVENT_LOCK_TIMER = 74,      // software: the video decoder's search timer
    DECODER2_EVENT_SCAN_TIMER = 75,      // software: the connection scan timer
    DECODER2_EVENT_STANDARD_CHANGED = 76, // software: the video standard changed
    DECODER2_EVENT_AUDIO_STANDARD = 256, // register bit 0, source 71
    DECODER2_EVENT_PILOT_A = 268,        // register bit 16, source 83
    DECODER2_EVENT_PILOT_B = 270,        // register bit 18, source 85
    DECODER2_EVENT_AUDIO_CAPTURE = 277,  // register bit 31, source 92
    DECODER2_EVENT_SYNC_TYPE = 513,      // source 97
    DECODER2_EVENT_COMPONENT = 517,      // source 101
    DECODER2_EVENT_COMPOSITE = 523,      // source 107
    DECODER2_EVENT_LAST_SOURCE = 768,    // source 117
};

// The bridge sources of the block: 71 to 117.
constexpr ULONG DECODER2_FIRST_SOURCE = 71;
constexpr ULONG DECODER2_LAST_SOURCE = 117;
// Ids above this one are refused by Dispatch.
constexpr ULONG DECODER2_MAX_DISPATCH_ID = 769;

// What the event table says of one id.
struct Decoder2Event {
    ULONG Kind;   // DECODER2_EVENT_KIND_*
    ULONG Bit;    // register bit (register events)
    ULONG Source; // bridge source (register and source events)
    ULONG Mode;   // interrupt mode handed to EnableSource
};

enum : ULONG {
    DECODER2_EVENT_KIND_NONE,     // not an event of the unit
    DECODER2_EVENT_KIND_REGISTER, // register bit and bridge source
    DECODER2_EVENT_KIND_SOURCE,   // bridge source only
    DECODER2_EVENT_KIND_SOFTWARE, // raised by Dispatch(id) only
};

// The table entry of an event id (kind NONE for ids the unit does not know).
Decoder2Event Decoder2_EventOf(ULONG eventId);
// The event id of a bridge source (0 for a source outside 71..117).
ULONG Decoder2_EventOfSource(ULONG source);

// The block's interrupt registers as the unit reaches them: a copy of the
// bus handle, the run state (0 running, 3 stopped) and the valid flag.
struct InterruptRegisters2 {
    HalBusFunctionTable* Bus;
    ULONG RunState;
    ULONG Valid;
};

struct InterruptUnit2Context {
    UCHAR Open;
    UCHAR HeldOff; // a power-down zeroed the enable register
    volatile LONG PowerState; // read by dispatches on any thread
    HalBusFunctionTable* Bus;
    struct DecoderOpenParams* Params;
    InterruptRegisters2 Registers;
    ComponentLock* SlotLock;
    InterruptSubscription* Slots[INTERRUPT_UNIT2_SLOTS];
};

// Fills a zeroed table (the settings block is not read): RES_NULL_ARG for a null
// table; the allocator's code; else 0 with the unit closed in power state 3.
RESULT InterruptUnit2_Create(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength);
