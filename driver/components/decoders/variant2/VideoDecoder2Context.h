// The variant-2 video decoder's private state (the last entry of its
// VideoDecoderOps) as far as its settings, its input table and its input
// route table reach it; the decoder's own steps extend it.
//
// The routes reach the decoder through two operations kept here: selecting
// a connection at the front end and changing the video input (the core's
// input set-up, the picture record and the supervision behind it).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct AnalogFrontEnd;
struct DecoderOpenParams;
struct InputRouteOps;
struct VideoDecoderOps;

constexpr ULONG VIDEO2_SETTINGS_WORDS = 18;
constexpr ULONG VIDEO2_SETTINGS_BYTES = VIDEO2_SETTINGS_WORDS * sizeof(ULONG); // 72
constexpr ULONG VIDEO2_INPUT_ROWS = 13;
constexpr ULONG VIDEO2_ROUTES = 15;
constexpr ULONG VIDEO2_INPUT_NONE = 13;       // current video input before any is selected
constexpr ULONG VIDEO2_AUDIO_ROUTE_NONE = 11; // current audio route before any is selected

// Settings words with a fixed role (words 2..12 are the inputs' connections).
enum : ULONG {
    VIDEO2_WORD_WIRED = 0,          // connections present at the front end
    VIDEO2_WORD_INITIAL = 1,        // connection selected at start; what the board offers
    VIDEO2_WORD_TUNER = 12,         // connection of the tuner input
    VIDEO2_WORD_AUDIO_ROUTE0 = 13,  // connection of audio route value 0
    VIDEO2_WORD_AUDIO_ROUTE5 = 14,  // connection of audio route value 5
    VIDEO2_WORD_AUXILIARY8 = 15,    // connection of auxiliary route 8
    VIDEO2_WORD_AUXILIARY9 = 16,    // connection of auxiliary route 9
    VIDEO2_WORD_FLAGS = 17,         // bit 0: auto-scan (from a full block only)
};

// Classes of route users (bits of the route mask).
enum : ULONG {
    ROUTE_CLASS_AUDIO = 1,            // the audio route, kept as the current one
    ROUTE_CLASS_VIDEO_PASSING = 2,    // a video input, not kept
    ROUTE_CLASS_VIDEO = 4,            // the video input, kept as the current one
    ROUTE_CLASS_AUDIO_PASSING = 16,   // an audio route, not kept
    ROUTE_CLASS_AUXILIARY = 32,       // the front end's auxiliary routes 8 and 9
};

// Route numbers that go with the classes.
enum : ULONG {
    ROUTE_VIDEO = 0,           // class 4 (and class 16's audio route)
    ROUTE_VIDEO_PASSING = 4,   // class 2
    ROUTE_AUDIO = 6,           // class 1
    ROUTE_AUXILIARY8 = 8,      // class 32
    ROUTE_AUXILIARY9 = 9,      // class 32
};

// Who holds the block and which ADCs each side has claimed.
struct InputRouteBook {
    ULONG RouteMask;                // classes held
    ULONG Acquired[VIDEO2_ROUTES];  // by route number: 1 while held
    ULONG Present[VIDEO2_ROUTES];   // by route number: the settings provide it
    ULONG PresentClasses;           // classes 4, 1 and 32 the settings provide
    UCHAR AuxiliaryClaims;          // ADCs claimed by class 32
    UCHAR OtherClaims;              // ADCs claimed by the video and audio classes
};

struct VideoDecoder2Context {
    AnalogFrontEnd* FrontEnd;
    VideoDecoderOps* Table;
    ULONG Settings[VIDEO2_SETTINGS_WORDS];
    DecoderOpenParams* Params;  // entry 2 is the audio decoder the routes switch
    UCHAR AutoScan;
    ULONG CurrentVideoInput;    // input id 0..12, 13 none
    ULONG CurrentAudioRoute;    // audio route value, 11 none
    ULONG PowerSaveMode;        // registry "PowerSaveMode"
    ULONG InputConnection[VIDEO2_INPUT_ROWS]; // connection column of the input table
    InputRouteBook Routes;
    InputRouteOps* RouteTable;
    RESULT (*SelectConnection)(VideoDecoder2Context* context, ULONG connection);
    RESULT (*ChangeVideoInput)(VideoDecoder2Context* context, ULONG input);
};
