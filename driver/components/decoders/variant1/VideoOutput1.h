// The output unit of the variant-1 chip: two digital video output ports
// (source, mode, enable), the output formatter programmed from nine format
// slots, the VBI port select and the output strobe.
//
// One unit per video decoder instance, in a driver-wide table of 15 indexed
// by the instance; the video decoder opens it at its Open and closes it at
// its Close. The unit ignores register failures inside the formatter
// programming, the pin and port resets and the power transitions; the
// source, mode, enable and disable operations return the failing write's
// code.
//
// Results: 0; 6 index above 14; 7 unit already open; 9 bad argument;
// 17 unit not open; 19 port or source code not supported.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;
struct RegisterFieldDescriptor;

constexpr ULONG VIDEO_OUTPUT1_SLOTS = 9;
constexpr ULONG VIDEO_OUTPUT1_PORTS = 2;

// The settings the video decoder opens the unit with.
struct VideoOutput1Settings {
    ULONG Revision;     // chip revision number
    ULONG Source[VIDEO_OUTPUT1_PORTS];
    ULONG Mode[VIDEO_OUTPUT1_PORTS];
    ULONG Level;        // for 0x4d6
    ULONG ControlMode;  // 0 or 1: output pins in mode 0 or 2
    ULONG EnableMask;   // bit 0 port 1 programmed, bit 1 port 2
};

struct VideoOutput1OpenParams {
    const VideoOutput1Settings* Settings;
    const ULONG* FormatCodes; // nine, or null for the built-in ones
};

struct VideoOutput1Unit {
    ULONG Open;
    ULONG PowerState;
    ULONG Source[VIDEO_OUTPUT1_PORTS];
    ULONG Mode[VIDEO_OUTPUT1_PORTS];
    ULONG Level;
    ULONG ControlMode;
    ULONG EnableMask;
    HalBusFunctionTable* Bus;
    ULONG FormatCodes[VIDEO_OUTPUT1_SLOTS];
    const RegisterFieldDescriptor* VbiSelect; // the pair of the chip's revision
};

// The unit of an instance; null above 14.
VideoOutput1Unit* VideoOutput1_Unit(ULONG index);
void VideoOutput1_ResetUnits();

// Opens the instance's unit: 6 index above 14; 9 null bus or settings, or a
// control mode other than 0 or 1; 7 when open. *index = the instance.
RESULT VideoOutput1_Open(ULONG* index, ULONG instance, HalBusFunctionTable* bus,
                         const VideoOutput1OpenParams* params);
// Disables both ports and marks the unit closed once they are.
RESULT VideoOutput1_Close(ULONG unit);
RESULT VideoOutput1_SelectFormatSlot(ULONG unit, ULONG slot);
RESULT VideoOutput1_SetPortSource(ULONG unit, ULONG port, ULONG source);
RESULT VideoOutput1_SetPortMode(ULONG unit, ULONG port, ULONG mode);
RESULT VideoOutput1_SetEnableMask(ULONG unit, ULONG mask);
RESULT VideoOutput1_EnablePort(ULONG unit, ULONG port);
RESULT VideoOutput1_DisablePort(ULONG unit, ULONG port);
// 0 on, 1 formatter only, 2 and 3 off; always 0 once the unit is open.
RESULT VideoOutput1_SetPower(ULONG unit, ULONG state);
// Routes VBI to port 1 or 2 (the open flag is not needed).
RESULT VideoOutput1_SelectVbiPort(ULONG instance, ULONG port);
// Writes the output strobe (the video decoder's poll timer).
RESULT VideoOutput1_Strobe(ULONG unit);
// The formatter's test setting; write errors are ignored.
RESULT VideoOutput1_SetFormatterTest(HalBusFunctionTable* bus);
