// The variant-1 audio decoder: TV sound of the external decoder chip behind
// its variant-1 chip object. Standards detected among a mask or forced, the
// TV audio mode, volume, mute, bass and treble, the demodulator levels from
// the registry, the routing of the tuner sound, the line inputs and further
// digital sources to the chip's audio outputs, the output sample clock and a
// delay. Register work goes through the audio core (AudioCore1) of the
// decoder's instance.
//
// The decoder has no lock of its own: the chip's serialised bus handle keeps
// each register access whole. Its settings survive Close and the power
// states and are written back on a return to state 0 from state 3.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentCallbackGuard.h"
#include "driver/components/decoders/variant1/AudioCore1.h"

struct AudioDecoderOps;
struct DecoderOpenParams;
struct ComponentSettings;
struct HalBusFunctionTable;

// The 28-byte settings block of the board configuration.
struct AudioDecoder1Settings {
    UCHAR selectInput6;      // 0 or 1: channel and pair half of input 6
    UCHAR selectInput7;
    UCHAR selectInput8;
    UCHAR adcOutputs;        // outputs of inputs 1..4 and 10
    UCHAR unused4;
    UCHAR channelOneOutputs; // outputs of a path through audio channel 1
    UCHAR channelTwoOutputs; // ... through audio channel 2
    UCHAR tunerChannel;      // channel (1 or 2) of the tuner sound
    UCHAR channelForSelect0; // channel of inputs 6..8 with select byte 0
    UCHAR channelForSelect1; // ... with select byte 1
    UCHAR adcModes[4];       // ADC mode 0..3 of inputs 1..4
    UCHAR unused14;
    UCHAR routeSource1;      // input source pair values of the route kinds
    UCHAR routeSource2;
    UCHAR routeSource6;
    UCHAR routeSource3;
    UCHAR routeSource4;      // kinds 4 and 5
    ULONG configId;          // 32110 selects the second default set
    UCHAR unused24[4];
};

static_assert(sizeof(AudioDecoder1Settings) == 28, "the board's 28-byte block");
static_assert(offsetof(AudioDecoder1Settings, adcModes) == 10, "ADC modes at 10");
static_assert(offsetof(AudioDecoder1Settings, routeSource1) == 15, "route sources from 15");
static_assert(offsetof(AudioDecoder1Settings, configId) == 20, "configuration id at 20");

constexpr ULONG AUDIO_DECODER1_ROUTE_KINDS = 6; // kinds 1..6

struct AudioDecoder1State {
    DecoderOpenParams* Params;
    AudioDecoder1Settings Settings;
    ULONG Open;
    UCHAR Instance;
    LONG VolumeLeft, VolumeRight; // -83..24
    ULONG Mute;
    LONG Bass, Treble;            // -16..15
    ULONG RouteMode, RouteSubMode;
    ULONG LevelIndex;             // 0..5
    ULONG PowerState;
    ULONG StandardMode;           // 0 automatic with the mask, 1 forced
    ULONG StandardMask;
    ULONG ForcedStandard;
    ULONG TvAudioMode;            // the caller's flag value, initially stereo
    ULONG Input;
    ULONG RouteKinds[AUDIO_DECODER1_ROUTE_KINDS];
    HalBusFunctionTable* Bus;
    AudioDefaultSet Defaults;
    DecoderOpenParams* OpenParams; // set at Open, cleared at Close
    PVOID Subscription;
    ULONG DelayMode;              // 0..2
    ULONG Levels[AUDIO_LEVEL_KINDS]; // from the registry
    ComponentCallbackGuard Callbacks;
    AudioDecoderOps* Table;
};

// Fills a zeroed table from the settings payload: RES_NULL_ARG for a null table or
// payload; RES_NOT_SUPPORTED when all 15 instances are taken; the allocator's code; else 0.
// A block shorter than 28 bytes leaves the missing bytes 0.
RESULT AudioDecoder1_Create(AudioDecoderOps* table, const ComponentSettings* settings);

// The subscriber of the interrupt unit's event 2 (context: the path's
// DecoderOpenParams): a restart of the audio processing.
void AudioDecoder1_OnEvent(ULONG eventId, PVOID params, ULONG value, PVOID handle);
