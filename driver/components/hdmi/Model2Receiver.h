// Receiver model 2: a receiver chip behind one I2C device, programmed from a
// fixed list plus 17 registers that depend on the input format. The format is
// recognised from the chip's count of lines per field; 50 and 60 Hz sources
// with the same count are told apart by the receiver interrupts counted over
// 500 ms (the event source counts them, the rate timer judges them). The only
// model with brightness and contrast.
//
// Every register access is one bus transfer followed by a 10 ms wait (Init
// about 930 ms). The register routines report the bus result; GetVideoFormat
// then reports HDMI_FORMAT_NONE with the failure, while Start goes on
// whatever the chip answered. The interrupt counter is shared by the event
// source's thread and the rate timer's DPC and changes only with interlocked
// operations; the flags the timer sets are read with acquire semantics.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"

struct HalBusFunctionTable;
struct ComponentTimer;

struct Model2ReceiverState {
    HalBusFunctionTable* Bus;
    ComponentTimer* RateTimer; // made by Start, destroyed by Stop
    volatile LONG Started;
    ULONG FormatRow;           // row of MODEL2_FORMAT_VALUES the chip is set for
    ULONG LastFormat;          // last reported HdmiVideoFormat
    volatile LONG InterruptCount;
    volatile LONG Rate60Hz;
    volatile LONG Reinitialise; // the next format query programs the chip again
    volatile LONG TimerRunning;
};

constexpr ULONG MODEL2_FORMAT_REGISTER_COUNT = 17;
constexpr ULONG MODEL2_FORMAT_ROWS = 8;
extern const UCHAR MODEL2_FORMAT_REGISTERS[MODEL2_FORMAT_REGISTER_COUNT];
// One row per format, in register order; registers 0x01 and 0x02 together
// hold the total pixels per line times 16.
extern const UCHAR MODEL2_FORMAT_VALUES[MODEL2_FORMAT_ROWS][MODEL2_FORMAT_REGISTER_COUNT];

// The filler: RES_NULL_ARG when the table, the payload or the bus array is missing;
// otherwise the allocation's result. It switches the picture output off.
RESULT HdmiReceiver_CreateModel2(HdmiReceiverOps* table, const UCHAR* payload, ULONG digit,
                                 HalBusFunctionTable** buses);

// Register access: RES_NULL_ARG without a bus, else the bus result.
RESULT Model2Receiver_WriteRegister(Model2ReceiverState* state, UCHAR reg, UCHAR value);
RESULT Model2Receiver_ReadRegister(Model2ReceiverState* state, UCHAR reg, UCHAR* value);
// The fixed list, the current format row, 400 ms; the first bus failure, or 0.
RESULT Model2Receiver_Init(Model2ReceiverState* state);
// The rate timer's callback (DISPATCH_LEVEL; context: the receiver table).
void Model2Receiver_RateTimer(PVOID context, ComponentTimer* timer);

// For the model's event-source client: count one receiver interrupt, or
// clear the count when the event source opens. 40 without table or state.
RESULT Model2Receiver_CountInterrupt(HdmiReceiverOps* table);
RESULT Model2Receiver_ClearInterrupts(HdmiReceiverOps* table);

RESULT Model2Receiver_Close(HdmiReceiverOps* table);
RESULT Model2Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding);
RESULT Model2Receiver_Stop(HdmiReceiverOps* table);
RESULT Model2Receiver_SetOutputState(HdmiReceiverOps* table, ULONG state, ULONG mask);
RESULT Model2Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format);
RESULT Model2Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG* status, ULONG* rate);
RESULT Model2Receiver_IsStarted(HdmiReceiverOps* table, PVOID nonNull);
RESULT Model2Receiver_SetPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR value);
RESULT Model2Receiver_GetPictureControl(HdmiReceiverOps* table, UCHAR control, UCHAR* value);
RESULT Model2Receiver_GetPictureControlRange(HdmiReceiverOps* table, UCHAR control,
                                             HdmiPictureControlRange* range);

// The rate timer's period, and the interrupt counts per period that mean a
// 60 Hz source and a chip to be programmed again.
constexpr ULONG MODEL2_RATE_PERIOD_MS = 500;
constexpr LONG MODEL2_60HZ_INTERRUPTS = 28;
constexpr LONG MODEL2_REINIT_INTERRUPTS = 100;
