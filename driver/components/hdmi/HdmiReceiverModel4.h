// Receiver model 4: a receiver without register access that always reports
// 1280 x 720 progressive at 60 Hz and leaves the audio rate to the audio pin's
// default (48000 Hz). No register of any chip is touched; the bus table it
// receives is only kept (and closed with it).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"

struct HalBusFunctionTable;

struct Model4ReceiverState {
    HalBusFunctionTable* Bus; // the first bus table
    volatile LONG Started;
};

// The filler: RES_NULL_ARG when the table, the payload or the bus array is missing;
// otherwise the allocation's result (12 leaves the table unfilled).
RESULT HdmiReceiver_CreateModel4(HdmiReceiverOps* table, const UCHAR* payload, ULONG digit,
                                 HalBusFunctionTable** buses);

RESULT Model4Receiver_Close(HdmiReceiverOps* table);
RESULT Model4Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding);
RESULT Model4Receiver_Stop(HdmiReceiverOps* table);
RESULT Model4Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format);
RESULT Model4Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG* status, ULONG* rate);
RESULT Model4Receiver_IsStarted(HdmiReceiverOps* table, PVOID nonNull);
