// The variant-2 audio decoder: the TV-sound decoder inside the 5631 bridge.
//
// It programs the block's standard detection (automatic over a mask, or one
// forced standard), volume, mute, the TV audio mode, the input and route
// selection, the output clock and rate mode, three event-level selections,
// and a queue of four captured status-word pairs; it restores all of that
// after a power-down. It subscribes to events 256 (standard detected), 523
// (composite-path event: restart detection on the tuner input), 268 and 270
// (pilot status) of the path's variant-2 interrupt unit and, when capture
// is switched on, 277 (two status registers captured).
//
// Every register access is skipped, with result 0 and the value 0
// delivered, while the block is powered down. The capture queue is guarded
// by the capture lock, which exists while capture is on; SetPowerState waits
// (in ComponentOs_Stall steps) for running status callbacks before it
// releases their subscriptions, and stopping the capture waits for a running
// capture callback before the queue and lock go.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ComponentCallbackGuard.h"

struct ComponentSettings;
struct ComponentLock;
struct DecoderOpenParams;
struct HalBusFunctionTable;

constexpr ULONG AUDIO_DECODER2_SETTINGS_SIZE = 16;
constexpr ULONG AUDIO_DECODER2_QUEUE_LENGTH = 4;
constexpr LONG AUDIO_DECODER2_MIN_LEVEL = -83;
constexpr LONG AUDIO_DECODER2_MAX_LEVEL = 24;
// The input at creation (none of 0..9).
constexpr ULONG AUDIO_DECODER2_NO_INPUT = 11;
// The volume channel that sets both sides at once.
constexpr ULONG AUDIO_DECODER2_BOTH_CHANNELS = 0x80000000;

// Status event kinds of EnableEvents: three output paths and the capture.
enum : ULONG {
    AUDIO2_EVENTS_PATH0 = 3,
    AUDIO2_EVENTS_PATH1 = 4,
    AUDIO2_EVENTS_PATH2 = 5,
    AUDIO2_EVENTS_CAPTURE = 7,
};

// Rate modes (slot 29 and the sample count found at Open).
enum : ULONG {
    AUDIO2_RATE_32K = 0,   // 320 samples per 10 ms
    AUDIO2_RATE_44K1 = 1,  // 441 samples per 10 ms
    AUDIO2_RATE_OTHER = 2,
};

// The block as the decoder reaches it.
struct AudioRegisters2 {
    HalBusFunctionTable* Bus;
    const UCHAR* Settings;       // the context's settings copy
    ULONG Revision;              // 0x80FF0 bits 16..31, read at Open
    ULONG Identification;        // 0x80030, read at Open
    ULONG SavedInterruptEnable;  // 0x80FE4 at the last power-down
    UCHAR Open;
    UCHAR Forced;                // the last standard selection: forced flag
    UCHAR StandardCode;          // and code (0: none made)
    volatile UCHAR Powered;      // 0: every access is skipped
};

// A captured pair of status words.
struct AudioCapture2 {
    ULONG First;  // 0x801D8
    ULONG Second; // 0x801DC
};

// The subscriptions of the status events, in this order.
enum : ULONG {
    AUDIO2_SUBSCRIPTION_STANDARD, // 256
    AUDIO2_SUBSCRIPTION_COMPOSITE, // 523
    AUDIO2_SUBSCRIPTION_PILOT_A,  // 268
    AUDIO2_SUBSCRIPTION_PILOT_B,  // 270
    AUDIO2_STATUS_SUBSCRIPTIONS,
};

// Busy flags of the three status callbacks (the capture callback's is its
// guard's count of running callbacks).
enum : ULONG {
    AUDIO2_BUSY_STANDARD,
    AUDIO2_BUSY_COMPOSITE,
    AUDIO2_BUSY_PILOT,
    AUDIO2_BUSY_FLAGS,
};

struct AudioDecoder2Context {
    AudioRegisters2* Registers;
    UCHAR Settings[AUDIO_DECODER2_SETTINGS_SIZE]; // bytes 0..15 of the block; 0 beyond it
    AudioDecoderOps* Table;
    UCHAR Open;
    UCHAR PoweredDown;  // after a device power-down
    ULONG PowerState;
    HalBusFunctionTable* Bus;
    DecoderOpenParams* Params;
    PVOID StatusHandles[AUDIO2_STATUS_SUBSCRIPTIONS];
    PVOID CaptureHandle;
    ComponentLock* CaptureLock;
    AudioCapture2* Queue; // AUDIO_DECODER2_QUEUE_LENGTH records
    UCHAR ReadIndex;
    UCHAR WriteIndex;
    UCHAR Count;          // saturates: anything above 4 is an overflow
    LONG LeftVolume;
    LONG RightVolume;
    ULONG CurrentInput;
    ULONG TvAudioMode;
    ULONG RateMode;
    ULONG ActiveEventKind; // 0 or 3, 4, 5
    UCHAR CaptureOn;
    UCHAR Mute;
    UCHAR MuteHeldByStreaming; // requester 32 holds the mute
    UCHAR EventsArmed;
    volatile LONG Busy[AUDIO2_BUSY_FLAGS];
    // The capture callback runs on the dispatcher thread and may still be
    // on its way in when its unsubscription returns: stopping the capture
    // closes the guard and drains it before the queue and lock go.
    ComponentCallbackGuard CaptureGuard;
};

// Fills a zeroed table from the component's settings payload (the first 16
// bytes of its block; missing bytes are 0): RES_NULL_ARG for a null table or
// settings; the allocator's codes; else 0 with the decoder closed in power
// state 3.
RESULT AudioDecoder2_Create(AudioDecoderOps* table, const ComponentSettings* settings);

AudioDecoder2Context* AudioDecoder2_Context(AudioDecoderOps* table);
