// The variant-1 video decoder: the video side of the external decoder chip
// behind its variant-1 chip object. Eleven inputs (automatic switching inside
// the S-Video and composite pairs by a poll timer), forced or detected
// standards, picture settings per input kept in the registry, blanking and
// mute, lock and field-rate status, the output ports and the stream port,
// and a lock machine that tries the chip's lock modes while an input of the
// component class finds no lock.
//
// VideoDecoder1_Create takes one of 15 driver-wide VideoDecoder1State
// records; the record's index is the instance number of the core, scaler,
// stream-port and output-unit records the decoder works through. The
// factory then installs this variant's power, input and output slots
// (VideoDecoder1_InstallSlots). Close frees the record (the table can then
// only be destroyed); Destroy frees it too when the decoder was never
// opened, so creating and destroying decoders never uses the records up.
//
// Locks: StateLock guards the input and the current picture record, held
// around single reads and stores, and the records of the scaler, the output
// unit and the stream port with ScalerTiming and OutputEnableMask, held
// around each whole step that programs them (the capture and VBI pins set
// their formats and enable their outputs concurrently, while the poll timer
// switches inputs); MachineLock guards the lock machine. The
// handler takes StateLock briefly before MachineLock and never holds both.
// The chip's bus lock nests inside either.
// Both are ComponentLocks (spin locks): the poll and lock timers run at
// DISPATCH_LEVEL and call into the decoder from there.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentCallbackGuard.h"
#include "driver/components/decoders/variant1/VideoCore1.h"
#include "driver/components/decoders/variant1/VideoScaler1.h"
#include "driver/components/decoders/PictureRecords.h"

struct VideoDecoderOps;
struct DecoderOpenParams;
struct HalBusFunctionTable;
struct ComponentLock;
struct ComponentTimer;

// The 44-byte settings block of the board configuration, little-endian.
struct VideoDecoder1Settings {
    ULONG lockModeInputs78; // lock follow mode of inputs 7 and 8; not 0 or 1: lock machine on
    ULONG lockModeInputs56; // the same for inputs 5 and 6
    ULONG outputLevelHigh;  // upper nibble of the output level (0x4d6)
    ULONG outputLevelLow;   // lower nibble
    UCHAR portConfig[8];    // the stream port's two configuration words
    ULONG ycModeInputs78;   // mux value of inputs 7 and 8: 0 -> 1, 1 -> 2, else unchanged
    ULONG configId;         // 24576 or 32110
    UCHAR formatCodes[9];   // the output unit's nine format slots
    UCHAR unused[3];
};

static_assert(sizeof(VideoDecoder1Settings) == 44, "the board's 44-byte block");
static_assert(offsetof(VideoDecoder1Settings, portConfig) == 16, "port bytes at 16");
static_assert(offsetof(VideoDecoder1Settings, ycModeInputs78) == 24, "Y/C mode at 24");
static_assert(offsetof(VideoDecoder1Settings, configId) == 28, "configuration id at 28");
static_assert(offsetof(VideoDecoder1Settings, formatCodes) == 32, "format codes at 32");

constexpr ULONG VIDEO_DECODER1_INPUTS = 11;       // inputs 0..10
constexpr ULONG VIDEO_DECODER1_REGISTRY_INPUTS = PICTURE_REGISTRY_INPUTS; // inputs 0..4 keep their values
constexpr ULONG VIDEO_DECODER1_FALLBACK_PICTURE = PICTURE_FALLBACK;
constexpr ULONG VIDEO_DECODER1_PICTURES = PICTURE_RECORDS;
constexpr ULONG VIDEO_DECODER1_SUBSCRIPTIONS = 4; // events 64, 66, 67 and 74

// Timer periods.
constexpr ULONG VIDEO_DECODER1_LOCK_TIMER_MS = 640;
constexpr ULONG VIDEO_DECODER1_POLL_TIMER_MS = 500;
// Poll ticks without lock before the pair's other input is tried.
constexpr UCHAR VIDEO_DECODER1_POLL_TICKS = 4;

// Lock machine states.
enum : ULONG {
    VIDEO_LOCK_IDLE = 0,
    VIDEO_LOCK_WAITING = 1,
    VIDEO_LOCK_TRY_MODE_1 = 2,
    VIDEO_LOCK_TRY_MODE_2 = 3,
    VIDEO_LOCK_TRY_MODE_3 = 4,
    VIDEO_LOCK_LOCKED = 5,
    VIDEO_LOCK_TIMING_ADJUSTED = 6,
};

// Bits of the chip's settings mode B: automatic switching within a pair.
enum : UCHAR {
    VIDEO_DECODER1_SWITCH_SVIDEO = 0x1,
    VIDEO_DECODER1_SWITCH_COMPOSITE = 0x2,
};

struct VideoDecoder1State {
    VideoDecoderOps* Owner; // null: the record is free
    VideoDecoder1Settings Settings;
    HalBusFunctionTable* Bus;
    DecoderOpenParams* Params;
    ULONG Instance;
    ULONG CoreReady;
    ULONG OutputOpen;
    ULONG LockMachineOn;
    ULONG Open;
    ULONG Muted;
    ULONG MutePending; // a mute asked for out of power state 0, applied on the way back
    ULONG OutputUnit;
    ComponentLock* StateLock;
    ULONG Input;
    ULONG LockState;
    ULONG LockFollow;
    ComponentTimer* LockTimer;
    ComponentTimer* PollTimer;
    LONG volatile PendingStrobes;
    UCHAR PollTicks;
    ULONG MuxValue;
    PVOID Subscriptions[VIDEO_DECODER1_SUBSCRIPTIONS];
    ComponentLock* MachineLock;
    VideoScaler1Timing ScalerTiming;
    VideoCore1Params CoreParams;
    ULONG OutputEnableMask;
    PictureRecord* Current;
    PictureRecord Pictures[VIDEO_DECODER1_PICTURES];
    ULONG UseRegistry;
    LONG volatile PowerState;
    // Inputs 0..4 whose values changed while the registry could not be
    // written (a switch at DISPATCH_LEVEL); written at the next passive
    // SetInput or at Close.
    LONG volatile UnsavedInputs;
    // Event callbacks of the interrupt unit running on this decoder; Close
    // waits for them after unsubscribing.
    ComponentCallbackGuard Callbacks;
};

// Fills a zeroed table: RES_NULL_ARG for a null table; RES_NOT_FOUND when all 15 records are
// taken; else 0. A block shorter than 44 bytes leaves the missing bytes 0.
RESULT VideoDecoder1_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength);
// The factory's second step: slots 3, 4, 19, 20, 23 and 24.
void VideoDecoder1_InstallSlots(VideoDecoderOps* table);
// The record of an open or created decoder; null for another table.
VideoDecoder1State* VideoDecoder1_State(VideoDecoderOps* table);
// Frees every record (the driver's unload path).
void VideoDecoder1_ResetRecords();

// Opens the output unit of the decoder's instance with the chip's revision,
// the board's output level and format codes: RES_NULL_ARG without chip state, RES_NOT_INITIALIZED when
// the chip is not open, else the unit's result.
RESULT VideoDecoder1_OpenOutput(VideoDecoder1State* state);

// The interrupt unit's subscriber (events 64, 66, 67 and 74; context: the
// path's DecoderOpenParams) and the two timer callbacks.
void VideoDecoder1_OnEvent(ULONG eventId, PVOID params, ULONG value, PVOID handle);
void VideoDecoder1_LockTimer(PVOID interruptUnit, ComponentTimer* timer);
void VideoDecoder1_PollTimer(PVOID table, ComponentTimer* timer);
