// The I2C gate of the external decoder chip: bit 0 of register 0x0523 passes
// the board's I2C traffic through to devices behind the chip (a tuner) while
// it is set. Variants 1 and 3 share the object: a three-slot table and its
// context. Variant 1 reads and writes the whole register byte through the
// chip's serialised bus handle; variant 3 the one-bit field through the
// register layer on the chip's own bus, holding the lock of its chip's
// serialised handle over the read and the write, so that the chip's power
// sequences (which set bit 0 of the same register through that handle) and
// its decoders' register sequences never come between them.
//
// DecoderGateControl (DecoderChipOps.h) is the smaller view the frame's I2C
// devices use; DecoderGateControl_Create builds one over a gate.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct DecoderGateControl;
struct ComponentLock;

struct DecoderI2cGate {
    RESULT (*Release)(DecoderI2cGate* gate);                           // 0
    RESULT (*GetState)(DecoderI2cGate* gate, ULONG* state);            // 1
    RESULT (*SetState)(DecoderI2cGate* gate, ULONG open, ULONG settleMs); // 2
    PVOID Context;
};

enum DecoderGateAccess : ULONG {
    GATE_ACCESS_BYTE = 0,  // read-modify-write of the register byte (variant 1)
    GATE_ACCESS_FIELD = 1, // the bit through the register layer (variant 3)
};

struct DecoderI2cGateContext {
    ULONG Status; // 0 usable; 17 after release
    HalBusFunctionTable* Bus;
    ULONG LeadMs;  // busy-wait before a change
    ULONG TrailMs; // minimum busy-wait after a change
    ULONG State;   // the last state set
    DecoderGateAccess Access;
    ComponentLock* Lock; // held over a change's read and write; null: none
};

constexpr ULONG DECODER_GATE_LEAD_MS = 0;
constexpr ULONG DECODER_GATE_TRAIL_MS = 1;

// Builds a gate over a bus (lead 0 ms, trail 1 ms, state 0); the gate is not
// touched. lock (may be null) is held over SetState's read and write and must
// outlive the gate. 40 for a null output; the allocator's code (nothing kept).
RESULT DecoderI2cGate_Create(HalBusFunctionTable* bus, DecoderGateAccess access,
                             ComponentLock* lock, DecoderI2cGate** out);
// Slot 0: marks the gate unusable (17) and frees it.
RESULT DecoderI2cGate_Release(DecoderI2cGate* gate);
// Slot 1: the status while it is not 0, else the recorded state.
RESULT DecoderI2cGate_GetState(DecoderI2cGate* gate, ULONG* state);
// Slot 2: nothing but recording the state when the bit already holds it;
// otherwise lead busy-wait, the write, a busy-wait of max(settle, trail) ms,
// and the state recorded when the write succeeded. A gate without a bus
// answers 0 and does nothing; RES_LOCKED when its lock cannot be taken.
RESULT DecoderI2cGate_SetState(DecoderI2cGate* gate, ULONG open, ULONG settleMs);

// A table that forwards GetState and SetState to a gate; its release frees
// the wrapper only (variant 1's GetGate).
RESULT DecoderI2cGate_CreateWrapper(DecoderI2cGate* gate, DecoderI2cGate** out);

// A DecoderGateControl over a gate. openAnyway: Set opens a closed gate
// whatever its argument (variant 3) instead of setting the argument's state
// (variant 1). owned: the table's release frees it; otherwise its owner
// frees it with DecoderGateControl_Free and its release does nothing.
RESULT DecoderGateControl_Create(DecoderI2cGate* gate, bool openAnyway, bool owned,
                                 DecoderGateControl** out);
void DecoderGateControl_Free(DecoderGateControl* control);
