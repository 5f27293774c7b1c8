// The variant-1 video decoder's records, creation, Open, Close, Destroy, the
// output unit's opening and the power states. Picture controls and the
// registry are in VideoDecoder1Picture.cpp, inputs, standards, status and
// outputs in VideoDecoder1Status.cpp, the lock machine and the timers in
// VideoDecoder1Lock.cpp.
#include "driver/components/decoders/variant1/VideoDecoder1.h"
#include "driver/components/decoders/ComponentInstanceTable.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/variant1/VideoDecoder1Internal.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/variant1/VideoPort1.h"

namespace {

using namespace video_decoder1;

VideoDecoder1State g_records[DECODER_MAX_INSTANCES];
// The claims on the records: entry i is the table that holds record i.
ComponentInstanceTable g_claims;

constexpr ULONG LINE_PERIOD_625_NS = 64000;
constexpr ULONG CHIP_REVISION_MAX = 4;

// The events the lock machine's handler hears, in the subscription slots.
constexpr ULONG kSubscribedEvents[VIDEO_DECODER1_SUBSCRIPTIONS] = {
    DECODER1_EVENT_INPUT_CHANGED, DECODER1_EVENT_LEVEL, DECODER1_EVENT_HD_CAPTURE,
    DECODER1_EVENT_LOCK_TIMER};

// A lock follow mode other than 0 and 1 asks for the lock machine.
bool WantsLockMachine(ULONG mode) { return mode > 1; }

RESULT CreateTimer(ComponentTimer** timer, ComponentTimerCallback callback, PVOID context,
                   ULONG ms, bool periodic) {
    RESULT result = ComponentOs_TimerCreate(timer);
    if (result != RES_OK) return result;
    ComponentTimerSettings settings = {callback, context, ms, 0, periodic ? ms : 0, 0};
    result = ComponentOs_TimerInit(*timer, &settings);
    if (result != RES_OK) {
        ComponentOs_TimerDestroy(*timer);
        *timer = nullptr;
    }
    return result;
}

void DestroyTimer(ComponentTimer** timer) {
    if (!*timer) return;
    ComponentOs_TimerDestroy(*timer);
    *timer = nullptr;
}

void DestroyLock(ComponentLock** lock) {
    if (!*lock) return;
    ComponentOs_LockDestroy(*lock);
    *lock = nullptr;
}

// No callback of the decoder runs any more once this returns: the poll
// timer is gone (it switches inputs), the subscriptions are dropped and
// handlers already running have ended, then the lock timer is gone (it
// only raises event 74, which now has no subscriber of this decoder).
void StopCallbacks(VideoDecoder1State* s) {
    CallbackGuard_Close(&s->Callbacks);
    DestroyTimer(&s->PollTimer);
    InterruptUnitOps* unit = UnitOf(s);
    for (PVOID& handle : s->Subscriptions) {
        if (handle && unit) InterruptUnit_Unsubscribe(unit, handle);
        handle = nullptr;
    }
    CallbackGuard_Drain(&s->Callbacks);
    DestroyTimer(&s->LockTimer);
}

// Releases the instance's scaler and stream-port records and closes its
// output unit; a record that is not there is not an error here.
void ReleaseUnits(VideoDecoder1State* s) {
    s->CoreReady = 0;
    VideoScaler1_Release(s->Instance);
    VideoPort1_Release(s->Instance);
    if (s->OutputOpen) {
        VideoOutput1_Close(s->OutputUnit);
        s->OutputOpen = 0;
    }
}

// Frees the locks, empties the record and gives up the claim on it.
void FreeRecord(VideoDecoderOps* table, VideoDecoder1State* s) {
    DestroyLock(&s->MachineLock);
    DestroyLock(&s->StateLock);
    const ULONG instance = s->Instance;
    RtlZeroMemory(s, sizeof(*s));
    InstanceTable_Release(&g_claims, instance, table);
}

RESULT Destroy(VideoDecoderOps* table);
RESULT Open(VideoDecoderOps* table, DecoderOpenParams* params);
RESULT Close(VideoDecoderOps* table);
RESULT GetPowerState(VideoDecoderOps* table, ULONG* state);

// The lock machine's lock, its timer and the subscriptions; what exists from
// an Open that failed later is kept.
RESULT PrepareLockMachine(VideoDecoder1State* s) {
    const VideoDecoder1Settings& settings = s->Settings;
    if (!WantsLockMachine(settings.lockModeInputs78) && !WantsLockMachine(settings.lockModeInputs56)) {
        s->LockMachineOn = 0;
        return RES_OK;
    }
    s->LockMachineOn = 1;
    RESULT result = RES_OK;
    if (!s->MachineLock) result = ComponentOs_LockCreate(&s->MachineLock);
    if (result == RES_OK && !s->LockTimer)
        result = CreateTimer(&s->LockTimer, VideoDecoder1_LockTimer, UnitOf(s),
                             VIDEO_DECODER1_LOCK_TIMER_MS, false);
    return result;
}

// The poll timer runs while the chip's settings ask for automatic switching
// or output strobes; a timer that cannot be made leaves the decoder without.
void StartPollTimer(VideoDecoder1State* s, VideoDecoderOps* table) {
    DecoderChipState* chip = ChipOf(s);
    if (!chip || (chip->ModeA == 0 && chip->ModeB == 0)) return;
    if (!s->PollTimer &&
        CreateTimer(&s->PollTimer, VideoDecoder1_PollTimer, table, VIDEO_DECODER1_POLL_TIMER_MS, true) != RES_OK)
        return;
    ComponentOs_TimerStart(s->PollTimer);
    InterlockedExchange(&s->PendingStrobes, 1);
    s->PollTicks = 0;
}

RESULT Subscribe(VideoDecoder1State* s) {
    for (ULONG i = 0; i < VIDEO_DECODER1_SUBSCRIPTIONS; ++i) {
        if (s->Subscriptions[i]) continue;
        RESULT result = InterruptUnit_Subscribe(UnitOf(s), &s->Subscriptions[i], kSubscribedEvents[i],
                                                VideoDecoder1_OnEvent, s->Params);
        if (result != RES_OK) {
            s->Subscriptions[i] = nullptr;
            return result;
        }
    }
    return RES_OK;
}

RESULT InitCore(VideoDecoder1State* s) {
    s->CoreParams.ConfigId = s->Settings.configId;
    DecoderChipState* chip = ChipOf(s);
    if (!chip) return RES_NULL_ARG;
    if (!chip->Open) return RES_NOT_INITIALIZED;
    if (chip->Revision == 0 || chip->Revision > CHIP_REVISION_MAX) return RES_INVALID_ARG;
    s->CoreParams.Revision = (UCHAR)chip->Revision;
    RESULT result = VideoCore1_Init(s->Instance, s->Bus, &s->CoreParams);
    if (result == RES_OK) s->CoreReady = 1;
    return result;
}

RESULT Open(VideoDecoderOps* table, DecoderOpenParams* params) {
    if (!table || !table->State || !params || !params->DecoderChip || !params->InterruptUnit ||
        !params->VideoDecoder)
        return RES_NULL_ARG;
    VideoDecoder1State* s = static_cast<VideoDecoder1State*>(table->State);
    if (s->Open) return RES_BUSY;
    if (s->Owner != table) return RES_INVALID_ARG;
    s->Params = params;
    if (ComponentRegistryOps* registry = params->Registry)
        if (registry->ReadDword) registry->ReadDword(registry, "UseDecoderRegistry", &s->UseRegistry, "Parameters", 0);

    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &s->Bus);
    if (result != RES_OK) return result;
    if (!s->StateLock) {
        result = ComponentOs_LockCreate(&s->StateLock);
        if (result != RES_OK) return result;
    }
    s->LockState = VIDEO_LOCK_IDLE;
    InterlockedExchange(&s->PowerState, DECODER_POWER_ON);
    ReadPictureDefaults(s);

    if (!s->CoreReady) {
        result = InitCore(s);
        if (result != RES_OK) return result;
    }
    if (!s->OutputOpen) {
        result = VideoDecoder1_OpenOutput(s);
        if (result != RES_OK) return result;
    }
    result = VideoScaler1_Create(s->Instance, s->Bus, &s->Settings.configId);
    if (result != RES_OK) return result;
    s->ScalerTiming = {0, LINE_PERIOD_625_NS};
    result = VideoScaler1_SetTiming(s->Instance, &s->ScalerTiming);
    if (result != RES_OK) return result;
    result = VideoPort1_Create(s->Instance, s->Bus, s->Settings.portConfig);
    if (result != RES_OK) return result;
    result = PrepareLockMachine(s);
    if (result != RES_OK) return result;
    StartPollTimer(s, table);
    CallbackGuard_Open(&s->Callbacks);
    result = Subscribe(s);
    if (result != RES_OK) return result;

    s->Open = 1;
    SetInput(table, VIDEO_INPUT_TUNER);
    VideoDecoder1_OnEvent(DECODER1_EVENT_INPUT_CHANGED, params, 0, nullptr);
    return RES_OK;
}

RESULT Close(VideoDecoderOps* table) {
    if (!table) return RES_NULL_ARG;
    VideoDecoder1State* s = StateOf(table);
    if (!s) return RES_NOT_OPEN;
    if (!s->Open) {
        DestroyLock(&s->StateLock);
        return RES_NOT_OPEN;
    }
    StopCallbacks(s);
    SaveInput(s, Input(s));
    SaveMarkedInputs(s);
    ReleaseUnits(s);
    FreeRecord(table, s);
    return RES_OK;
}

// Releases the record: what an Open left behind (open or failed half-way)
// goes with it.
RESULT Destroy(VideoDecoderOps* table) {
    if (!table) return RES_NULL_ARG;
    VideoDecoder1State* s = StateOf(table);
    if (s) {
        if (s->Open) {
            Close(table);
        } else {
            StopCallbacks(s);
            ReleaseUnits(s);
            FreeRecord(table, s);
        }
    }
    table->State = nullptr;
    return RES_OK;
}

RESULT GetPowerState(VideoDecoderOps* table, ULONG* state) {
    VideoDecoder1State* s = StateOf(table);
    if (!s || !state) return RES_NULL_ARG;
    *state = (ULONG)ReadAcquire(&s->PowerState);
    return RES_OK;
}

bool IsPoweredDown(ULONG state) { return state == DECODER_POWER_STANDBY2 || state == DECODER_POWER_OFF; }

// Back to state 0: after a power-down the scaler, the core registers and the
// stream port come back and the output unit powers up; from state 1 only the
// output unit, when the poll timer drives it.
RESULT PowerOn(VideoDecoder1State* s, ULONG previous) {
    RESULT result = RES_OK;
    if (IsPoweredDown(previous)) {
        result = UnderStateLock(s, [s] {
            RESULT r = VideoScaler1_Reinit(s->Instance);
            if (r == RES_OK) r = VideoCore1_RestoreRegisters(s->Instance);
            if (r == RES_OK) r = VideoPort1_Restore(s->Instance);
            return r == RES_OK ? VideoOutput1_SetPower(s->OutputUnit, DECODER_POWER_ON) : r;
        });
        if (result == RES_OK && s->PollTimer) {
            result = ComponentOs_TimerStart(s->PollTimer);
            if (result == RES_OK) InterlockedIncrement(&s->PendingStrobes);
        }
    } else if (previous == DECODER_POWER_STANDBY1 && s->PollTimer) {
        result = UnderStateLock(s, [s] { return VideoOutput1_SetPower(s->OutputUnit, DECODER_POWER_ON); });
        if (result == RES_OK) InterlockedIncrement(&s->PendingStrobes);
    }
    if (result != RES_OK) return result;
    InterlockedExchange(&s->PowerState, DECODER_POWER_ON);
    ApplyPendingMute(s);
    if (s->LockMachineOn) Dispatch(s, DECODER1_EVENT_INPUT_CHANGED);
    return RES_OK;
}

// States 2 and 3: the output unit goes off, and coming from a working state
// the poll timer stops, the lock machine goes idle and the core registers
// are saved for the way back.
RESULT PowerDown(VideoDecoder1State* s, ULONG previous, ULONG state) {
    RESULT result = UnderStateLock(s, [s, state] { return VideoOutput1_SetPower(s->OutputUnit, state); });
    if (result != RES_OK) return result;
    if (IsPoweredDown(previous)) {
        InterlockedExchange(&s->PowerState, (LONG)state);
        return RES_OK;
    }
    if (s->PollTimer) ComponentOs_TimerCancel(s->PollTimer);
    InterlockedExchange(&s->PowerState, (LONG)state);
    if (s->LockMachineOn) Dispatch(s, DECODER1_EVENT_INPUT_CHANGED);
    result = VideoCore1_SaveRegisters(s->Instance);
    if (result != RES_OK) InterlockedExchange(&s->PowerState, (LONG)previous);
    return result;
}

} // namespace

namespace video_decoder1 {

VideoDecoder1State* StateOf(VideoDecoderOps* table) {
    if (!table || !table->State) return nullptr;
    VideoDecoder1State* s = static_cast<VideoDecoder1State*>(table->State);
    return s->Owner == table ? s : nullptr;
}

// A table whose record went with its Close answers as a closed decoder.
RESULT OpenStateOf(VideoDecoderOps* table, VideoDecoder1State** state) {
    *state = StateOf(table);
    if (!*state) return table && table->State ? RES_NOT_OPEN : RES_NULL_ARG;
    return (*state)->Open ? RES_OK : RES_NOT_OPEN;
}

DecoderChipState* ChipOf(const VideoDecoder1State* s) {
    return s->Params ? DecoderChip_State(s->Params->DecoderChip) : nullptr;
}

InterruptUnitOps* UnitOf(const VideoDecoder1State* s) { return s->Params ? s->Params->InterruptUnit : nullptr; }

void Dispatch(VideoDecoder1State* s, ULONG eventId) { InterruptUnit_Dispatch(UnitOf(s), eventId); }

RESULT SetPowerState(VideoDecoderOps* table, ULONG state, ULONG requester) {
    UNREFERENCED_PARAMETER(requester);
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    const ULONG previous = (ULONG)ReadAcquire(&s->PowerState);
    if (state == previous) return RES_OK;
    switch (state) {
    case DECODER_POWER_ON:
        return PowerOn(s, previous);
    case DECODER_POWER_STANDBY1:
        if (s->PollTimer) {
            result = UnderStateLock(s, [s] { return VideoOutput1_SetPower(s->OutputUnit, DECODER_POWER_STANDBY1); });
            if (result != RES_OK) return result;
        }
        InterlockedExchange(&s->PowerState, DECODER_POWER_STANDBY1);
        return RES_OK;
    case DECODER_POWER_STANDBY2:
    case DECODER_POWER_OFF:
        return PowerDown(s, previous, state);
    default:
        return RES_NOT_SUPPORTED;
    }
}

} // namespace video_decoder1

RESULT VideoDecoder1_OpenOutput(VideoDecoder1State* s) {
    if (!s) return RES_NULL_ARG;
    s->OutputEnableMask = 0;
    InterlockedExchange(&s->PowerState, DECODER_POWER_ON);
    DecoderChipState* chip = ChipOf(s);
    if (!chip) return RES_NULL_ARG;
    if (!chip->Open) return RES_NOT_INITIALIZED;
    VideoOutput1Settings settings = {};
    settings.Revision = chip->Revision;
    settings.Level = (s->Settings.outputLevelHigh << 4) | s->Settings.outputLevelLow;
    settings.EnableMask = s->OutputEnableMask;
    ULONG codes[VIDEO_OUTPUT1_SLOTS];
    for (ULONG slot = 0; slot < VIDEO_OUTPUT1_SLOTS; ++slot) codes[slot] = s->Settings.formatCodes[slot];
    const VideoOutput1OpenParams params = {&settings, codes};
    RESULT result = VideoOutput1_Open(&s->OutputUnit, s->Instance, s->Bus, &params);
    if (result == RES_OK) s->OutputOpen = 1;
    return result;
}

VideoDecoder1State* VideoDecoder1_State(VideoDecoderOps* table) { return StateOf(table); }

void VideoDecoder1_ResetRecords() { RtlZeroMemory(g_records, sizeof(g_records)); }

RESULT VideoDecoder1_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength) {
    if (!table) return RES_NULL_ARG;
    ULONG index = 0;
    RESULT result = InstanceTable_Claim(&g_claims, table, &index);
    if (result == RES_NO_MEMORY) return RES_NOT_FOUND;
    if (result != RES_OK) return result;
    VideoDecoder1State* s = &g_records[index];
    RtlZeroMemory(s, sizeof(*s));
    DecoderSettings_Copy(&s->Settings, sizeof(s->Settings), block, blockLength);
    s->Owner = table;
    s->Instance = index;
    s->OutputUnit = index;
    table->State = s;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    FillPictureSlots(table);
    FillStatusSlots(table);
    return RES_OK;
}

void VideoDecoder1_InstallSlots(VideoDecoderOps* table) {
    if (!table) return;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = video_decoder1::SetPowerState;
    table->GetInput = video_decoder1::GetInput;
    table->SetInput = video_decoder1::SetInput;
    table->EnableOutput = video_decoder1::EnableOutput;
    table->SetOutputFormat = video_decoder1::SetOutputFormat;
}
