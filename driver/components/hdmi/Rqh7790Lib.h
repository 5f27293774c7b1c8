// The RQH7790 device library: the instance state of the four-port receiver,
// the configuration of its output, the handling of its chip events and the
// reports to the glue through four callbacks. Only instance 0 exists.
//
// Every entry takes the instance number, refuses any but 0 (0x8823C006) and
// holds the instance semaphore (Rqh7790Os) while it touches the chip,
// releasing it on every path. Event handling runs with the semaphore held
// and releases it around every callback, so that the glue's callbacks may
// call the library again. Register-layer codes (0x8823Axxx) pass through.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/Rqh7790Reg.h"

// Error codes.
enum : ULONG {
    RQH7790_LIB_BAD_OPEN_INSTANCE = 0x8823C005,
    RQH7790_LIB_BAD_INSTANCE = 0x8823C006,
    RQH7790_LIB_SEMAPHORE = 0x8823C007,
    RQH7790_LIB_BAD_PARAMETER = 0x8823C009,
    RQH7790_LIB_NO_SEMAPHORE = 0x8823C00C,
    RQH7790_LIB_ALREADY_OPEN = 0x8823C00E,
    RQH7790_LIB_NOT_OPEN = 0x8823C00F,
    RQH7790_LIB_NULL_POINTER = 0x8823C010,
    RQH7790_LIB_WRONG_STATE = 0x8823C066,
    RQH7790_LIB_EDID_EXTERNAL = 0x8823C068,
    RQH7790_LIB_NO_OUTPUT_TIMING = 0x8823C805,
};

// Instance states.
enum : ULONG {
    RQH7790_STATE_CLOSED = 0,
    RQH7790_STATE_OPENED = 1,
    RQH7790_STATE_INPUT_INACTIVE = 2,
    RQH7790_STATE_INPUT_ACTIVE = 3,
    RQH7790_STATE_FORMAT_SET = 4,
};

// Library ids: the codes of the event callback, the kinds of the InfoFrame
// callback and the ids of the port callback share one numbering, and each
// can be masked (RQH7790_EVENT_MASKS).
enum : ULONG {
    RQH7790_ID_CABLE_IN = 0,
    RQH7790_ID_CABLE_OUT = 1,
    RQH7790_ID_INFOFRAME_B = 2,
    RQH7790_ID_INFOFRAME_C = 3,
    RQH7790_ID_INFOFRAME_A = 4,
    RQH7790_ID_AVI = 5,
    RQH7790_ID_PACKET_1 = 6,
    RQH7790_ID_AUDIO_INFOFRAME = 7,
    RQH7790_ID_PACKET_3 = 8,
    RQH7790_ID_INPUT_ACTIVE = 9,
    RQH7790_ID_STATUS_28_SET = 10,
    RQH7790_ID_STATUS_28_CLEAR = 11,
    RQH7790_ID_STATUS_29_SET = 12,
    RQH7790_ID_STATUS_29_CLEAR = 13,
    RQH7790_ID_TRACKING = 14,
    RQH7790_ID_GAMUT = 15,
    RQH7790_ID_COLOUR_DEPTH_FIRST = 16, // 16-19
    RQH7790_ID_PACKET_STATUS_FIRST = 20, // 20-23
    RQH7790_ID_SIGNAL = 24,
    RQH7790_ID_INPUT_LOST = 25,
    RQH7790_ID_AV_MUTE_SET = 26,
    RQH7790_ID_AV_MUTE_CLEAR = 27,
    RQH7790_ID_AUDIO_LAYOUT = 28,
    RQH7790_ID_ROW5 = 29,
    RQH7790_ID_HDMI_MODE_LOST = 30,
    RQH7790_ID_HDMI_MODE = 31,
    RQH7790_ID_COUNT = 32,
};

// InfoFrame record lengths handed to the InfoFrame callback.
constexpr ULONG RQH7790_AVI_RECORD_SIZE = 22;
constexpr ULONG RQH7790_AVI_RECORD_COLOUR_SPACE = 4; // byte 4 of the record

typedef void (*Rqh7790CodeCallback)(ULONG code);
typedef void (*Rqh7790PortCallback)(ULONG kind, ULONG id);
typedef void (*Rqh7790InfoFrameCallback)(ULONG kind, const UCHAR* data, ULONG length);
typedef void (*Rqh7790LibEventCallback)(ULONG code);

struct Rqh7790FormatRow {
    ULONG Format;
    USHORT Width;
    USHORT Height;
    ULONG Interlaced;
    ULONG FieldRate;
};

// Detection: every bound in 27 MHz clock periods.
struct Rqh7790TimingRow {
    ULONG Format;
    ULONG FieldMin, FieldMax;
    USHORT LineMin, LineMax;
    USHORT SyncMin, SyncMax;
};

// Values 0-3 to register-layer slot 22, 4-14 to slot 24, 15 unused.
struct Rqh7790OutputTiming {
    ULONG Format;
    USHORT Values[16];
};

struct Rqh7790Config {
    UCHAR Byte0, Byte1, Byte2;
    UCHAR Address; // the chip's I2C address
    Rqh7790I2cCallback Read;
    Rqh7790I2cCallback Write;
    ULONG OutputTimingRows;
    const Rqh7790FormatRow* Formats;
    ULONG TimingRows;
    const Rqh7790TimingRow* Timings;
    const SHORT (*Matrices)[RQH7790_COLOUR_MATRIX_VALUES];
    ULONG MatrixCount;
    const Rqh7790RegisterOps* Registers;
    const Rqh7790OutputTiming* OutputTimings;
    ULONG* Capabilities; // 11 words; word 0 gets the chip version at Open
    USHORT Reserved;
    UCHAR SyncDelayA, SyncDelayB; // register-layer slot 28
    ULONG ClockFlag, ClockValue;  // register-layer slot 13
};

constexpr ULONG RQH7790_FORMAT_ROWS = 12;
constexpr ULONG RQH7790_TIMING_ROWS = 12;
constexpr ULONG RQH7790_COLOUR_MATRIX_ROWS = 2;
extern const Rqh7790Config RQH7790_CONFIG;
extern const Rqh7790FormatRow RQH7790_FORMAT_LIST[RQH7790_FORMAT_ROWS];
extern const Rqh7790TimingRow RQH7790_TIMING_TABLE[RQH7790_TIMING_ROWS];
extern const Rqh7790OutputTiming RQH7790_OUTPUT_TIMINGS[RQH7790_FORMAT_ROWS];
extern const SHORT RQH7790_COLOUR_MATRICES[RQH7790_COLOUR_MATRIX_ROWS][RQH7790_COLOUR_MATRIX_VALUES];

struct Rqh7790EventMask {
    ULONG Id;
    ULONG Masked;
};

// The instance record.
struct Rqh7790Instance {
    ULONG Open;
    ULONG InputConfig;  // config word 0
    ULONG InternalEdid; // config word 3 was 1
    ULONG Config1;
    ULONG Config2;
    ULONG Reserved1;
    ULONG State;        // through Rqh7790Lib_GetState / the library's own setter
    ULONG Reserved2;    // read by the receiver's reserved query
    Rqh7790CodeCallback CodeCallback;
    Rqh7790PortCallback PortCallback;
    Rqh7790InfoFrameCallback InfoFrameCallback;
    Rqh7790LibEventCallback EventCallback;
};

// The rest of the instance's state.
struct Rqh7790LibState {
    ULONG HasSemaphore;
    ULONG Semaphore;
    ULONG StoredFormat;  // HdmiVideoFormat, HDMI_FORMAT_NONE at start-up
    UCHAR Countdown;     // polls left until the 0x11F7 pulse; 255 idle
    Rqh7790EventMask Masks[RQH7790_ID_COUNT];
    ULONG LastStatus;    // 0x1120 in bits 31-24
    USHORT Pending;      // status reports still owed
    ULONG ControlField;  // 128 while the chip is being configured
    UCHAR AppliedLayout;
    UCHAR Polls;
    UCHAR PendingSightings;
    ULONG Tracking;
};

// Pending status reports.
enum : USHORT {
    RQH7790_PENDING_AV_MUTE_CLEAR = 1,
    RQH7790_PENDING_AV_MUTE_SET = 2,
    RQH7790_PENDING_28_CLEAR = 4,
    RQH7790_PENDING_28_SET = 8,
    RQH7790_PENDING_29_CLEAR = 16,
    RQH7790_PENDING_29_SET = 32,
    RQH7790_PENDING_LOST = 64,
    RQH7790_PENDING_SIGNAL = 128,
    RQH7790_PENDING_HDMI_MODE = 256,
    RQH7790_PENDING_HDMI_MODE_LOST = 512,
    RQH7790_PENDING_ALL = 0x3FF,
};

constexpr UCHAR RQH7790_COUNTDOWN_IDLE = 255;
constexpr UCHAR RQH7790_COUNTDOWN_AV_MUTE = 100;

// The instance's configuration (copied from RQH7790_CONFIG by the glue's
// Start), its record and its further state; the current instance number.
Rqh7790Config* Rqh7790Lib_Config(ULONG inst);
const Rqh7790Instance* Rqh7790Lib_Instance(ULONG inst);
const Rqh7790LibState* Rqh7790Lib_State(ULONG inst);
ULONG Rqh7790Lib_CurrentInstance();
// The instance state (RQH7790_STATE_*), read without the semaphore: the
// library writes it with release semantics (0 for a bad instance).
ULONG Rqh7790Lib_GetState(ULONG inst);
// Back to the values at load (driver unload, tests): every record empty,
// masks as at load, semaphores freed, the register layer closed.
void Rqh7790Lib_Reset();

// The instance semaphore for the receiver's own users (format query,
// interrupt client): C006 for a bad instance, C007 without a semaphore.
RESULT Rqh7790Lib_AcquireInstance(ULONG inst);
void Rqh7790Lib_ReleaseInstance(ULONG inst);

RESULT Rqh7790Lib_Open(ULONG inst);
RESULT Rqh7790Lib_Close(ULONG inst);
RESULT Rqh7790Lib_RegisterCallbacks(ULONG inst, Rqh7790CodeCallback code, Rqh7790PortCallback port,
                                    Rqh7790InfoFrameCallback infoFrame,
                                    Rqh7790LibEventCallback event);
RESULT Rqh7790Lib_SetConfig(ULONG inst, const ULONG* config);
RESULT Rqh7790Lib_EnableInterrupt(ULONG inst, ULONG id);
RESULT Rqh7790Lib_ReportInitialState(ULONG inst, ULONG id); // semaphore held
RESULT Rqh7790Lib_Poll(ULONG inst);
RESULT Rqh7790Lib_LoadEdid(ULONG inst, const UCHAR* image, const USHORT* addresses, UCHAR offset);
RESULT Rqh7790Lib_SetHotPlugMask(ULONG inst, UCHAR mask);
RESULT Rqh7790Lib_SetOutputMode(ULONG inst);
RESULT Rqh7790Lib_SetVideoFormat(ULONG inst, ULONG format);
RESULT Rqh7790Lib_SetColourMatrix(ULONG inst, ULONG mode);
RESULT Rqh7790Lib_SetOutputFormat(ULONG inst);
RESULT Rqh7790Lib_SetAudioOutput(ULONG inst);
RESULT Rqh7790Lib_SetAudioPath(ULONG inst);
RESULT Rqh7790Lib_ApplyAudioLayout(ULONG inst, UCHAR layout); // semaphore held
// Three measurements against the timing table; the caller holds the semaphore.
RESULT Rqh7790Lib_DetectFormat(ULONG inst, ULONG* format);
// Waits 300 ms, then detects in state 3 or 4 and keeps the result.
RESULT Rqh7790Lib_DetectFormatDelayed(ULONG inst, ULONG* format);
RESULT Rqh7790Lib_GetAudioFormat(ULONG inst, ULONG* flag, ULONG* rate);
// The register layer's event callback (instance 0).
RESULT Rqh7790Lib_EventEntry(ULONG event, UCHAR argument);
RESULT Rqh7790Lib_HandleEvents(ULONG inst, ULONG event, UCHAR argument); // semaphore held

// Colour matrix modes of SetColourMatrix.
enum : ULONG {
    RQH7790_MATRIX_MODE_OFF = 0,
    RQH7790_MATRIX_MODE_RGB_TO_YCBCR = 2,
    RQH7790_MATRIX_MODE_YCBCR_TO_RGB = 3,
};

constexpr ULONG RQH7790_DETECT_DELAY_MS = 300;
constexpr ULONG RQH7790_DETECT_ROUNDS = 3;
