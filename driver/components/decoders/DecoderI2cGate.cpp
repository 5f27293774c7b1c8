/*
 * Opens and closes the I2C gate bit of the decoder chip and remembers the last state set. SetState
 * does the work under an optional lock: it reads the bit, writes only when it differs, waits for
 * the change to settle and records the state; GetState answers from that record without touching
 * the chip. The wrapper and the gate control are thin tables that forward to a gate by calling
 * these functions directly. They hold plain pointers, as the gate does for its bus and lock, so
 * what they point at has to outlive them.
 */
#include "driver/components/decoders/DecoderI2cGate.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/RegisterField.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// A null gate and one without a context both come back as null, which callers answer with
// RES_NULL_ARG.
DecoderI2cGateContext* ContextOf(DecoderI2cGate* gate) {
    return gate ? static_cast<DecoderI2cGateContext*>(gate->Context) : nullptr;
}

// The gate bit as the chip has it, and for byte access the whole byte.
RESULT ReadGate(DecoderI2cGateContext* context, ULONG* bit, ULONG* byte) {
    // Byte access also returns the other seven bits, which WriteGate has to put back; field access
    // leaves byte untouched.
    if (context->Access == GATE_ACCESS_BYTE) {
        RESULT result = RegisterField_Read(context->Bus, 0, &kDecoderGateByte, byte);
        *bit = *byte & 1;
        return result;
    }
    return RegisterField_Read(context->Bus, 0, &kDecoderGateBit, bit);
}

RESULT WriteGate(DecoderI2cGateContext* context, ULONG open, ULONG byte) {
    if (context->Access == GATE_ACCESS_BYTE) {
        // Replaces bit 0 only: 0xA6 with open 1 gives 0xA7. The argument has to be 0 or 1 already,
        // or it would set other bits.
        const ULONG value = (byte & ~1UL) | open;
        return RegisterField_Write(context->Bus, 0, &kDecoderGateByte, &value);
    }
    return RegisterField_Write(context->Bus, 0, &kDecoderGateBit, &open);
}

// The wrapper's context is the gate it forwards to.
DecoderI2cGate* InnerOf(DecoderI2cGate* wrapper) {
    return wrapper ? static_cast<DecoderI2cGate*>(wrapper->Context) : nullptr;
}

RESULT WrapperRelease(DecoderI2cGate* wrapper) {
    if (!wrapper) return RES_NULL_ARG;
    FreeMemory(wrapper);
    return RES_OK;
}

RESULT WrapperGetState(DecoderI2cGate* wrapper, ULONG* state) {
    DecoderI2cGate* gate = InnerOf(wrapper);
    // Calls the gate function directly instead of the table slot, so the inner object has to be a
    // real gate; another wrapper's context would be misread.
    return gate ? DecoderI2cGate_GetState(gate, state) : RES_NULL_ARG;
}

RESULT WrapperSetState(DecoderI2cGate* wrapper, ULONG open, ULONG settleMs) {
    DecoderI2cGate* gate = InnerOf(wrapper);
    return gate ? DecoderI2cGate_SetState(gate, open, settleMs) : RES_NULL_ARG;
}

// DecoderGateControl: the context points at this record.
struct GateControlContext {
    DecoderI2cGate* Gate;
    bool OpenAnyway;
    bool Owned;
};

GateControlContext* ControlContextOf(DecoderGateControl* control) {
    return control ? static_cast<GateControlContext*>(control->Context) : nullptr;
}

RESULT ControlRelease(DecoderGateControl* control) {
    GateControlContext* context = ControlContextOf(control);
    if (!context) return RES_NULL_ARG;
    // Frees the context too, so neither may be used afterwards. The gate itself stays.
    if (context->Owned) DecoderGateControl_Free(control);
    return RES_OK;
}

// A settle time of 0 leaves the wait after a change to the gate's own trail time.
RESULT ControlSet(DecoderGateControl* control, ULONG open) {
    GateControlContext* context = ControlContextOf(control);
    if (!context || !context->Gate) return RES_NULL_ARG;
    // Variant 3 keeps its gate open: any Set opens a closed gate (SetState
    // leaves an open one alone).
    return DecoderI2cGate_SetState(context->Gate, context->OpenAnyway ? 1 : (open != 0), 0);
}

RESULT ControlIsOpen(DecoderGateControl* control, UCHAR* open) {
    GateControlContext* context = ControlContextOf(control);
    if (!context || !context->Gate || !open) return RES_NULL_ARG;
    // Stays 0 when GetState fails, so the output reads closed next to the error code.
    ULONG state = 0;
    RESULT result = DecoderI2cGate_GetState(context->Gate, &state);
    *open = state != 0 ? 1 : 0;
    return result;
}

} // namespace

RESULT DecoderI2cGate_Create(HalBusFunctionTable* bus, DecoderGateAccess access,
                             ComponentLock* lock, DecoderI2cGate** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    PVOID gateBlock = nullptr;
    RESULT result = AllocateBlock(&gateBlock, sizeof(DecoderI2cGate));
    if (result != RES_OK) return result;
    PVOID contextBlock = nullptr;
    result = AllocateBlock(&contextBlock, sizeof(DecoderI2cGateContext));
    if (result != RES_OK) {
        FreeMemory(gateBlock);
        return result;
    }
    DecoderI2cGateContext* context = static_cast<DecoderI2cGateContext*>(contextBlock);
    context->Status = RES_OK;
    context->Bus = bus;
    context->LeadMs = DECODER_GATE_LEAD_MS;
    context->TrailMs = DECODER_GATE_TRAIL_MS;
    // Assumed, not read from the chip: until a SetState succeeds, GetState reports closed even if
    // the bit is set.
    context->State = 0;
    context->Access = access;
    context->Lock = lock;
    DecoderI2cGate* gate = static_cast<DecoderI2cGate*>(gateBlock);
    gate->Release = DecoderI2cGate_Release;
    gate->GetState = DecoderI2cGate_GetState;
    gate->SetState = DecoderI2cGate_SetState;
    gate->Context = context;
    *out = gate;
    return RES_OK;
}

RESULT DecoderI2cGate_Release(DecoderI2cGate* gate) {
    DecoderI2cGateContext* context = ContextOf(gate);
    if (!context) return RES_NULL_ARG;
    context->Status = RES_NOT_INITIALIZED;
    FreeMemory(context);
    gate->Context = nullptr;
    FreeMemory(gate);
    return RES_OK;
}

RESULT DecoderI2cGate_GetState(DecoderI2cGate* gate, ULONG* state) {
    DecoderI2cGateContext* context = ContextOf(gate);
    if (!context || !state) return RES_NULL_ARG;
    if (context->Status != RES_OK) return context->Status;
    *state = context->State;
    return RES_OK;
}

RESULT DecoderI2cGate_SetState(DecoderI2cGate* gate, ULONG open, ULONG settleMs) {
    DecoderI2cGateContext* context = ContextOf(gate);
    if (!context) return RES_NULL_ARG;
    if (context->Status != RES_OK) return context->Status;
    // Returns before the record is updated, so a gate without a bus keeps reporting state 0.
    if (!context->Bus) return RES_OK;
    // Any non-zero request becomes 1, since it is compared with the bit and merged into the byte
    // below.
    open = open ? 1 : 0;
    if (context->Lock && ComponentOs_LockAcquire(context->Lock) != RES_OK) return RES_LOCKED;
    ULONG bit = 0, byte = 0;
    RESULT result = ReadGate(context, &bit, &byte);
    // A failed read counts as no change, so no write is based on an unknown byte.
    const bool change = result == RES_OK && bit != open;
    if (change) {
        if (context->LeadMs) ComponentOs_Stall(context->LeadMs);
        result = WriteGate(context, open, byte);
    }
    // Released before the trailing wait, so other users of the lock are not held up while the gate
    // settles.
    if (context->Lock) ComponentOs_LockRelease(context->Lock);
    // With a trail of 1, settle 5 waits 5 ms and settle 0 waits 1 ms. The wait also follows a
    // failed write.
    if (change) ComponentOs_Stall(settleMs > context->TrailMs ? settleMs : context->TrailMs);
    // Also reached when the bit already matched, which brings the record in line with the chip.
    if (result == RES_OK) context->State = open;
    return result;
}

RESULT DecoderI2cGate_CreateWrapper(DecoderI2cGate* gate, DecoderI2cGate** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!gate) return RES_NULL_ARG;
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(DecoderI2cGate));
    if (result != RES_OK) return result;
    DecoderI2cGate* wrapper = static_cast<DecoderI2cGate*>(block);
    wrapper->Release = WrapperRelease;
    wrapper->GetState = WrapperGetState;
    wrapper->SetState = WrapperSetState;
    wrapper->Context = gate;
    *out = wrapper;
    return RES_OK;
}

RESULT DecoderGateControl_Create(DecoderI2cGate* gate, bool openAnyway, bool owned,
                                 DecoderGateControl** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!gate) return RES_NULL_ARG;
    PVOID tableBlock = nullptr;
    RESULT result = AllocateBlock(&tableBlock, sizeof(DecoderGateControl));
    if (result != RES_OK) return result;
    PVOID contextBlock = nullptr;
    result = AllocateBlock(&contextBlock, sizeof(GateControlContext));
    if (result != RES_OK) {
        FreeMemory(tableBlock);
        return result;
    }
    GateControlContext* context = static_cast<GateControlContext*>(contextBlock);
    context->Gate = gate;
    context->OpenAnyway = openAnyway;
    context->Owned = owned;
    DecoderGateControl* control = static_cast<DecoderGateControl*>(tableBlock);
    control->Release = ControlRelease;
    control->Set = ControlSet;
    control->IsOpen = ControlIsOpen;
    control->Context = context;
    *out = control;
    return RES_OK;
}

void DecoderGateControl_Free(DecoderGateControl* control) {
    if (!control) return;
    // The context goes first because the only pointer to it is stored in the table.
    FreeMemory(control->Context);
    control->Context = nullptr;
    FreeMemory(control);
}
