// The variant-2 video decoder's supervision: it finds and keeps the signal
// after every input change, power-up or loss of lock.
//
// States: 0 idle, 1 composite search, 2 component search, 5 composite
// locked, 6 component locked, 7 and 8 measuring the level of a channel's
// first and second connection (auto-scan). Events: 67 input changed, 74
// the 640 ms search timer, 75 the 30 ms scan timer, 523 and 517 the
// composite and component status, 513 the sync type (output timing only).
// The timers never touch the hardware (but for the 10 ms front-end reset):
// their expiry is dispatched as an event, so that timer and hardware events
// meet in one callback under one lock.
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/AnalogFrontEndRegisters.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"

namespace {

enum : ULONG {
    STATE_IDLE = 0,
    STATE_COMPOSITE_SEARCH = 1,
    STATE_COMPONENT_SEARCH = 2,
    STATE_COMPOSITE_LOCKED = 5,
    STATE_COMPONENT_LOCKED = 6,
    STATE_MEASURE_FIRST = 7,
    STATE_MEASURE_SECOND = 8,
};

constexpr ULONG kSearchMs = 640, kScanMs = 30, kResetMs = 10;
// A level at or above this carries a signal.
constexpr ULONG kSignalLevel = 51;
// The component formats of the driver's standards 8 and 9.
constexpr ULONG kComponentStandardA = 8, kComponentStandardB = 9;
// The component path's sync window for format 3 and for the others.
constexpr ULONG kFormatHd = 3;

constexpr RegisterFieldDescriptor kSyncWindow1 = Block2Field(CORE2_SYNC_WINDOW1, 0, 8);
constexpr RegisterFieldDescriptor kSyncWindow0 = Block2Field(CORE2_SYNC_WINDOW0, 0, 8);
constexpr RegisterFieldDescriptor kSyncSearchLow = Block2Field(CORE2_SYNC_SEARCH, 0, 2);
constexpr RegisterFieldDescriptor kSyncSearchHigh = Block2Field(CORE2_SYNC_SEARCH, 4, 2);

bool Searchable(ULONG connection) {
    return connection == 0x200 || connection == 0x400 || connection == 0x80 || connection == 0x100;
}

VideoDecoder2Context* ContextOfParams(PVOID context) {
    DecoderOpenParams* params = static_cast<DecoderOpenParams*>(context);
    return params ? VideoDecoder2_Context(params->VideoDecoder) : nullptr;
}

InterruptUnitOps* UnitOf(const VideoDecoder2Context* c) { return c->Params ? c->Params->InterruptUnit : nullptr; }

ULONG Group0(const VideoDecoder2Context* c) { return c->FrontEnd ? c->FrontEnd->CurrentGroup0 : 0; }

// The channel record of the current group-0 connection (empty outside both
// channels).
FrontEndChannel ChannelRecord(const VideoDecoder2Context* c) {
    const FrontEndChannel* channel = c->FrontEnd ? AnalogFrontEnd_ChannelOf(c->FrontEnd, Group0(c)) : nullptr;
    return channel ? *channel : FrontEndChannel{};
}

ULONG LockState(VideoDecoder2Context* c) {
    ULONG state = 0;
    if (VideoCore2_LockState(c->Core, &state) != RES_OK) return 0;
    return state;
}

bool IsLocked(ULONG state) { return state == VIDEO_CORE2_LOCKED || state == VIDEO_CORE2_PARTIAL_LOCK; }

void StartTimer(ComponentTimer* timer) {
    if (timer) ComponentOs_TimerStart(timer);
}

void CancelTimer(ComponentTimer* timer) {
    if (timer) ComponentOs_TimerCancel(timer);
}

void Restart(VideoDecoder2Context* c) {
    c->SupervisionState = STATE_IDLE;
    c->Levels[0] = c->Levels[1] = 0;
    c->RunAgain = 1;
}

void Enter(VideoDecoder2Context* c, ULONG state) {
    c->SupervisionState = state;
    c->RunAgain = 0;
}

void EnterCompositeSearch(VideoDecoder2Context* c) {
    Enter(c, STATE_COMPOSITE_SEARCH);
    AnalogFrontEnd_SetOutputMask(c->FrontEnd, 0);
    VideoCore2_SelectComposite(c->Core);
    VideoCore2_SetOutputStageBit(c->Core, 0); // set
    StartTimer(c->SearchTimer);
}

void EnterComponentSearch(VideoDecoder2Context* c) {
    Enter(c, STATE_COMPONENT_SEARCH);
    AnalogFrontEnd_SetOutputMask(c->FrontEnd, 1);
    VideoCore2_SelectComponent(c->Core);
    VideoCore2_SetOutputStageBit(c->Core, 1); // cleared
    StartTimer(c->SearchTimer);
}

// Locked: the connection applied, the timing refreshed, the blank lifted;
// a new standard is to be announced with event 76 (also, on the component
// path, a component standard found again after the signal was gone). The
// event goes out once the supervision lock is released: its subscribers
// may call into the decoder.
void EnterLocked(VideoDecoder2Context* c, ULONG state) {
    Enter(c, state);
    Video2_ApplyConnection(c, Group0(c));
    Video2_RefreshOutputTiming(c, false);
    Video2_SetBlank(c, 0, DECODER_REQUESTER_STREAMING);
    ULONG standard = 0;
    if (Video2_DetectStandard(c, &standard) != RES_OK || standard == 0) return;
    bool announce = Video2_ExchangeLatchedStandard(c, standard) != standard;
    if (!announce && state == STATE_COMPONENT_LOCKED)
        announce = (standard == kComponentStandardA || standard == kComponentStandardB) && !c->PreviousSignalPresent;
    if (announce) c->AnnounceStandard = 1;
}

void EnterComponentLocked(VideoDecoder2Context* c) {
    ULONG format = 0;
    VideoCore2_ComponentFormat(c->Core, &format);
    const bool hd = format == kFormatHd;
    VideoCore2_WriteField(c->Core, &kSyncWindow1, hd ? 161 : 151);
    VideoCore2_WriteField(c->Core, &kSyncSearchLow, 3);
    VideoCore2_WriteField(c->Core, &kSyncWindow0, hd ? 43 : 39);
    VideoCore2_WriteField(c->Core, &kSyncSearchHigh, 0);
    EnterLocked(c, STATE_COMPONENT_LOCKED);
}

// Measures the level of a channel's connection: selected, the detector on
// it, the scan timer started. Without that connection the next step.
void EnterMeasureSecond(VideoDecoder2Context* c);

void EnterMeasureFirst(VideoDecoder2Context* c) {
    const FrontEndChannel channel = ChannelRecord(c);
    if (!channel.First) {
        EnterMeasureSecond(c);
        return;
    }
    Enter(c, STATE_MEASURE_FIRST);
    Video2_SelectConnectionHeld(c, channel.First);
    Block2_WriteField(c->Bus, &kFrontEndDetectorInput, 0);
    StartTimer(c->ScanTimer);
}

void EnterMeasureSecond(VideoDecoder2Context* c) {
    const FrontEndChannel channel = ChannelRecord(c);
    if (!channel.Second) {
        EnterLocked(c, STATE_COMPOSITE_LOCKED);
        return;
    }
    Enter(c, STATE_MEASURE_SECOND);
    Video2_SelectConnectionHeld(c, channel.Second);
    Block2_WriteField(c->Bus, &kFrontEndDetectorInput, 1);
    StartTimer(c->ScanTimer);
}

void LockedInCompositeSearch(VideoDecoder2Context* c) {
    const FrontEndChannel channel = ChannelRecord(c);
    if (!c->AutoScan || channel.Count < 2) EnterLocked(c, STATE_COMPOSITE_LOCKED);
    else if (channel.First) EnterMeasureFirst(c);
    else if (channel.Second) EnterMeasureSecond(c);
    else EnterLocked(c, STATE_COMPOSITE_LOCKED);
}

// Nothing found: on to the next connection the board offers (auto-scan),
// then search again.
void Rotate(VideoDecoder2Context* c) {
    const ULONG input = c->CurrentVideoInput;
    if (c->AutoScan && input != VIDEO2_INPUT_TUNER && input != VIDEO2_INPUT_RGB_1 && input != VIDEO2_INPUT_RGB_2) {
        if (c->SkipNextRotation) {
            c->SkipNextRotation = 0;
        } else {
            const ULONG current = Group0(c);
            ULONG next = current;
            if (c->FrontEnd) AnalogFrontEnd_NextInRotation(c->FrontEnd, current, &next);
            const bool auxiliary = (next == 0x200 || next == 0x400) && Video2_ClaimedByAuxiliary(c, next);
            if (next != current && !auxiliary) Video2_SelectConnectionHeld(c, next);
        }
    }
    Restart(c);
}

void StepIdle(VideoDecoder2Context* c, ULONG event, bool* leave) {
    if (event != DECODER2_EVENT_INPUT_CHANGED && event != DECODER2_EVENT_LOCK_TIMER && !c->RunAgain) {
        *leave = true;
        return;
    }
    if (c->PowerState != DECODER_POWER_ON) {
        *leave = true;
        return;
    }
    const ULONG latched = Video2_LatchedStandard(c);
    if (!c->RestartPending || (latched != kComponentStandardA && latched != kComponentStandardB)) {
        c->RestartPending = 0;
        EnterCompositeSearch(c);
        return;
    }
    // A component standard was seen last: straight to the component path
    // of the channel.
    if (c->AutoScan) {
        const ULONG g0 = Group0(c);
        if (g0 == 0x1 || g0 == 0x20) Video2_SelectConnectionHeld(c, 0x200);
        else if (g0 == 0x2 || g0 == 0x40) Video2_SelectConnectionHeld(c, 0x400);
    }
    c->RestartPending = 0;
    if (Searchable(Group0(c))) {
        c->SkipNextRotation = 1;
        EnterComponentSearch(c);
    } else {
        EnterCompositeSearch(c);
    }
}

void StepCompositeSearch(VideoDecoder2Context* c, ULONG event, ULONG lock) {
    switch (event) {
    case DECODER2_EVENT_INPUT_CHANGED:
        Restart(c);
        return;
    case DECODER2_EVENT_LOCK_TIMER: {
        if (IsLocked(LockState(c))) {
            c->SignalPresent = 1;
            LockedInCompositeSearch(c);
            return;
        }
        c->SignalPresent = 0;
        const ULONG g0 = Group0(c);
        const ULONG* s = c->Settings;
        if ((s[8] | s[9] | s[10] | s[11]) == 0 || c->CurrentVideoInput == VIDEO2_INPUT_TUNER || g0 == 0x4 ||
            g0 == 0x8) {
            Rotate(c);
        } else if (c->AutoScan && g0 != 0x80 && g0 != 0x100) {
            const ULONG third = ChannelRecord(c).Third;
            if (!third || Video2_ClaimedByAuxiliary(c, third)) {
                Rotate(c);
            } else {
                Video2_SelectConnectionHeld(c, third);
                EnterComponentSearch(c);
            }
        } else if (Searchable(g0)) {
            EnterComponentSearch(c);
        } else {
            Rotate(c);
        }
        return;
    }
    case DECODER2_EVENT_COMPOSITE:
        if (IsLocked(lock)) {
            c->SignalPresent = 1;
            CancelTimer(c->SearchTimer);
            LockedInCompositeSearch(c);
        } else {
            c->SignalPresent = 0;
            c->RunAgain = 0;
        }
        return;
    default:
        c->RunAgain = 0;
    }
}

void StepComponentSearch(VideoDecoder2Context* c, ULONG event, ULONG lock) {
    switch (event) {
    case DECODER2_EVENT_INPUT_CHANGED:
        Restart(c);
        return;
    case DECODER2_EVENT_LOCK_TIMER:
        if (LockState(c) == VIDEO_CORE2_LOCKED) {
            c->SignalPresent = 1;
            EnterComponentLocked(c);
        } else {
            c->SignalPresent = 0;
            Rotate(c);
        }
        return;
    case DECODER2_EVENT_COMPONENT:
        if (lock == VIDEO_CORE2_PARTIAL_LOCK) {
            c->SignalPresent = 1;
            CancelTimer(c->SearchTimer);
            EnterComponentLocked(c);
        } else {
            c->SignalPresent = 0;
            c->RunAgain = 0;
        }
        return;
    default:
        c->RunAgain = 0;
    }
}

// The locked and measuring states watch the composite status: a lost lock
// searches again.
void StatusTail(VideoDecoder2Context* c, ULONG event, ULONG lock) {
    if (event != DECODER2_EVENT_COMPOSITE) {
        c->RunAgain = 0;
        return;
    }
    if (IsLocked(lock)) {
        c->SignalPresent = 1;
        c->RunAgain = 0;
    } else {
        c->SignalPresent = 0;
        Restart(c);
    }
}

void StepComponentLocked(VideoDecoder2Context* c, ULONG event, ULONG lock) {
    if (event == DECODER2_EVENT_INPUT_CHANGED) {
        CancelTimer(c->SearchTimer);
        Restart(c);
    } else if (event == DECODER2_EVENT_COMPONENT) {
        if (lock == VIDEO_CORE2_PARTIAL_LOCK) {
            c->SignalPresent = 1;
            c->RunAgain = 0;
        } else {
            c->SignalPresent = 0;
            Restart(c);
        }
    } else {
        c->RunAgain = 0;
    }
}

void StepMeasure(VideoDecoder2Context* c, ULONG event, ULONG lock, ULONG which) {
    if (event == DECODER2_EVENT_INPUT_CHANGED) {
        Restart(c);
    } else if (event == DECODER2_EVENT_SCAN_TIMER) {
        ULONG level = 0;
        AnalogFrontEnd_ReadLevel(c->FrontEnd, &level);
        c->Levels[which] = level;
        if (which == 0) EnterMeasureSecond(c);
        else EnterLocked(c, STATE_COMPOSITE_LOCKED);
    } else {
        StatusTail(c, event, lock);
    }
}

void RunStateMachine(VideoDecoder2Context* c, ULONG event, ULONG lock) {
    c->RunAgain = 0;
    do {
        bool leave = false;
        switch (c->SupervisionState) {
        case STATE_IDLE: StepIdle(c, event, &leave); break;
        case STATE_COMPOSITE_SEARCH: StepCompositeSearch(c, event, lock); break;
        case STATE_COMPONENT_SEARCH: StepComponentSearch(c, event, lock); break;
        case STATE_COMPOSITE_LOCKED:
            if (event == DECODER2_EVENT_INPUT_CHANGED) Restart(c);
            else StatusTail(c, event, lock);
            break;
        case STATE_COMPONENT_LOCKED: StepComponentLocked(c, event, lock); break;
        case STATE_MEASURE_FIRST: StepMeasure(c, event, lock, 0); break;
        case STATE_MEASURE_SECOND: StepMeasure(c, event, lock, 1); break;
        default: c->RunAgain = 0; break;
        }
        if (leave) break;
    } while (c->RunAgain);
}

// The sync type decides whether the stored timing set or set 4 applies.
void SyncTypeEvent(ULONG, PVOID context, ULONG, PVOID) {
    VideoDecoder2Context* c = ContextOfParams(context);
    if (!c || !CallbackGuard_Enter(&c->Guard)) return;
    WriteUCharRelease(&c->TimingBusy, 1);
    ULONG flag = 0;
    if (VideoCore2_SyncTypeFlag(c->Core, &flag) == RES_OK)
        VideoCore2_ApplyTimingSet(c->Core, flag == 1 ? c->OutputTiming : 4);
    WriteUCharRelease(&c->TimingBusy, 0);
    CallbackGuard_Leave(&c->Guard);
}

// Timer expiries (DISPATCH_LEVEL): each periodic timer cancels itself, so
// that every start gives one expiry.
void SearchExpired(PVOID context, ComponentTimer* timer) {
    VideoDecoder2Context* c = static_cast<VideoDecoder2Context*>(context);
    ComponentOs_TimerCancel(timer);
    InterruptUnit_Dispatch(UnitOf(c), DECODER2_EVENT_LOCK_TIMER);
}

void ScanExpired(PVOID context, ComponentTimer* timer) {
    VideoDecoder2Context* c = static_cast<VideoDecoder2Context*>(context);
    ComponentOs_TimerCancel(timer);
    InterruptUnit_Dispatch(UnitOf(c), DECODER2_EVENT_SCAN_TIMER);
}

void ResetExpired(PVOID context, ComponentTimer* timer) {
    VideoDecoder2Context* c = static_cast<VideoDecoder2Context*>(context);
    ComponentOs_TimerCancel(timer);
    AnalogFrontEnd_ResetPulse(c->FrontEnd);
}

// A timer the supervision runs without when it cannot be made.
ComponentTimer* MakeTimer(VideoDecoder2Context* c, ULONG ms, ComponentTimerCallback callback) {
    ComponentTimer* timer = nullptr;
    if (ComponentOs_TimerCreate(&timer) != RES_OK) return nullptr;
    const ComponentTimerSettings settings = {callback, c, ms, 0, ms, 0};
    if (ComponentOs_TimerInit(timer, &settings) != RES_OK) {
        ComponentOs_TimerDestroy(timer);
        return nullptr;
    }
    return timer;
}

void DestroyTimer(ComponentTimer** timer) {
    if (!*timer) return;
    ComponentOs_TimerDestroy(*timer);
    *timer = nullptr;
}

struct Subscription {
    ULONG Slot;
    ULONG Event;
    InterruptEventCallback Callback;
};

// In the order of subscribing; released in slot order.
const Subscription kSubscriptions[] = {
    {VIDEO2_SUBSCRIPTION_COMPOSITE, DECODER2_EVENT_COMPOSITE, Video2_SupervisionEvent},
    {VIDEO2_SUBSCRIPTION_COMPONENT, DECODER2_EVENT_COMPONENT, Video2_SupervisionEvent},
    {VIDEO2_SUBSCRIPTION_SEARCH, DECODER2_EVENT_LOCK_TIMER, Video2_SupervisionEvent},
    {VIDEO2_SUBSCRIPTION_INPUT, DECODER2_EVENT_INPUT_CHANGED, Video2_SupervisionEvent},
    {VIDEO2_SUBSCRIPTION_SCAN, DECODER2_EVENT_SCAN_TIMER, Video2_SupervisionEvent},
    {VIDEO2_SUBSCRIPTION_SYNC_TYPE, DECODER2_EVENT_SYNC_TYPE, SyncTypeEvent},
};

} // namespace

void Video2_SupervisionEvent(ULONG event, PVOID params, ULONG, PVOID) {
    VideoDecoder2Context* c = ContextOfParams(params);
    if (!c || !CallbackGuard_Enter(&c->Guard)) return;
    WriteUCharRelease(&c->SupervisionBusy, 1);
    if (UnitOf(c)) {
        // Before the lock: an input change stops the search, a status event
        // reads the lock state once for the steps below.
        ULONG lock = 0;
        if (event == DECODER2_EVENT_INPUT_CHANGED) CancelTimer(c->SearchTimer);
        else if (event == DECODER2_EVENT_COMPOSITE || event == DECODER2_EVENT_COMPONENT) lock = LockState(c);
        // The state, the input and the connection change under the lock: an
        // input change runs this on the route switch's thread while the
        // interrupt dispatcher's thread may be inside it.
        ComponentOs_LockAcquire(c->SupervisionLock);
        if (event == DECODER2_EVENT_INPUT_CHANGED) {
            c->SupervisionState = STATE_IDLE;
            c->RestartPending = 1;
        } else if (event == DECODER2_EVENT_COMPOSITE) {
            const ULONG tuner = c->Settings[VIDEO2_WORD_TUNER];
            if (lock && c->CurrentVideoInput == VIDEO2_INPUT_TUNER && (tuner == 0x800 || tuner == 0x1000))
                StartTimer(c->ResetTimer);
        }
        RunStateMachine(c, event, lock);
        const bool announce = c->AnnounceStandard != 0;
        c->AnnounceStandard = 0;
        ComponentOs_LockRelease(c->SupervisionLock);
        if (announce) InterruptUnit_Dispatch(UnitOf(c), DECODER2_EVENT_STANDARD_CHANGED);
    }
    WriteUCharRelease(&c->SupervisionBusy, 0);
    CallbackGuard_Leave(&c->Guard);
}

ULONG Video2_ScanChoice(VideoDecoder2Context* c) {
    const FrontEndChannel channel = ChannelRecord(c);
    if (channel.Count == 1) return 0;
    const ULONG l0 = c->Levels[0], l1 = c->Levels[1];
    const ULONG fallback =
        channel.Third && !Video2_ClaimedByAuxiliary(c, channel.Third) ? channel.Third : channel.FirstWired;
    if (channel.First && channel.Second) {
        if (l0 >= kSignalLevel && l1 <= l0) return channel.First;
        if (l1 >= kSignalLevel) return channel.Second;
        return fallback;
    }
    if (channel.First) return l0 >= kSignalLevel ? channel.First : fallback;
    if (channel.Second) return l1 >= kSignalLevel ? channel.Second : fallback;
    return fallback;
}

RESULT Video2_ArmSupervision(VideoDecoder2Context* c) {
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    if (!c->SearchTimer) c->SearchTimer = MakeTimer(c, kSearchMs, SearchExpired);
    if (c->AutoScan && !c->ScanTimer) c->ScanTimer = MakeTimer(c, kScanMs, ScanExpired);
    if (!c->ResetTimer) c->ResetTimer = MakeTimer(c, kResetMs, ResetExpired);
    CallbackGuard_Open(&c->Guard);
    InterruptUnitOps* unit = UnitOf(c);
    for (const Subscription& s : kSubscriptions) {
        if (c->Subscriptions[s.Slot]) continue;
        InterruptUnit_Subscribe(unit, &c->Subscriptions[s.Slot], s.Event, s.Callback, c->Params);
    }
    return RES_OK;
}

RESULT Video2_ReleaseSupervision(VideoDecoder2Context* c) {
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    CallbackGuard_Close(&c->Guard);
    InterruptUnitOps* unit = UnitOf(c);
    for (PVOID& handle : c->Subscriptions) {
        if (handle) InterruptUnit_Unsubscribe(unit, handle);
        handle = nullptr;
    }
    // A callback that got past its subscription finishes before the timers
    // it may start go.
    CallbackGuard_Drain(&c->Guard);
    DestroyTimer(&c->SearchTimer);
    DestroyTimer(&c->ScanTimer);
    DestroyTimer(&c->ResetTimer);
    return RES_OK;
}
