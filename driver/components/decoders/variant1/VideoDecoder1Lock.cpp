// The variant-1 video decoder's lock machine and its two timers.
//
// Inputs of a lock follow mode other than 0 and 1 get the machine: after an
// input or power change (event 67) it waits one lock-timer period (state 1);
// without lock it then tries the chip's lock modes 1, 2 and 3, one period
// each (states 2 to 4), and starts over. A lock seen in state 1 holds the
// machine in state 5 until it is lost (event 64); a component timing found
// while a mode is tried (event 66) adjusts the chip's timing (state 6).
//
// The poll timer switches between the inputs of the S-Video or composite
// pair (by the chip's settings mode B) after five ticks without lock, and
// sends the output strobes that input and output changes asked for (mode A).
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"
#include "driver/components/decoders/variant1/VideoDecoder1Internal.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"

namespace {

using namespace video_decoder1;

constexpr ULONG INPUT_SVIDEO_1 = 3, INPUT_SVIDEO_2 = 4, INPUT_CVBS_1 = 1, INPUT_CVBS_2 = 2;
constexpr ULONG INPUT_COMPONENT_FIRST = 5, INPUT_COMPONENT_LAST = 6, INPUT_YC_FIRST = 7, INPUT_YC_LAST = 8;
constexpr ULONG DETECTION_AUTOMATIC = 1, DETECTION_FORCED = 0;
// The lock follow mode that tries lock mode 1 only.
constexpr ULONG FOLLOW_MODE_1_ONLY = 2;

// Timing pairs (A, B) of the component standards 3 to 6.
struct TimingPair {
    ULONG Standard;
    USHORT A, B;
};
constexpr TimingPair kTimingPairs[] = {
    {3, 0x373, 0x3fd}, {4, 0x367, 0x3f7}, {5, 0x38a, 0x3f4}, {6, 0x371, 0x3f8}};

RESULT WriteCore(const VideoDecoder1State* s, const RegisterFieldDescriptor& field, ULONG value) {
    return VideoCore1_WriteField(s->Instance, &field, (UCHAR)value);
}

bool Locked(VideoDecoder1State* s) {
    ULONG status = 0;
    if (VideoCore1_GetLockStatus(s->Instance, &status) != RES_OK) return false;
    return status == 2 || status == 3;
}

bool RevisionOne(const VideoDecoder1State* s) {
    const VideoCore1Record* core = VideoCore1_Record(s->Instance);
    return core && core->RevisionOne;
}

// Event 67's preparation of the input: the Y/C path for the S-Video pair;
// for the others the composite path, and with a standard forced or detected
// the Y/C filter off and the sharpness again. A failing step ends it.
void PrepareInput(VideoDecoder1State* s, ULONG input) {
    if (input == INPUT_SVIDEO_1 || input == INPUT_SVIDEO_2) {
        VideoCore1_SetYcInput(s->Instance, 1);
        return;
    }
    if (WriteCore(s, kCore1YcInput, 0) != RES_OK) return;
    UCHAR detection = 0;
    if (VideoCore1_ReadField(s->Instance, &kCore1DetectionMode, &detection) != RES_OK) return;
    if (detection == DETECTION_AUTOMATIC) return;
    if (WriteCore(s, kCore1CompositePath, 1) != RES_OK) return;
    UCHAR standard = 0;
    const RegisterFieldDescriptor& field = detection == DETECTION_FORCED ? kCore1ForcedStandard : kCore1DetectionStatus;
    if (VideoCore1_ReadField(s->Instance, &field, &standard) != RES_OK) return;
    if (WriteCore(s, kCore1YcFilter, 0) != RES_OK) return;
    VideoCore1_SetSharpness(s->Instance, VideoCore1_Record(s->Instance)->SavedSharpness);
}

ULONG FollowModeOf(const VideoDecoder1State* s, ULONG input) {
    if (input >= INPUT_YC_FIRST && input <= INPUT_YC_LAST) return s->Settings.lockModeInputs78;
    if (input >= INPUT_COMPONENT_FIRST && input <= INPUT_COMPONENT_LAST) return s->Settings.lockModeInputs56;
    return 0;
}

// The chip's timing for the component standard found, unless the standard
// has no pair (false: the machine stays where it is).
bool AdjustTiming(VideoDecoder1State* s) {
    ULONG standard = 0;
    VideoCore1_GetComponentStandard(s->Instance, &standard);
    const TimingPair* pair = nullptr;
    for (const TimingPair& entry : kTimingPairs)
        if (entry.Standard == standard) pair = &entry;
    if (!pair) return false;
    s->LockState = VIDEO_LOCK_TIMING_ADJUSTED;
    ComponentOs_TimerCancel(s->LockTimer);
    if (!RevisionOne(s)) WriteCore(s, kCore1TimingOverride, 1);
    if (WriteCore(s, kCore1TimingALow, pair->A & 0xFF) == RES_OK) WriteCore(s, kCore1TimingAHigh, pair->A >> 8);
    if (WriteCore(s, kCore1TimingBLow, pair->B & 0xFF) == RES_OK) WriteCore(s, kCore1TimingBHigh, pair->B >> 8);
    return true;
}

// Enters a state that tries a lock mode for one timer period.
void TryLockMode(VideoDecoder1State* s, ULONG state, ULONG mode) {
    s->LockState = state;
    VideoCore1_SetLockMode(s->Instance, mode);
    ComponentOs_TimerStart(s->LockTimer);
}

// One pass of the machine for the event in its current state: true when the
// machine went idle and runs again (the loop goes on), false when it stops.
bool Step(VideoDecoder1State* s, ULONG event) {
    const bool inputChanged = event == DECODER1_EVENT_INPUT_CHANGED;
    switch (s->LockState) {
    case VIDEO_LOCK_WAITING:
        if (event == DECODER1_EVENT_LEVEL) {
            if (Locked(s)) {
                s->LockState = VIDEO_LOCK_LOCKED;
                ComponentOs_TimerCancel(s->LockTimer);
            }
            return false;
        }
        if (event == DECODER1_EVENT_LOCK_TIMER) {
            if (Locked(s)) s->LockState = VIDEO_LOCK_LOCKED;
            else TryLockMode(s, VIDEO_LOCK_TRY_MODE_1, 1);
            return false;
        }
        break;
    case VIDEO_LOCK_TRY_MODE_1:
    case VIDEO_LOCK_TRY_MODE_2:
    case VIDEO_LOCK_TRY_MODE_3:
        if (event == DECODER1_EVENT_HD_CAPTURE) {
            AdjustTiming(s);
            return false;
        }
        if (event == DECODER1_EVENT_LOCK_TIMER) {
            if (s->LockState == VIDEO_LOCK_TRY_MODE_1 && s->LockFollow != FOLLOW_MODE_1_ONLY) {
                TryLockMode(s, VIDEO_LOCK_TRY_MODE_2, 2);
                return false;
            }
            if (s->LockState == VIDEO_LOCK_TRY_MODE_2) {
                TryLockMode(s, VIDEO_LOCK_TRY_MODE_3, 3);
                return false;
            }
            s->LockState = VIDEO_LOCK_IDLE;
            return true;
        }
        break;
    case VIDEO_LOCK_LOCKED:
        if (event == DECODER1_EVENT_LEVEL) {
            if (Locked(s)) return false;
            s->LockState = VIDEO_LOCK_IDLE;
            return true;
        }
        break;
    case VIDEO_LOCK_TIMING_ADJUSTED:
        if (event == DECODER1_EVENT_HD_CAPTURE) {
            if (!RevisionOne(s)) WriteCore(s, kCore1TimingOverride, 0);
            s->LockState = VIDEO_LOCK_IDLE;
            return true;
        }
        break;
    default:
        return false;
    }
    if (!inputChanged) return false;
    // Event 67 sends every state back to idle; the waiting and trying states
    // stop their timer.
    if (s->LockState <= VIDEO_LOCK_TRY_MODE_3) ComponentOs_TimerCancel(s->LockTimer);
    s->LockState = VIDEO_LOCK_IDLE;
    return true;
}

void RunMachine(VideoDecoder1State* s, ULONG event, ULONG follow) {
    if (ComponentOs_LockAcquire(s->MachineLock) != RES_OK) return;
    if (event == DECODER1_EVENT_INPUT_CHANGED) s->LockFollow = follow;
    bool restarted = false;
    while (s->LockState != VIDEO_LOCK_IDLE) {
        restarted = true;
        if (!Step(s, event)) break;
    }
    if (s->LockState == VIDEO_LOCK_IDLE) {
        VideoCore1_SetLockMode(s->Instance, 0);
        const bool follows = s->LockFollow > 1;
        const bool retry = (event == DECODER1_EVENT_INPUT_CHANGED || event == DECODER1_EVENT_LOCK_TIMER) && follows;
        if (ReadAcquire(&s->PowerState) == DECODER_POWER_ON && (restarted || retry)) {
            s->LockState = VIDEO_LOCK_WAITING;
            ComponentOs_TimerStart(s->LockTimer);
        }
    }
    ComponentOs_LockRelease(s->MachineLock);
}

void HandleEvent(VideoDecoder1State* s, ULONG event) {
    ULONG follow = 0;
    if (event == DECODER1_EVENT_INPUT_CHANGED) {
        const ULONG input = Input(s);
        PrepareInput(s, input);
        follow = FollowModeOf(s, input);
    }
    if (event == DECODER1_EVENT_LEVEL || event == DECODER1_EVENT_HD_CAPTURE) Dispatch(s, DECODER1_EVENT_STANDARD);
    if (s->LockMachineOn) RunMachine(s, event, follow);
}

// The automatic switch within a pair: after four quiet ticks, the fifth
// looks at the lock and, without one, moves video and sound to the other
// input of the pair.
void PairTick(VideoDecoder1State* s, VideoDecoderOps* table, ULONG other) {
    if (s->PollTicks != VIDEO_DECODER1_POLL_TICKS) {
        ++s->PollTicks;
        return;
    }
    ULONG status = 0;
    if (VideoCore1_GetLockStatus(s->Instance, &status) != RES_OK) status = 0;
    if (status == 0) {
        if (s->Params) DECODER_CALL(s->Params->AudioDecoder, SetInput, other);
        SetInput(table, other);
    }
    s->PollTicks = 0;
}

} // namespace

void VideoDecoder1_OnEvent(ULONG eventId, PVOID params, ULONG value, PVOID handle) {
    UNREFERENCED_PARAMETER(value);
    UNREFERENCED_PARAMETER(handle);
    DecoderOpenParams* p = static_cast<DecoderOpenParams*>(params);
    VideoDecoder1State* s = p ? StateOf(p->VideoDecoder) : nullptr;
    if (!s || !CallbackGuard_Enter(&s->Callbacks)) return;
    HandleEvent(s, eventId);
    CallbackGuard_Leave(&s->Callbacks);
}

void VideoDecoder1_LockTimer(PVOID interruptUnit, ComponentTimer* timer) {
    UNREFERENCED_PARAMETER(timer);
    InterruptUnit_Dispatch(static_cast<InterruptUnitOps*>(interruptUnit), DECODER1_EVENT_LOCK_TIMER);
}

void VideoDecoder1_PollTimer(PVOID context, ComponentTimer* timer) {
    UNREFERENCED_PARAMETER(timer);
    VideoDecoderOps* table = static_cast<VideoDecoderOps*>(context);
    VideoDecoder1State* s = StateOf(table);
    if (!s || !s->Open) return;
    DecoderChipState* chip = ChipOf(s);
    const UCHAR modeA = chip ? chip->ModeA : 0, modeB = chip ? chip->ModeB : 0;
    const ULONG input = Input(s);
    if ((modeB & VIDEO_DECODER1_SWITCH_SVIDEO) && (input == INPUT_SVIDEO_1 || input == INPUT_SVIDEO_2))
        PairTick(s, table, input == INPUT_SVIDEO_1 ? INPUT_SVIDEO_2 : INPUT_SVIDEO_1);
    else if ((modeB & VIDEO_DECODER1_SWITCH_COMPOSITE) && (input == INPUT_CVBS_1 || input == INPUT_CVBS_2))
        PairTick(s, table, input == INPUT_CVBS_1 ? INPUT_CVBS_2 : INPUT_CVBS_1);
    if (modeA && ReadAcquire(&s->PendingStrobes) > 0 && ReadAcquire(&s->PowerState) == DECODER_POWER_ON) {
        VideoOutput1_Strobe(s->OutputUnit);
        InterlockedDecrement(&s->PendingStrobes);
    }
}
