// The analog front end of the variant-2 decoder block: the input pins
// (connections), the multiplexer and three ADCs ahead of the video core.
//
// The variant-2 video decoder creates one beside its context and
// initialises it at Open with the connections the board wires and the
// connection to start with. A connection is a one-bit mask (1, 2, 4, ...,
// 0x80000). Selecting one runs its register sequence from the connection
// table (revision 0 or 1, chosen by the bridge's PCIe core identification),
// powers the ADCs it needs through the route table's users, and after the
// component and RGB connections corrects the ADC gains from the calibration
// measurements. Around the decoder's deep power states its 22 registers are
// saved and restored.
//
// The front end takes no lock: the video decoder's supervision selects and
// reads its current connections under the supervision lock, and every other
// caller goes through the video decoder's routines that take that lock
// around the front-end step (VideoDecoder2Internal.h).
//
// Results: 0x88156028 for a missing front end; 6 for a missing bus (field
// accesses); RES_INVALID_ARG for an unknown connection; 0x88156009 for a table revision
// other than 0 or 1; register-layer codes of a failed access.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

constexpr ULONG FRONT_END_SAVED_REGISTERS = 22;
constexpr ULONG FRONT_END_MEASUREMENT_CHANNELS = 4;
constexpr ULONG FRONT_END_CONFIGURATIONS = 8;
constexpr ULONG FRONT_END_CALIBRATION_ATTEMPTS = 5;
constexpr ULONG FRONT_END_CALIBRATION_WAIT_MS = 30;
constexpr ULONG FRONT_END_ROTATION_LENGTH = 4;

// ADC mask bits.
enum : UCHAR {
    FRONT_END_ADC0 = 0x1,
    FRONT_END_ADC1 = 0x2,
    FRONT_END_ADC2 = 0x4,
    FRONT_END_ALL_ADCS = 0x7,
};

// Connection groups: 0 the video side, 1 the auxiliary side.
enum : ULONG {
    FRONT_END_GROUP_VIDEO = 0,
    FRONT_END_GROUP_AUXILIARY = 1,
};

// The wired connections of one channel: A takes connections 1, 0x20 and
// 0x200, B 2, 0x40 and 0x400 (0 where not wired).
struct FrontEndChannel {
    ULONG First;
    ULONG Second;
    ULONG Third;
    ULONG FirstWired; // the first of the three that is wired (0: none)
    ULONG Count;      // how many are wired
};

struct AnalogFrontEndConfig {
    ULONG Wired;   // connections present
    ULONG Initial; // connection selected at initialisation
};

struct AnalogFrontEnd {
    FrontEndChannel ChannelA;
    FrontEndChannel ChannelB;
    ULONG Rotation[FRONT_END_ROTATION_LENGTH]; // A's, B's first wired, then 4, 8; no gaps
    ULONG Current;       // last connection selected (0: none)
    ULONG CurrentGroup0; // last of group 0
    ULONG CurrentGroup1; // last of group 1
    ULONG Saved[FRONT_END_SAVED_REGISTERS];
    ULONG Gains[FRONT_END_MEASUREMENT_CHANNELS][FRONT_END_CONFIGURATIONS];
    UCHAR ConfigurationCalibrated[FRONT_END_CONFIGURATIONS];
    UCHAR Calibrated; // at least one configuration calibrated
    ULONG TableRevision;
    HalBusFunctionTable* Bus;
};

// Keeps the bus, saves the registers, chooses the table revision, builds
// the channels and the rotation list, forgets the calibration, powers every
// ADC down and selects the initial connection; the result of reading the
// identification register last.
RESULT AnalogFrontEnd_Initialise(AnalogFrontEnd* frontEnd, HalBusFunctionTable* bus,
                                 const AnalogFrontEndConfig* config);
// Programs the multiplexer for the first table entry that shares a bit
// with the connection and records the whole value as current; the current
// connection again only powers its ADCs.
RESULT AnalogFrontEnd_Select(AnalogFrontEnd* frontEnd, ULONG connection);
// The ADCs of the entry whose connection equals it exactly (0 gives the
// "none" entry and mask 0).
RESULT AnalogFrontEnd_AdcMaskOf(const AnalogFrontEnd* frontEnd, ULONG connection, UCHAR* mask);
// On: the common enable, then each ADC of the mask. Off: each ADC of the
// mask; when all three are down the current connections are forgotten and
// the common enable cleared. Mask 0 does nothing.
RESULT AnalogFrontEnd_PowerAdcs(AnalogFrontEnd* frontEnd, ULONG mask, ULONG on);
// Measures the gain of the four measurement channels in each of the eight
// configurations (up to five attempts each, two 30 ms phases per attempt)
// with the registers saved around it; 0.
RESULT AnalogFrontEnd_Calibrate(AnalogFrontEnd* frontEnd);
// The connection the scan tries after this one (its channel's first wired
// connection stands for the channel); RES_INVALID_ARG when it is not in the rotation
// list; 0 with nothing delivered when the list is empty.
RESULT AnalogFrontEnd_NextInRotation(const AnalogFrontEnd* frontEnd, ULONG connection, ULONG* next);
// The channel a connection belongs to; null for the others.
const FrontEndChannel* AnalogFrontEnd_ChannelOf(const AnalogFrontEnd* frontEnd, ULONG connection);
// Sets (on) or clears the output mask bits 12..19 of 0x44.
RESULT AnalogFrontEnd_SetOutputMask(AnalogFrontEnd* frontEnd, ULONG on);
// Bit 4 of 0x00 set, then cleared.
RESULT AnalogFrontEnd_ResetPulse(AnalogFrontEnd* frontEnd);
// The 22 saved registers, read into the object or written back, in order,
// stopping at the first failure.
RESULT AnalogFrontEnd_Save(AnalogFrontEnd* frontEnd);
RESULT AnalogFrontEnd_Restore(AnalogFrontEnd* frontEnd);
// The level detector's reading, 0..1023.
RESULT AnalogFrontEnd_ReadLevel(AnalogFrontEnd* frontEnd, ULONG* level);
