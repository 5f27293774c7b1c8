// The steps the variant-2 video decoder's files share: picture, blanking,
// standards, connections and the supervision, each on the decoder's context.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/variant2/VideoDecoder2Context.h"

struct ControlRange;

// The context of a table (null for a missing table or state).
VideoDecoder2Context* VideoDecoder2_Context(VideoDecoderOps* table);

// The picture lock around a short access (a missing lock is skipped: the
// decoder is then not open and nothing runs beside the caller).
void Video2_Lock(VideoDecoder2Context* c);
void Video2_Unlock(VideoDecoder2Context* c);

// Picture controls (VideoDecoder2Picture.cpp): the setters write the
// registers first and keep the value once they took it.
RESULT Video2_SetBrightness(VideoDecoder2Context* c, ULONG value);
RESULT Video2_SetSaturation(VideoDecoder2Context* c, ULONG value);
RESULT Video2_SetContrast(VideoDecoder2Context* c, ULONG value);
RESULT Video2_SetHue(VideoDecoder2Context* c, ULONG value);
RESULT Video2_SetSharpness(VideoDecoder2Context* c, ULONG value);
RESULT Video2_SetNoiseLevel(VideoDecoder2Context* c, ULONG level);
RESULT Video2_GetControlRange(VideoDecoder2Context* c, ULONG selector, ControlRange* range);
// Blank on/off for requester 32, or 64 on the tuner input (15 otherwise).
RESULT Video2_SetBlank(VideoDecoder2Context* c, ULONG on, ULONG requester);
RESULT Video2_SetMute(VideoDecoder2Context* c, ULONG on);
// The record of an input id made current and its six values applied, with
// the luma delay and the colour-transient setting.
RESULT Video2_ApplyPicture(VideoDecoder2Context* c, ULONG input);
// The records from the registry (Open) and back into it (Close).
RESULT Video2_LoadPictures(VideoDecoder2Context* c);
RESULT Video2_StorePictures(VideoDecoder2Context* c);
// The record an input id keeps its values in.
Picture2Record* Video2_PictureOf(VideoDecoder2Context* c, ULONG input);

// Standards and output timing (VideoDecoder2Signal.cpp).
// The standard found now, as the streaming side asks for it: the first one
// found is latched.
RESULT Video2_GetStandard(VideoDecoder2Context* c, ULONG* standard);
// The standard found now, latching nothing: the decoder's own reads (the
// hue rule, the output timing, the locked states) leave the latch to the
// supervision, which announces a standard the latch does not hold yet.
RESULT Video2_DetectStandard(VideoDecoder2Context* c, ULONG* standard);
// The latched standard: the supervision (under its lock) and the standard
// queries of the streaming side (without it) share it, so it is read and
// written through interlocked operations only.
ULONG Video2_LatchedStandard(VideoDecoder2Context* c);
// Latches the standard; returns the one latched before.
ULONG Video2_ExchangeLatchedStandard(VideoDecoder2Context* c, ULONG standard);
// The timing set of a standard; false for a standard without one.
bool Video2_TimingChoice(ULONG standard, ULONG* choice);
// Applies the stored timing set while the sync-type flag is 1, then stores
// the choice of the standard detected now (latched as the streaming side's
// query latches it when `latch` is set).
RESULT Video2_RefreshOutputTiming(VideoDecoder2Context* c, bool latch);

// Connections (VideoDecoder2Connection.cpp).
// The front end's current connections are the supervision's: it reads and
// selects them under its lock (a spin lock) on the interrupt dispatcher's
// thread. Every other caller selects, powers down or reads them through the
// routines below, which take that lock around the front-end step only, never
// around a calibration or a settle wait. Lock order: the bridge's clock
// manager lock, then the supervision lock, then the picture lock; nothing
// under the supervision lock calls back into the clock manager.
//
// Selects a connection at the front end under the supervision lock; a
// component or RGB connection is calibrated first (blanked around it, before
// the lock) when the front end is not yet and the caller runs below
// DISPATCH_LEVEL. Failures are not reported. Not for a holder of the lock.
RESULT Video2_SelectConnection(VideoDecoder2Context* c, ULONG connection);
// The same for a caller that holds the supervision lock: no calibration.
RESULT Video2_SelectConnectionHeld(VideoDecoder2Context* c, ULONG connection);
// Powers down the ADCs of the current connection of a front-end group, less
// those in keep; a front end without it, an unknown connection or an empty
// mask do nothing and give 0. Takes the supervision lock.
RESULT Video2_PowerDownCurrent(VideoDecoder2Context* c, ULONG group, UCHAR keep);
// Powers down the ADCs of a mask (0 does nothing). Takes the supervision lock.
RESULT Video2_PowerDownAdcs(VideoDecoder2Context* c, UCHAR mask);
// The current video input, read under the picture lock; set under the
// supervision lock and the picture lock (the supervision reads it under the
// one, the decoder's queries under the other).
ULONG Video2_CurrentVideoInput(VideoDecoder2Context* c);
void Video2_SetCurrentVideoInput(VideoDecoder2Context* c, ULONG input);
// Selects a connection (or, with auto-scan on the composite path, lets the
// scan choose within its channel) and sets the core up for its input row.
// The caller holds the supervision lock.
RESULT Video2_ApplyConnection(VideoDecoder2Context* c, ULONG connection);
// Changes the video input: blank, select, settle 80 ms, apply when locked,
// event 67 for the supervision.
RESULT Video2_ChangeVideoInput(VideoDecoder2Context* c, ULONG input);
// True when the connection's ADCs are claimed by the auxiliary routes.
bool Video2_ClaimedByAuxiliary(const VideoDecoder2Context* c, ULONG connection);

// The supervision (VideoDecoder2Supervision.cpp).
RESULT Video2_ArmSupervision(VideoDecoder2Context* c);
RESULT Video2_ReleaseSupervision(VideoDecoder2Context* c);
// The scan's choice within the channel of the current group-0 connection
// from the two measured levels: 0 when nothing is to be selected.
ULONG Video2_ScanChoice(VideoDecoder2Context* c);
// The state machine's entry for one event (the interrupt unit's callback).
void Video2_SupervisionEvent(ULONG eventId, PVOID params, ULONG value, PVOID handle);
