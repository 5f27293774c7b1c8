// Receiver model 3: the RQH7611, reached through eight bus tables, one per
// register map. Start resets and programs the chip from a fixed list, loads
// the EDID image into the chip's EDID memory and pulses the hot-plug line so
// that the source reads it; the streaming side switches the picture output
// with SetOutputState; the format comes from the chip's sync measurement
// (Rqh7611TimingTable.h), the audio rate from the HDMI channel status.
//
// Every register access is one bus transfer followed by a 10 ms wait, so
// Start takes about 3 s (the EDID alone 2.56 s) and a format query at least
// 60 ms. The register routines report the bus result; GetVideoFormat and
// GetAudioSampleRate pass a failure on, while Start answers 0 whatever the
// chip answered, so a card with a silent receiver still starts. No lock: one
// path's start, output switching and format queries do not overlap.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/components/hdmi/Rqh7611Registers.h"

struct HalBusFunctionTable;

struct Rqh7611State {
    HalBusFunctionTable* Maps[RQH7611_BUS_COUNT]; // by RQH7611_BUS_*, the IO map first
    volatile LONG Started;
    volatile LONG LastFormat; // HDMI_FORMAT_NONE until a format was detected
};

// The filler: RES_NULL_ARG when the table, the payload or the bus array is missing;
// otherwise the allocation's result. It keeps the eight bus tables and
// switches the picture output off until the stream starts.
RESULT HdmiReceiver_CreateRQH7611(HdmiReceiverOps* table, const UCHAR* payload, ULONG digit,
                                  HalBusFunctionTable** buses);

// One register of the map at that address (RQH7611_MAP_*; any address that
// names no other map is the IO map, and the CEC map is never addressed). A
// write to the EDID map ignores register and value and loads the whole EDID
// image, byte by byte. 40 when any bus table is missing; else the first bus
// failure, or 0.
RESULT Rqh7611_WriteRegister(Rqh7611State* state, UCHAR map, UCHAR reg, UCHAR value);
RESULT Rqh7611_ReadRegister(Rqh7611State* state, UCHAR map, UCHAR reg, UCHAR* value);
// The full initialisation that Start runs; the first bus failure, or 0.
RESULT Rqh7611_Init(Rqh7611State* state);

RESULT Rqh7611_Close(HdmiReceiverOps* table);
RESULT Rqh7611_Start(HdmiReceiverOps* table, HdmiPathBinding* binding);
RESULT Rqh7611_Stop(HdmiReceiverOps* table);
RESULT Rqh7611_SetOutputState(HdmiReceiverOps* table, ULONG state, ULONG mask);
RESULT Rqh7611_GetVideoFormat(HdmiReceiverOps* table, ULONG* format);
RESULT Rqh7611_GetAudioSampleRate(HdmiReceiverOps* table, ULONG* status, ULONG* rate);
RESULT Rqh7611_IsStarted(HdmiReceiverOps* table, PVOID nonNull);
RESULT Rqh7611_HotPlugPulse(HdmiReceiverOps* table);

// The measurement is polled at most this often for its valid bit.
constexpr ULONG RQH7611_MEASUREMENT_POLLS = 50;
