// The variant-2 video decoder's table: creation with the route table beside
// it, Open and Close, power, and the slots that pass on to the picture,
// signal and connection steps.
#include "driver/components/decoders/variant2/VideoDecoder2.h"

#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/variant2/AnalogFrontEnd.h"
#include "driver/components/decoders/variant2/InputRoutes2.h"
#include "driver/components/decoders/variant2/Video2Results.h"
#include "driver/components/decoders/variant2/VideoCore2.h"
#include "driver/components/decoders/variant2/VideoCore2Registers.h"
#include "driver/components/decoders/variant2/VideoDecoder2Internal.h"
#include "driver/components/decoders/variant2/VideoInputs2.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Connections that need the front end's calibration (component and RGB).
constexpr ULONG kCalibratedConnections = 0x80 | 0x100 | 0x200 | 0x400;
// Open writes this to the core's colour standard field when the registry's NTSC_Japan reads
// exactly 1. SetMode writes 0 or 5 to the same field, so a later call with mode 0, 1 or 2 replaces
// it; mode 3 leaves it in place.
constexpr ULONG kNtscJapanColourCode = 4;

// EnableOutput and SetOutputFormat accept ports 0 and 4 alone. Neither uses the port after this
// check, so both ports act on the same single output state.
bool ValidPort(UCHAR port) { return port == 0 || port == 4; }

// Works for an opened, a closed and a never opened decoder. Only in the open state are supervision
// and locks still alive; Close has already taken them down otherwise. The table itself belongs to
// the caller and is not freed. Clearing State at the end makes VideoDecoder2_Context return null,
// so a second Destroy ends with RES_NULL_ARG instead of freeing twice.
RESULT Destroy(VideoDecoderOps* table) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c) return RES_NULL_ARG;
    if (c->Open) {
        // Destroyed without Close: nothing may fire on freed state.
        Video2_ReleaseSupervision(c);
        ComponentOs_LockDestroy(c->SupervisionLock);
        ComponentOs_LockDestroy(c->PictureLock);
    }
    InputRoutes2_Delete(c->RouteTable);
    FreeMemory(c->Core);
    FreeMemory(c->FrontEnd);
    FreeMemory(c);
    table->State = nullptr;
    return RES_OK;
}

// Without a registry, or with an empty ReadDword slot, the parameter reads as 0. Callers must
// therefore treat 0 as the normal case: for Open that means default routes are applied and no NTSC
// Japan colour code is forced. The result of the read is dropped, so a missing value never fails
// Open.
ULONG ReadParameter(ComponentRegistryOps* registry, PCSTR name) {
    ULONG value = 0;
    if (registry && registry->ReadDword) registry->ReadDword(registry, name, &value, "Parameters", 0);
    return value;
}

// Creates only what is still missing and stops at the first failure, which can leave the picture
// lock without the supervision lock. The caller cleans up with DestroyLocks, which tests each one.
RESULT CreateLocks(VideoDecoder2Context* c) {
    RESULT result = RES_OK;
    if (!c->PictureLock) result = ComponentOs_LockCreate(&c->PictureLock);
    if (result == RES_OK && !c->SupervisionLock) result = ComponentOs_LockCreate(&c->SupervisionLock);
    return result;
}

// Nulling the pointers matters as much as destroying the locks: Video2_Lock and Video2_Unlock test
// PictureLock and do nothing when it is null, so a getter called after Close does not touch a
// destroyed lock.
void DestroyLocks(VideoDecoder2Context* c) {
    if (c->SupervisionLock) ComponentOs_LockDestroy(c->SupervisionLock);
    if (c->PictureLock) ComponentOs_LockDestroy(c->PictureLock);
    c->SupervisionLock = nullptr;
    c->PictureLock = nullptr;
}

// Brings the decoder up in a fixed order: bus handle, registry parameters and pictures, front end,
// core, then locks and supervision, and last the default routes. The supervision comes after the
// hardware steps because its callbacks work on the front end and the core. A failed Open leaves
// Table set, so it may be tried again; only Close rules that out.
RESULT Open(VideoDecoderOps* table, DecoderOpenParams* params) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !params || !params->VideoDecoder || !params->DecoderChip || !params->InterruptUnit)
        return RES_NULL_ARG;
    if (c->Open) return RES_BUSY;
    if (c->Table != table) return RES_INVALID_ARG; // closed once: not again
    RESULT result = DecoderChip_GetBusHandle(params->DecoderChip, &c->Bus);
    if (result != RES_OK) return result;
    c->SupervisionState = 0;
    c->PowerState = DECODER_POWER_ON;
    c->Params = params;

    c->PowerSaveMode = ReadParameter(params->Registry, "PowerSaveMode");
    c->UseRegistry = ReadParameter(params->Registry, "UseDecoderRegistry");
    const ULONG ntscJapan = ReadParameter(params->Registry, "NTSC_Japan");
    Video2_LoadPictures(c);

    // The front end gets two words of the board's settings, the connections that are wired and the
    // one to start with. VideoInputs2_Configure received the block at creation, so Open itself
    // never sees it.
    const AnalogFrontEndConfig config = {c->Settings[VIDEO2_WORD_WIRED], c->Settings[VIDEO2_WORD_INITIAL]};
    result = AnalogFrontEnd_Initialise(c->FrontEnd, c->Bus, &config);
    if (result != RES_OK) return result;
    VideoCore2* core = c->Core;
    if (!core || !c->Bus) return RES_NO_BUS_HANDLE;
    core->Bus = c->Bus;
    core->Open = 1;
    core->CachedSharpness = VIDEO_CORE2_DEFAULT_SHARPNESS;
    VideoCore2_Initialise(core);
    // A board that wires component or RGB connections gets its calibration
    // now, at passive level; the supervision selects them at dispatch level,
    // where a calibration could only stall.
    if ((config.Wired & kCalibratedConnections) && !c->FrontEnd->Calibrated &&
        KeGetCurrentIrql() < DISPATCH_LEVEL)
        AnalogFrontEnd_Calibrate(c->FrontEnd);

    // Set before the locks and the supervision exist, so the failure path below must take it back
    // together with the core's flag; otherwise the next Open would be refused with RES_BUSY.
    c->Open = 1;
    result = CreateLocks(c);
    if (result == RES_OK) result = Video2_ArmSupervision(c);
    if (result != RES_OK) {
        // Reached also when a lock could not be created and arming never started, so the release
        // has to cope with a supervision that is not armed. It runs before DestroyLocks because
        // callbacks use the locks.
        Video2_ReleaseSupervision(c);
        DestroyLocks(c);
        core->Open = 0;
        c->Open = 0;
        return result;
    }
    // Any nonzero PowerSaveMode leaves the routes unselected at this point, so the first input is
    // then chosen by a user of the route table.
    if (c->PowerSaveMode == 0) InputRoutes2_ApplyDefaults(c);
    // Has to follow VideoCore2_Initialise, which sets up the same core. The result is not checked:
    // Open succeeds even when this write fails.
    if (ntscJapan == 1) VideoCore2_WriteField(core, &kCore2ColourStandard, kNtscJapanColourCode);
    return RES_OK;
}

// Ends the decoder's working life rather than pausing it: Table is cleared as the last step, and
// Open compares Table with its argument, so a closed decoder can only be destroyed and created
// anew. A second Close stops at the Open flag with RES_NOT_OPEN.
RESULT Close(VideoDecoderOps* table) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c) return RES_NULL_ARG;
    if (!c->Open) return RES_NOT_OPEN;
    // The supervision goes first, so that no callback runs while the
    // records are stored; the locks live until the decoder is closed.
    Video2_ReleaseSupervision(c);
    Video2_StorePictures(c);
    DestroyLocks(c);
    if (!c->Core) return RES_NO_BUS_HANDLE;
    c->Core->Open = 0;
    if (!c->FrontEnd) return VIDEO2_NO_FRONT_END;
    c->Open = 0;
    c->Table = nullptr;
    return RES_OK;
}

RESULT GetPowerState(VideoDecoderOps* table, ULONG* state) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !state) return RES_NULL_ARG;
    *state = c->PowerState;
    return RES_OK;
}

// Waits (in short stalls) until no supervision callback runs.
void WaitWhileBusy(VideoDecoder2Context* c) {
    while (ReadUCharAcquire(&c->SupervisionBusy) || ReadUCharAcquire(&c->TimingBusy)) ComponentOs_Stall(1);
}

// A higher state number means less power, 0 being fully on. PoweredDown makes the save and the
// restore happen once per cycle, however many steps it takes. For example 0 to 2 saves the front
// end and releases the supervision, 2 to 3 only records the number, and 3 to 1 restores
// everything. The first step towards 0 already does the full restore, even if it stops short of 0.
RESULT DevicePower(VideoDecoder2Context* c, ULONG state) {
    if (state < c->PowerState && c->PoweredDown) {
        c->PoweredDown = 0;
        AnalogFrontEnd_Restore(c->FrontEnd);
        // The new state is recorded first: the input change below raises
        // event 67, which starts the search only at power state 0.
        c->PowerState = state;
        Video2_ArmSupervision(c);
        VideoCore2_Initialise(c->Core);
        // The input is selected again only while a video class holds its route; without one there
        // is no input to bring back, and only the picture values are written.
        if (c->Routes.RouteMask & (ROUTE_CLASS_VIDEO | ROUTE_CLASS_VIDEO_PASSING))
            Video2_ChangeVideoInput(c, c->CurrentVideoInput);
        Video2_ApplyPicture(c, c->CurrentVideoInput);
    } else if (state > c->PowerState && !c->PoweredDown) {
        // Lets a running callback finish before its timers and subscriptions go, and before the
        // front end's state is saved, so that the saved state is not changed halfway through.
        WaitWhileBusy(c);
        Video2_ReleaseSupervision(c);
        AnalogFrontEnd_Save(c->FrontEnd);
        c->PoweredDown = 1;
    }
    c->PowerState = state;
    return RES_OK;
}

// A stream started first or stopped last: the supervision runs while a
// video stream needs it; the stream's ADCs go off when it stops.
RESULT StreamPower(VideoDecoder2Context* c, ULONG state, ULONG requester) {
    // The device's power state outranks the streams: while it is down their requests are answered
    // with RES_OK and change nothing.
    if (c->PoweredDown) return RES_OK;
    const bool video = requester == 1 || requester == 3;
    if (state == DECODER_POWER_ON) {
        // Creation sets EventsArmed to 1 and Open arms the supervision itself, so the first stream
        // start after Open ends here. Arming happens again only after a video stream's stop has
        // cleared the flag.
        if (c->EventsArmed) return RES_OK;
        RESULT result = video ? Video2_ArmSupervision(c) : RES_OK;
        c->EventsArmed = 1;
        return result;
    }
    if (!c->EventsArmed) return RES_OK;
    RESULT result = RES_OK;
    // Each side powers down only its own group's ADCs and passes the other side's claims as the
    // ones to keep, since an ADC can serve both. Requester 3 skips this and goes on to the
    // supervision alone.
    if (requester != 3) {
        result = requester == 1
                     ? Video2_PowerDownCurrent(c, FRONT_END_GROUP_VIDEO, c->Routes.AuxiliaryClaims)
                     : Video2_PowerDownCurrent(c, FRONT_END_GROUP_AUXILIARY, c->Routes.OtherClaims);
    }
    // Requester 2 is done here: the supervision serves video, so its stop must not end it.
    if (!video) return result;
    WaitWhileBusy(c);
    result = Video2_ReleaseSupervision(c);
    c->EventsArmed = 0;
    return result;
}

RESULT SetPowerState(VideoDecoderOps* table, ULONG state, ULONG requester) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    // Checked before the requester, so a state above DECODER_POWER_OFF is refused for everyone.
    // Requesters outside 1 to 3, other than device power, are accepted and ignored.
    if (!c || !c->Open || state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    if (requester == DECODER_REQUESTER_DEVICE_POWER) return DevicePower(c, state);
    if (requester < 1 || requester > 3) return RES_OK;
    return StreamPower(c, state, requester);
}

// Turns the core's own detection on for every accepted mode and then sets the colour standard
// field: modes 0 and 1 write 0, mode 2 writes 5, and mode 3 leaves the field as it is.
RESULT SetMode(VideoDecoderOps* table, ULONG mode) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!table) return RES_NULL_ARG;
    if (!c || !c->Core) return RES_NO_BUS_HANDLE;
    if (mode > 3) return RES_INVALID_ARG;
    if (VideoCore2_WriteField(c->Core, &kCore2AutoDetect, 1) != RES_OK ||
        VideoCore2_WriteField(c->Core, &kCore2DetectionMode, 1) != RES_OK)
        return VIDEO2_WRITE_FAILED;
    if (mode == 3) return RES_OK;
    return VideoCore2_WriteField(c->Core, &kCore2ColourStandard, mode == 2 ? 5 : 0);
}

RESULT GetVideoStandard(VideoDecoderOps* table, ULONG* standard) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !standard) return RES_NULL_ARG;
    return Video2_GetStandard(c, standard);
}

// Field rate and colour code that each forced standard gives the core.
struct ForcedStandard {
    ULONG FieldRate;
    ULONG ColourCode;
};
// Code 3 has no pair of its own; it takes the 50-field colour code 5 that
// no other code uses.
const ForcedStandard kForced[10] = {{50, 2}, {50, 3}, {50, 4}, {50, 5}, {50, 6},
                                    {60, 7}, {60, 2}, {60, 3}, {60, 9}, {60, 8}};

// The counterpart of SetMode: it clears the two detection fields that SetMode sets, then forces
// the pair from the table. Code 0 gives 50 and 2, code 5 gives 60 and 7. The code is an index into
// kForced, so the range check must follow the table's size. If either detection write fails,
// nothing is forced.
RESULT SetVideoStandard(VideoDecoderOps* table, ULONG code) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || code >= ARRAYSIZE(kForced)) return RES_NULL_ARG;
    if (!c->Core) return RES_NO_BUS_HANDLE;
    if (VideoCore2_WriteField(c->Core, &kCore2AutoDetect, 0) != RES_OK ||
        VideoCore2_WriteField(c->Core, &kCore2DetectionMode, 0) != RES_OK)
        return VIDEO2_WRITE_FAILED;
    return VideoCore2_ForceStandard(c->Core, kForced[code].FieldRate, kForced[code].ColourCode);
}

// The five getters: the current record's word under the picture lock.
RESULT GetPicture(VideoDecoderOps* table, ULONG* value, ULONG Picture2Record::*field) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !c->CurrentPicture || !value) return RES_NULL_ARG;
    Video2_Lock(c);
    *value = c->CurrentPicture->*field;
    Video2_Unlock(c);
    return RES_OK;
}

// Each getter only names its word by a pointer to member; the null checks and the locking are in
// GetPicture, so a new picture value needs just one more line of this kind.
RESULT GetBrightness(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::Brightness); }
RESULT GetSaturation(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::Saturation); }
RESULT GetContrast(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::Contrast); }
RESULT GetHue(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::Hue); }
RESULT GetSharpness(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::Sharpness); }
RESULT GetNoiseLevel(VideoDecoderOps* t, ULONG* v) { return GetPicture(t, v, &Picture2Record::NoiseLevel); }

RESULT SetBrightness(VideoDecoderOps* t, ULONG v) {
    return t ? Video2_SetBrightness(VideoDecoder2_Context(t), v) : RES_NULL_ARG;
}
RESULT SetSaturation(VideoDecoderOps* t, ULONG v) {
    return t ? Video2_SetSaturation(VideoDecoder2_Context(t), v) : RES_NULL_ARG;
}
RESULT SetContrast(VideoDecoderOps* t, ULONG v) {
    return t ? Video2_SetContrast(VideoDecoder2_Context(t), v) : RES_NULL_ARG;
}
RESULT SetHue(VideoDecoderOps* t, ULONG v) { return t ? Video2_SetHue(VideoDecoder2_Context(t), v) : RES_NULL_ARG; }
RESULT SetSharpness(VideoDecoderOps* t, ULONG v) {
    return t ? Video2_SetSharpness(VideoDecoder2_Context(t), v) : RES_NULL_ARG;
}
RESULT SetNoiseLevel(VideoDecoderOps* t, ULONG v) {
    return t ? Video2_SetNoiseLevel(VideoDecoder2_Context(t), v) : RES_NULL_ARG;
}
RESULT GetControlRange(VideoDecoderOps* t, ULONG selector, ControlRange* range) {
    return t ? Video2_GetControlRange(VideoDecoder2_Context(t), selector, range) : RES_NULL_ARG;
}
RESULT SetBlank(VideoDecoderOps* t, ULONG on, ULONG requester) {
    return t ? Video2_SetBlank(VideoDecoder2_Context(t), on, requester) : RES_NULL_ARG;
}
RESULT SetMute(VideoDecoderOps* t, ULONG on) { return Video2_SetMute(VideoDecoder2_Context(t), on); }

// Takes the picture lock because the supervision and the input change write the current input
// under it.
RESULT GetInput(VideoDecoderOps* table, ULONG* input) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !input) return RES_NULL_ARG;
    Video2_Lock(c);
    *input = c->CurrentVideoInput;
    Video2_Unlock(c);
    return RES_OK;
}

RESULT GetLockStatus(VideoDecoderOps* table, ULONG* code) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !code) return RES_NULL_ARG;
    if (!c->Core) return RES_NO_BUS_HANDLE;
    return VideoCore2_LockCode(c->Core, code);
}

// Records the wish only and writes no register here. Any nonzero value is stored as 1.
RESULT EnableOutput(VideoDecoderOps* table, UCHAR port, ULONG on) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !c->CurrentPicture || !c->Params || !c->Params->InterruptUnit) return RES_NULL_ARG;
    if (!ValidPort(port)) return RES_INVALID_ARG;
    Video2_Lock(c);
    c->OutputEnabled = on ? 1 : 0;
    Video2_Unlock(c);
    return RES_OK;
}

// The output parameters of the detected field rate now; the timing set of
// the new standard reaches the core with the next sync-type event.
RESULT SetOutputFormat(VideoDecoderOps* table, UCHAR port, ULONG, const VideoOutputFormat*) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !c->CurrentPicture) return RES_NULL_ARG;
    if (!ValidPort(port)) return RES_INVALID_ARG;
    RESULT result = VideoCore2_SetFieldRateOutput(c->Core);
    if (result != RES_OK) return result;
    return Video2_RefreshOutputTiming(c, true);
}

// The core keeps a separate sixty-field flag for the composite and the component path, so the path
// in use is read first and decides which flag is valid.
RESULT GetFieldRate(VideoDecoderOps* table, ULONG* sixty) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    if (!c || !sixty) return RES_NULL_ARG;
    if (!c->Core) return RES_NO_BUS_HANDLE;
    ULONG mode = 0;
    RESULT result = VideoCore2_PathMode(c->Core, &mode);
    if (result != RES_OK) return result;
    return VideoCore2_ReadField(
        c->Core, mode == VIDEO_CORE2_PATH_COMPOSITE ? &kCore2CompositeSixty : &kCore2ComponentSixty, sixty);
}

// Failures are ORed into combined, so a later success cannot hide an earlier failure and the
// caller can make all its allocations before one test. The pointer is nulled on failure so that
// the shared cleanup never sees an undefined value.
RESULT Allocate(PVOID* out, ULONG size, RESULT* combined) {
    const RESULT result = AllocateBlock(out, size);
    if (result != RES_OK) {
        *out = nullptr;
        *combined |= result;
    }
    return result;
}

// Current values and defaults start equal. Creation fills only the fallback record with them,
// which gives it usable values before Open loads any pictures.
void SetBuiltInPicture(Picture2Record* p) {
    p->Sharpness = p->DefaultSharpness = 8;
    p->Hue = p->DefaultHue = 128;
    p->Brightness = p->DefaultBrightness = 128;
    p->Contrast = p->DefaultContrast = 68;
    p->Saturation = p->DefaultSaturation = 64;
    p->NoiseLevel = p->DefaultNoiseLevel = 2;
}

} // namespace

// The cast is not checked: State must have been set by VideoDecoder2_Create. Code that may meet
// another decoder's table has to identify it first, as VideoDecoder2_InputRouteTable does.
VideoDecoder2Context* VideoDecoder2_Context(VideoDecoderOps* table) {
    return table ? static_cast<VideoDecoder2Context*>(table->State) : nullptr;
}

// Without a lock this does nothing, which covers the steps of Open that run before CreateLocks and
// calls made after Close. It guards data, not order; where the supervision lock is needed too,
// that one is taken first.
void Video2_Lock(VideoDecoder2Context* c) {
    if (c->PictureLock) ComponentOs_LockAcquire(c->PictureLock);
}

void Video2_Unlock(VideoDecoder2Context* c) {
    if (c->PictureLock) ComponentOs_LockRelease(c->PictureLock);
}

PVOID VideoDecoder2_InputRouteTable(VideoDecoderOps* table) {
    VideoDecoder2Context* c = VideoDecoder2_Context(table);
    // The address of this file's Destroy serves as the type mark. For another decoder's table
    // State points to a different structure, so the comparison must succeed before RouteTable is
    // read.
    return c && table->Destroy == Destroy ? c->RouteTable : nullptr;
}

// Everything that can fail comes first, and this function writes the table's slots only after
// that, so a failed creation leaves no slot pointing at freed memory. No hardware is touched here;
// that waits for Open.
RESULT VideoDecoder2_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength) {
    if (!table) return RES_NULL_ARG;
    PVOID context = nullptr, core = nullptr, frontEnd = nullptr;
    RESULT combined = RES_OK;
    Allocate(&context, sizeof(VideoDecoder2Context), &combined);
    Allocate(&core, sizeof(VideoCore2), &combined);
    Allocate(&frontEnd, sizeof(AnalogFrontEnd), &combined);
    InputRouteOps* routes = nullptr;
    // Runs before State is set, so with a zeroed table the route table can keep the table pointer
    // but cannot reach the context through it yet.
    if (combined == RES_OK) combined = InputRoutes2_Create(table, &routes);
    if (combined != RES_OK) {
        FreeMemory(context);
        FreeMemory(core);
        FreeMemory(frontEnd);
        return combined;
    }
    VideoDecoder2Context* c = static_cast<VideoDecoder2Context*>(context);
    c->Core = static_cast<VideoCore2*>(core);
    c->FrontEnd = static_cast<AnalogFrontEnd*>(frontEnd);
    c->RouteTable = routes;
    c->Table = table;

    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->SetMode = SetMode;
    table->GetVideoStandard = GetVideoStandard;
    table->SetVideoStandard = SetVideoStandard;
    table->GetBrightness = GetBrightness;
    table->SetBrightness = SetBrightness;
    table->GetSaturation = GetSaturation;
    table->SetSaturation = SetSaturation;
    table->GetContrast = GetContrast;
    table->SetContrast = SetContrast;
    table->GetHue = GetHue;
    table->SetHue = SetHue;
    table->GetSharpness = GetSharpness;
    table->SetSharpness = SetSharpness;
    table->GetControlRange = GetControlRange;
    table->GetInput = GetInput;
    table->GetLockStatus = GetLockStatus;
    table->SetMute = SetMute;
    table->EnableOutput = EnableOutput;
    table->SetOutputFormat = SetOutputFormat;
    table->GetFieldRate = GetFieldRate;
    table->SetBlank = SetBlank;
    table->GetNoiseLevel = GetNoiseLevel;
    table->SetNoiseLevel = SetNoiseLevel;
    table->State = c;

    // The block may sit anywhere in the board image: copied word-aligned.
    ULONG words[VIDEO2_SETTINGS_WORDS] = {};
    // Limits the copy to the array: a block of 100 bytes copies 72, and one of 20 bytes copies 20,
    // which fills five words and leaves the other thirteen zero. The call below still gets the
    // uncut blockLength, so it can tell missing words from words that are zero.
    const ULONG length = blockLength < VIDEO2_SETTINGS_BYTES ? blockLength : VIDEO2_SETTINGS_BYTES;
    if (block) RtlCopyMemory(words, block, length);
    VideoInputs2_Configure(c, block ? words : nullptr, block ? blockLength : 0);

    // Open changes this to DECODER_POWER_ON; until then GetPowerState reports off.
    c->PowerState = DECODER_POWER_OFF;
    c->OutputTiming = 1;
    c->EventsArmed = 1;
    SetBuiltInPicture(&c->Pictures[VIDEO2_FALLBACK_PICTURE]);
    c->ColourTransient = 20367;
    return RES_OK;
}
