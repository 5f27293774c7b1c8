// The video scaler of the variant-1 chip: input window, output size,
// horizontal and vertical scaling, pixel clock (27 or 54 MHz), pan, the VBI
// window and line table, and the filter tables.
//
// One record per open video decoder, in a driver-wide table of 15 found by
// the decoder's instance number; the record keeps what was programmed so a
// return to power re-applies it (VideoScaler1_Reinit). No lock of its own:
// the video decoder makes every call after its Open under its StateLock,
// the chip's bus handle serialises each transfer.
//
// Results: 0; 0x881b1005 no record for the instance (or instance above 14);
// 0x881b1009 bad argument; 0x881b100a no free record; 0x881b1013 unknown
// configuration id; 0x881b1018 a transfer failed.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

enum : ULONG {
    VIDEO_SCALER1_NOT_FOUND = 0x881b1005,
    VIDEO_SCALER1_BAD_ARGUMENT = 0x881b1009,
    VIDEO_SCALER1_NO_RECORD = 0x881b100a,
    VIDEO_SCALER1_UNKNOWN_CONFIG = 0x881b1013,
    VIDEO_SCALER1_BUS_FAILED = 0x881b1018,
    VIDEO_SCALER1_ERROR_BASE = 0x881b1000,
};

constexpr ULONG VIDEO_SCALER1_CLOCK_27MHZ = 27000000;
constexpr ULONG VIDEO_SCALER1_CLOCK_54MHZ = 54000000;

// Kinds of the VBI line table: 23 fill bytes, 18, or 24.
enum : ULONG {
    VIDEO_SCALER1_VBI_LINES_FULL = 0,
    VIDEO_SCALER1_VBI_LINES_12 = 1,
};
constexpr UCHAR VIDEO_SCALER1_VBI_FILL = 0x11;
constexpr ULONG VIDEO_SCALER1_VBI_TABLE_SIZE = 24;

// A window on the decoded picture (the first four words of a
// VideoOutputFormat).
struct VideoScaler1Window {
    ULONG x0, y0, x1, y1;
};

// The fixed-clock parameter (0: the clock is chosen by window and size) and
// the line period in nanoseconds (64000 or 63556).
struct VideoScaler1Timing {
    ULONG FixedClock;
    ULONG LinePeriodNs;
};

struct VideoScaler1Record {
    ULONG Instance;
    ULONG InUse;
    VideoScaler1Window Window; // initially 2, 23, 720, 360
    ULONG OutputHeight;        // initially 360
    ULONG OutputWidth;         // initially 360
    VideoScaler1Window VbiWindow;
    ULONG VbiWidth;
    ULONG VbiOn;
    ULONG FixedClock;
    ULONG PixelClock;          // Hz
    ULONG LinePeriodNs;
    UCHAR Control;             // the last value of 0x0180, initially 0x50
    UCHAR PanMode;             // the last value of 0x018a
    ULONG PanOffset;
    ULONG PanFactor;
    ULONG Decimation;          // initially 1
    ULONG Reinitialising;
    ULONG ConfigId;
    HalBusFunctionTable* Bus;
};

// Takes a record for the instance (the one it holds already, made afresh),
// initialises it and the scaler's registers and filter tables.
RESULT VideoScaler1_Create(ULONG instance, HalBusFunctionTable* bus, const ULONG* configId);
// Marks the instance's record free.
RESULT VideoScaler1_Release(ULONG instance);
// The instance's record in use; null when there is none.
VideoScaler1Record* VideoScaler1_Find(ULONG instance);
// Frees every record (the driver's unload path).
void VideoScaler1_ResetRecords();

RESULT VideoScaler1_SetTiming(ULONG instance, const VideoScaler1Timing* timing);
RESULT VideoScaler1_SetInputWindow(ULONG instance, const VideoScaler1Window* window);
RESULT VideoScaler1_SetOutputSize(ULONG instance, ULONG height, ULONG width);
RESULT VideoScaler1_SetPan(ULONG instance, ULONG on, ULONG offset, ULONG factor);
RESULT VideoScaler1_SetVbiWindow(ULONG instance, ULONG on, const VideoScaler1Window* window,
                                 ULONG width);
// Programs the pixel clock, 27 or 54 MHz (9 otherwise).
RESULT VideoScaler1_SetPixelClock(VideoScaler1Record* record, ULONG hz);
// The 24-byte VBI line table at 0x0430: the fill byte on the first 23 (kind
// 0), 18 (kind 1) or 24 (other kinds) entries, 0xff on the rest.
RESULT VideoScaler1_SetVbiLines(HalBusFunctionTable* bus, UCHAR fill, ULONG kind);
// Re-applies everything the record keeps (at a return to power).
RESULT VideoScaler1_Reinit(ULONG instance);
// Sets (1) or clears (0) the mute bit of 0x0200: 0x881b1005 without a
// record; a failing read or write gives the bus's code OR 0x881b1000.
RESULT VideoScaler1_SetMute(ULONG instance, ULONG on);
