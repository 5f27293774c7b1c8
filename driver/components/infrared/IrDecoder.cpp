// The infrared code decoder of the variant-1 decoder chip: an IrDecoderOps
// table over the chip's infrared block. Received frames arrive as interrupt
// unit event 68 on the path's dispatcher thread; finished transmissions as
// event 69.
#include "driver/components/infrared/IrDecoderOps.h"

#include "driver/components/decoders/ComponentCallbackGuard.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/infrared/IrCodeLayer.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The slot a table gets here becomes its instance number, which is also the key of its receive and
// transmit records in the code layer.
ComponentInstanceTable g_irDecoders;

// Capability records hand out a pointer to this array, so it has to stay in static storage.
const ULONG kProtocols[3] = {IR_PROTOCOL_RC5, IR_PROTOCOL_RC6_MODE0, IR_PROTOCOL_RC6_MODE6_LONG};

constexpr ULONG IR_POWER_WORKING = 0, IR_POWER_SUSPENDED = 3;

// State behind one operations table, allocated by Create and freed by Destroy. It survives Reset,
// so a decoder can be opened again without being created anew.
struct IrDecoderState {
    IrDecoderOps* Owner;
    HalBusFunctionTable* Bus;
    DecoderOpenParams* Params;
    ULONG ConfigValue;
    UCHAR RxConfigByte;
    UCHAR TxConfigByte;
    ULONG Instance;
    ULONG Open;
    ULONG Created;
    ULONG ReceiveStarted;
    ULONG PowerState;
    // Transmitter.
    IrDecoderCode TxRequest;
    // Non-null while subscribed; StartReceive tests it to avoid a second subscription.
    PVOID TxHandle;
    // 0 disables transmitting and any other value enables it, but only 2 has the client called
    // when a transmission finishes.
    ULONG TxMode;
    // Set by the thread that transmits and cleared on the dispatcher thread, hence the interlocked
    // access.
    LONG volatile TxBusy;
    ULONG TxEnabled;
    IrDecoderCallback TxCallback;
    PVOID TxContext;
    // Receiver.
    IrDecoderCode LastCode;
    PVOID RxHandle;
    // Decides whether decoded frames reach the client; RxArmed records that StartReceive switched
    // the receiver on.
    ULONG RxEnabled;
    ULONG RxArmed;
    IrDecoderCallback RxCallback;
    PVOID RxContext;
    IrDecoderCapabilities RxCaps;
    IrDecoderCapabilities TxCaps;
    // Keeps the event callbacks off the state while receiving stops.
    ComponentCallbackGuard Guard;
};

// The state of a registered table, or the error every operation answers.
RESULT StateOf(IrDecoderOps* table, IrDecoderState** state) {
    if (!table || !table->State) return IRDEC_NULL;
    ULONG index;
    // The registration is checked before the state is used, so a table that was never created, or
    // whose slot has been released, is turned away.
    if (!InstanceTable_Find(&g_irDecoders, table, &index)) return IRDEC_NOT_REGISTERED;
    *state = static_cast<IrDecoderState*>(table->State);
    return RES_OK;
}

RESULT OpenStateOf(IrDecoderOps* table, IrDecoderState** state) {
    RESULT result = StateOf(table, state);
    if (result != RES_OK) return result;
    return (*state)->Open ? RES_OK : IRDEC_NOT_OPEN;
}

// Null before Open and after Reset. StopReceive can run in both cases, but then no handles are
// left that would need the unit.
InterruptUnitOps* UnitOf(IrDecoderState* state) { return state->Params ? state->Params->InterruptUnit : nullptr; }

void FillCapabilities(IrDecoderCapabilities* caps) {
    *caps = {40, 1, 3, 1, IR_DECODER_MAX_INSTANCES, 3, kProtocols};
}

void IrDecoder_OnFrame(ULONG, PVOID context, ULONG, PVOID);
void IrDecoder_OnTransmitDone(ULONG, PVOID context, ULONG, PVOID);

RESULT Destroy(IrDecoderOps* table);
RESULT GetCapabilities(IrDecoderOps* table, PVOID* records);
RESULT Open(IrDecoderOps* table, DecoderOpenParams* params);
RESULT Reset(IrDecoderOps* table);
RESULT StartReceive(IrDecoderOps* table, const IrDecoderClient* client);
RESULT StopReceive(IrDecoderOps* table);
RESULT Transmit(IrDecoderOps* table, const IrDecoderCode* code);
RESULT GetPowerState(IrDecoderOps* table, ULONG* state);
RESULT SetPowerState(IrDecoderOps* table, ULONG state);

// Allocates the state, claims an instance and fills in the operations. The table is not touched
// until both have succeeded, so a failed call leaves it as it was. The chip is not accessed before
// Open and StartReceive.
RESULT Create(IrDecoderOps* table, const IrDecoderParams* params) {
    if (!table || !params) return IRDEC_NULL;
    if (params->Id != IR_DECODER_ID && params->Id != IR_DECODER_ID_ALT) return IRDEC_BAD_CONFIG;
    IrDecoderState* state = static_cast<IrDecoderState*>(AllocZeroed(sizeof(IrDecoderState)));
    if (!state) return RES_NO_MEMORY;
    ULONG index;
    if (InstanceTable_Claim(&g_irDecoders, table, &index) != RES_OK) {
        FreeMemory(state);
        return IRDEC_NO_INSTANCE;
    }
    state->Owner = table;
    // The id doubles as the configuration value from which the code layer derives its clock
    // divider.
    state->ConfigValue = params->Id;
    state->RxConfigByte = (UCHAR)params->Argument1;
    state->TxConfigByte = (UCHAR)params->Argument2;
    state->Instance = index;
    state->Created = 1;
    state->PowerState = IR_POWER_WORKING;
    table->Destroy = Destroy;
    table->GetCapabilities = GetCapabilities;
    table->Open = Open;
    table->Reset = Reset;
    table->StartReceive = StartReceive;
    table->StopReceive = StopReceive;
    table->Transmit = Transmit;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->State = state;
    return RES_OK;
}

// Refuses while receiving is started, so StopReceive or Reset has to come first. Afterwards the
// operations remain in the table but answer IRDEC_NULL, because State is null.
RESULT Destroy(IrDecoderOps* table) {
    IrDecoderState* state;
    RESULT result = StateOf(table, &state);
    if (result != RES_OK) return result;
    if (state->ReceiveStarted) return IRDEC_BUSY;
    // The records go before the instance number is released. Otherwise a new decoder could take
    // the same number and lose its own records here.
    IrRx_Free(state->Instance);
    IrTx_Free(state->Instance);
    InstanceTable_Release(&g_irDecoders, state->Instance, table);
    FreeMemory(state);
    table->State = nullptr;
    return RES_OK;
}

// Expects room for two pointers, receive first and transmit second. They point into the state and
// become invalid with Destroy.
RESULT GetCapabilities(IrDecoderOps* table, PVOID* records) {
    if (!records) return IRDEC_NULL;
    IrDecoderState* state;
    RESULT result = OpenStateOf(table, &state);
    if (result != RES_OK) return result;
    records[0] = &state->RxCaps;
    records[1] = &state->TxCaps;
    return RES_OK;
}

// Binds the decoder to a chip and its interrupt unit and creates both records. The parameters are
// kept by pointer, so they must stay valid until Reset.
RESULT Open(IrDecoderOps* table, DecoderOpenParams* params) {
    if (!params) return IRDEC_NULL;
    IrDecoderState* state;
    RESULT result = StateOf(table, &state);
    if (result != RES_OK) return result;
    if (state->Open) return IRDEC_ALREADY_OPEN;
    if (!params->DecoderChip || !params->InterruptUnit) return IRDEC_NULL;
    HalBusFunctionTable* bus = nullptr;
    result = DecoderChip_GetBusHandle(params->DecoderChip, &bus);
    if (result != RES_OK) return result;
    const IrConfigSettings rx = {state->ConfigValue, state->RxConfigByte};
    const IrConfigSettings tx = {state->ConfigValue, state->TxConfigByte};
    // A record left from an earlier open of this instance is replaced.
    IrRx_Free(state->Instance);
    IrTx_Free(state->Instance);
    result = IrRx_Create(state->Instance, bus, &rx);
    if (result == RES_OK) result = IrTx_Create(state->Instance, bus, &tx);
    if (result != RES_OK) {
        // If the transmit record could not be created, the receive record made just before must
        // not stay behind.
        IrRx_Free(state->Instance);
        return result;
    }
    state->Bus = bus;
    state->Params = params;
    FillCapabilities(&state->RxCaps);
    FillCapabilities(&state->TxCaps);
    state->PowerState = IR_POWER_WORKING;
    state->Open = 1;
    return RES_OK;
}

// Sets up receiver and transmitter for the client's protocol and subscribes to both events. Both
// callbacks are required even if one direction is off. A repeated call replaces the client and the
// setup but keeps the existing subscriptions.
RESULT StartReceive(IrDecoderOps* table, const IrDecoderClient* client) {
    if (!client || !client->ReceiveCallback || !client->TransmitCallback) return IRDEC_NULL;
    IrDecoderState* state;
    RESULT result = OpenStateOf(table, &state);
    if (result != RES_OK) return result;
    const ULONG instance = state->Instance;
    state->LastCode.Protocol = client->Protocol;
    state->RxCallback = client->ReceiveCallback;
    state->RxContext = client->ReceiveContext;
    state->RxEnabled = client->ReceiveEnable;
    result = IrRx_Configure(instance, client->Protocol);
    if (result != RES_OK) return result;
    result = IrRx_Arm(instance, client->ReceiveEnable ? 1 : 0);
    if (result != RES_OK) return result;
    state->RxArmed = client->ReceiveEnable ? 1 : 0;
    state->TxCallback = client->TransmitCallback;
    state->TxContext = client->TransmitContext;
    state->TxMode = client->TransmitMode;
    IrTxRecord* tx = IrTx_Find(instance);
    if (!tx) return IRTX_NO_RECORD;
    // A transmitter already set for this protocol is not programmed again.
    if (tx->Protocol != client->Protocol) {
        result = IrTx_Configure(tx, client->Protocol);
        if (result != RES_OK) return result;
    }
    state->TxEnabled = client->TransmitMode ? 1 : 0;
    // The guard opens ahead of the subscriptions: a frame event that cannot enter it returns
    // before the receiver is armed again.
    CallbackGuard_Open(&state->Guard);
    InterruptUnitOps* unit = UnitOf(state);
    if (!state->RxHandle) {
        // The context is the table, not the state, so that the callback can check the registration
        // before it touches any state.
        result = InterruptUnit_Subscribe(unit, &state->RxHandle, DECODER1_EVENT_IR_IN, IrDecoder_OnFrame, table);
        if (result != RES_OK) return result;
    }
    if (!state->TxHandle) {
        result = InterruptUnit_Subscribe(unit, &state->TxHandle, DECODER1_EVENT_IR_OUT, IrDecoder_OnTransmitDone, table);
        if (result != RES_OK) return result;
    }
    state->ReceiveStarted = 1;
    return RES_OK;
}

// Stops in a fixed order: close the guard, unsubscribe, drain, then disarm and clear the client.
// It does not require an open decoder, and it does no harm when nothing was started.
RESULT StopReceive(IrDecoderOps* table) {
    IrDecoderState* state;
    RESULT result = StateOf(table, &state);
    if (result != RES_OK) return result;
    InterruptUnitOps* unit = UnitOf(state);
    // No callback reaches the client once this returns.
    CallbackGuard_Close(&state->Guard);
    if (state->RxHandle) InterruptUnit_Unsubscribe(unit, state->RxHandle);
    state->RxHandle = nullptr;
    if (state->TxHandle) InterruptUnit_Unsubscribe(unit, state->TxHandle);
    state->TxHandle = nullptr;
    // Draining has to come before the steps below. A frame callback still running uses the client
    // pointers and ends by arming the receiver, which would undo an earlier disarm.
    CallbackGuard_Drain(&state->Guard);
    if (state->RxArmed) {
        IrRx_Arm(state->Instance, 0);
        state->RxEnabled = 0;
        state->RxArmed = 0;
        state->RxCallback = nullptr;
        state->RxContext = nullptr;
        state->LastCode = {};
    }
    if (state->TxEnabled) {
        state->TxMode = 0;
        // With the subscription gone, no completion can clear the flag, and a transmission cut off
        // here would leave later ones answered with IRDEC_BUSY.
        InterlockedExchange(&state->TxBusy, 0);
        state->TxEnabled = 0;
        state->TxCallback = nullptr;
        state->TxContext = nullptr;
        state->TxRequest = {};
    }
    state->ReceiveStarted = 0;
    return RES_OK;
}

// Starts one transmission and returns without waiting for it to finish. Until event 69 clears the
// busy flag, further requests get IRDEC_BUSY.
RESULT Transmit(IrDecoderOps* table, const IrDecoderCode* code) {
    if (!code) return IRDEC_NULL;
    IrDecoderState* state;
    RESULT result = StateOf(table, &state);
    if (result != RES_OK) return result;
    if (code->Protocol < IR_PROTOCOL_RC5 || code->Protocol > IR_PROTOCOL_RC6_MODE6_LONG) return IRDEC_BAD_PROTOCOL;
    if (!state->Open) return IRDEC_NOT_OPEN;
    if (!state->TxEnabled) return IRDEC_TX_DISABLED;
    // Testing and setting in one step keeps two callers from both writing TxRequest.
    if (InterlockedCompareExchange(&state->TxBusy, 1, 0) != 0) return IRDEC_BUSY;
    // The copy is needed because the completion callback hands this request to the client after
    // the caller has returned.
    state->TxRequest = *code;
    result = IrTx_Send(state->Instance, &state->TxRequest);
    // Nothing was sent: no completion will clear the flag.
    if (result != RES_OK) InterlockedExchange(&state->TxBusy, 0);
    return result;
}

RESULT GetPowerState(IrDecoderOps* table, ULONG* out) {
    if (!out) return IRDEC_NULL;
    IrDecoderState* state;
    RESULT result = OpenStateOf(table, &state);
    if (result != RES_OK) return result;
    *out = state->PowerState;
    return RES_OK;
}

// Saves the armed bit on suspend and programs the chip again on return to working. The protocols
// come from the code layer's records, which keep them in the meantime.
RESULT SetPowerState(IrDecoderOps* table, ULONG powerState) {
    IrDecoderState* state;
    RESULT result = OpenStateOf(table, &state);
    if (result != RES_OK) return result;
    // Without a started receiver there is no setup to save or restore, so the call succeeds and
    // the stored power state stays unchanged.
    if (powerState == state->PowerState || !state->ReceiveStarted) return RES_OK;
    IrRxRecord* rx = IrRx_Find(state->Instance);
    IrTxRecord* tx = IrTx_Find(state->Instance);
    switch (powerState) {
    // The states in between are accepted but not stored, so GetPowerState goes on reporting the
    // previous one.
    case 1:
    case 2: return RES_OK;
    case IR_POWER_SUSPENDED: {
        UCHAR control = 0;
        if (!rx || IrRx_ReadControl(rx, &control) != RES_OK) return IRRX_READ_FAILED;
        rx->ArmedBeforeSuspend = control & 1;
        state->PowerState = IR_POWER_SUSPENDED;
        return RES_OK;
    }
    case IR_POWER_WORKING:
        if (!tx || IrTx_Configure(tx, tx->Protocol) != RES_OK) return IRTX_WRITE_FAILED;
        if (!rx || IrRx_Configure(state->Instance, rx->Protocol) != RES_OK) return IRRX_WRITE_FAILED;
        // Arming follows the configuration because IrRx_Arm refuses a record without a protocol. A
        // receiver that was off before the suspend stays off.
        if (rx->ArmedBeforeSuspend && IrRx_Arm(state->Instance, 1) != RES_OK) return IRRX_WRITE_FAILED;
        state->PowerState = IR_POWER_WORKING;
        return RES_OK;
    default: return IRDEC_BAD_POWER_STATE;
    }
}

// Returns the decoder to the created but not open state. StopReceive must run first, since it
// takes the interrupt unit from Params. The code layer's records remain until the next Open or
// Destroy.
RESULT Reset(IrDecoderOps* table) {
    IrDecoderState* state;
    RESULT result = OpenStateOf(table, &state);
    if (result != RES_OK) return result;
    StopReceive(table);
    state->Bus = nullptr;
    state->Params = nullptr;
    state->Open = 0;
    state->PowerState = IR_POWER_SUSPENDED;
    return RES_OK;
}

// Event 68: a frame was received. The code goes to the client when receive
// is enabled; the receiver is armed again either way.
void IrDecoder_OnFrame(ULONG, PVOID context, ULONG, PVOID) {
    IrDecoderOps* table = static_cast<IrDecoderOps*>(context);
    IrDecoderState* state;
    if (StateOf(table, &state) != RES_OK) return;
    if (!CallbackGuard_Enter(&state->Guard)) return;
    IrRxRecord* rx = IrRx_Find(state->Instance);
    if (rx) {
        IrDecoderCode code = {};
        RESULT decoded = IRRX_UNDECODABLE;
        // The decoder follows the protocol the receiver was last configured for; with none
        // configured, nothing is read and the frame is dropped.
        if (rx->Protocol == IR_PROTOCOL_RC5) {
            if (IrRx_ReadData(rx) == RES_OK) decoded = IrDecoder_DecodeBiphase(rx->Data, &code);
        } else if (rx->Protocol >= IR_PROTOCOL_RC6_MODE0 && rx->Protocol <= IR_PROTOCOL_RC6_MODE6_LONG) {
            if (IrRx_ReadData(rx) == RES_OK) decoded = IrRx_DecodeRc6(rx->Data, &code);
        }
        if (decoded == RES_OK && state->RxEnabled && state->RxCallback) {
            // The client gets a pointer into the state, so the code stays readable after the
            // callback returns, until the next decoded frame or StopReceive overwrites it.
            state->LastCode = code;
            state->RxCallback(1, &state->LastCode, state->RxContext);
        }
        IrRx_Arm(state->Instance, 1);
    }
    CallbackGuard_Leave(&state->Guard);
}

// Event 69: the transmitter finished.
void IrDecoder_OnTransmitDone(ULONG, PVOID context, ULONG, PVOID) {
    IrDecoderOps* table = static_cast<IrDecoderOps*>(context);
    IrDecoderState* state;
    if (StateOf(table, &state) != RES_OK) return;
    if (!CallbackGuard_Enter(&state->Guard)) return;
    // The busy flag is cleared after the callback, so TxRequest cannot change while the client
    // reads it. A Transmit made from inside the callback is therefore answered with IRDEC_BUSY.
    if (state->TxMode == 2 && state->TxCallback) state->TxCallback(2, &state->TxRequest, state->TxContext);
    InterlockedExchange(&state->TxBusy, 0);
    CallbackGuard_Leave(&state->Guard);
}

} // namespace

// Create is reached through this pointer, and the other operations through the table it fills.
const IrDecoderCreate IR_DECODER_CREATOR = Create;
