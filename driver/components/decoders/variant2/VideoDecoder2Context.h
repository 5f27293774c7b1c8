// The variant-2 video decoder's private state (the last entry of its
// VideoDecoderOps): its settings and input table, the picture records, the
// supervision's state and the input route table's book.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentCallbackGuard.h"

struct AnalogFrontEnd;
struct ComponentLock;
struct ComponentTimer;
struct DecoderOpenParams;
struct HalBusFunctionTable;
struct VideoCore2;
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

// A picture record: the six current values, then their defaults.
struct Picture2Record {
    ULONG Sharpness, Hue, Brightness, Contrast, Saturation, NoiseLevel;
    ULONG DefaultSharpness, DefaultHue, DefaultBrightness, DefaultContrast, DefaultSaturation,
        DefaultNoiseLevel;
};

// Records of input ids 0..8, 11 and 12, then the fallback record.
constexpr ULONG VIDEO2_PICTURE_RECORDS = 12;
constexpr ULONG VIDEO2_FALLBACK_PICTURE = 11;

// The supervision's event subscriptions, in the order they are released.
enum : ULONG {
    VIDEO2_SUBSCRIPTION_COMPOSITE,  // 523
    VIDEO2_SUBSCRIPTION_COMPONENT,  // 517
    VIDEO2_SUBSCRIPTION_SEARCH,     // 74
    VIDEO2_SUBSCRIPTION_INPUT,      // 67
    VIDEO2_SUBSCRIPTION_SCAN,       // 75
    VIDEO2_SUBSCRIPTION_SYNC_TYPE,  // 513
    VIDEO2_SUBSCRIPTIONS,
};

struct VideoDecoder2Context {
    VideoCore2* Core;
    AnalogFrontEnd* FrontEnd;
    VideoDecoderOps* Table;     // back-pointer to the own table; cleared by Close
    ULONG Settings[VIDEO2_SETTINGS_WORDS];
    HalBusFunctionTable* Bus;   // the chip's bus handle, from Open
    DecoderOpenParams* Params;  // entry 1 the interrupt unit, entry 2 the audio decoder the routes switch
    ULONG PowerState;           // 0..3; 3 at creation, 0 at Open
    UCHAR PoweredDown;          // a device power-down saved the front end and released the supervision
    UCHAR Open;
    UCHAR AutoScan;             // bit 0 of word 17 of a full block: the connection scan
    UCHAR OutputEnabled;
    ComponentLock* PictureLock; // current input, picture records, output select and timing choice
    ULONG CurrentVideoInput;    // input id 0..12, 13 none
    ULONG CurrentAudioRoute;    // audio route value, 11 none

    // The supervision.
    ULONG SupervisionState;
    ComponentTimer* ScanTimer;   // 30 ms, only with auto-scan
    ComponentTimer* SearchTimer; // 640 ms
    ComponentTimer* ResetTimer;  // 10 ms
    ULONG LatchedStandard;       // the last standard reported; a change is event 76
    ULONG Levels[2];             // signal levels of a channel's first and second connection
    UCHAR BlankCount;
    ULONG OutputSelect;          // of the current input, restored after blanking and muting
    PVOID Subscriptions[VIDEO2_SUBSCRIPTIONS];
    ULONG OutputTiming;          // timing set 0..3 chosen from the standard
    ComponentLock* SupervisionLock;
    UCHAR RunAgain;
    UCHAR AnnounceStandard;      // event 76 is due once the supervision lock is released
    UCHAR RestartPending;
    UCHAR SignalPresent;
    UCHAR PreviousSignalPresent;
    UCHAR SkipNextRotation;
    UCHAR volatile SupervisionBusy; // the event callback runs
    UCHAR volatile TimingBusy;      // the sync-type callback runs
    ComponentCallbackGuard Guard;   // callbacks in flight, drained before a release returns
    UCHAR EventsArmed;              // the stream requesters' arming

    ULONG InputConnection[VIDEO2_INPUT_ROWS]; // connection column of the input table
    InputRouteBook Routes;
    InputRouteOps* RouteTable;

    Picture2Record* CurrentPicture;
    Picture2Record Pictures[VIDEO2_PICTURE_RECORDS];
    ULONG PowerSaveMode;     // registry "PowerSaveMode"
    ULONG UseRegistry;       // registry "UseDecoderRegistry"
    ULONG ColourTransient;   // registry "DefaultDctiCtrl"
    ULONG LumaDelay;         // registry "DefaultLumaDel"; 0..7 applied
};
