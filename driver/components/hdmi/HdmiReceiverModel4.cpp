/*
 * Fills a receiver table for a model that answers from a constant and one started flag. The filler
 * allocates the private state, keeps the first bus table in it, takes the shared slots and then
 * puts six operations of its own over the table. Start and Stop only flip the flag, which the
 * format, rate and started queries check before they answer. Close ends the state's life, so it
 * comes last.
 */
#include "driver/components/hdmi/HdmiReceiverModel4.h"

#include "driver/components/hdmi/HdmiReceiverSlots.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

Model4ReceiverState* StateOf(HdmiReceiverOps* table) {
    return static_cast<Model4ReceiverState*>(HdmiReceiver_State(table));
}

// The acquire read pairs with the release writes in Start and Stop.
bool Started(const Model4ReceiverState* state) { return ReadAcquire(&state->Started) != 0; }

} // namespace

RESULT HdmiReceiver_CreateModel4(HdmiReceiverOps* table, const UCHAR* payload, ULONG,
                                 HalBusFunctionTable** buses) {
    if (!table || !payload || !buses) return RES_NULL_ARG;
    PVOID block = nullptr;
    const RESULT result = AllocateBlock(&block, sizeof(Model4ReceiverState));
    if (result != RES_OK) return result;
    auto* state = static_cast<Model4ReceiverState*>(block);
    // The pointer must stay the first member, because the shared GetBusDevice reads this state as
    // an HdmiReceiverStateHead.
    state->Bus = buses[0];
    HdmiReceiver_FillShared(table);
    table->Close = Model4Receiver_Close;
    table->Start = Model4Receiver_Start;
    table->Stop = Model4Receiver_Stop;
    table->GetVideoFormat = Model4Receiver_GetVideoFormat;
    table->GetAudioSampleRate = Model4Receiver_GetAudioSampleRate;
    table->IsStarted = Model4Receiver_IsStarted;
    table->State = state;
    return RES_OK;
}

RESULT Model4Receiver_Close(HdmiReceiverOps* table) {
    Model4ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    // The single pointer is passed as an array of one, and it lives inside the state, so it has to
    // be closed before the block is freed.
    HdmiReceiver_CloseBuses(&state->Bus, 1);
    FreeMemory(state);
    // With the entry cleared, a second Close finds no state and returns RES_NULL_ARG.
    table->State = nullptr;
    return RES_OK;
}

RESULT Model4Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding) {
    Model4ReceiverState* state = StateOf(table);
    // The binding is only required to be present; nothing is read from it or kept.
    if (!state || !binding || !state->Bus) return RES_NULL_ARG;
    WriteRelease(&state->Started, 1);
    return RES_OK;
}

RESULT Model4Receiver_Stop(HdmiReceiverOps* table) {
    Model4ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    WriteRelease(&state->Started, 0);
    return RES_OK;
}

RESULT Model4Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format) {
    Model4ReceiverState* state = StateOf(table);
    if (!state || !format) return RES_NULL_ARG;
    // A refused query leaves the caller's format word as it was.
    if (!Started(state)) return RES_NOT_INITIALIZED;
    *format = HDMI_FORMAT_720P60;
    return RES_OK;
}

// The rate stays unwritten, so the audio pin keeps its default of 48000 Hz.
RESULT Model4Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG*, ULONG*) {
    Model4ReceiverState* state = StateOf(table);
    if (!state) return RES_NULL_ARG;
    return Started(state) ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT Model4Receiver_IsStarted(HdmiReceiverOps* table, PVOID nonNull) {
    Model4ReceiverState* state = StateOf(table);
    if (!state || !nonNull) return RES_NULL_ARG;
    return Started(state) ? RES_OK : RES_NOT_INITIALIZED;
}
