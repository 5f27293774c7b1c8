// Receiver model 1, the RQH7790 four-port receiver: the glue that fills
// HdmiReceiverOps and turns its slots into calls of the device library
// (Rqh7790Lib), and the library's I2C, event and InfoFrame callbacks.
//
// The chip sits at 0x98, the output expander that drives the four hot-plug
// lines at 0x82 (the creator's first and second bus tables). The glue's
// state and the library's instance are single records of the driver: while
// one model-1 receiver exists, another creation is refused (13) rather than
// sharing them; Close frees them again.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/components/hdmi/Rqh7790Reg.h"

struct HalBusFunctionTable;

// Starts with the first bus table, as every model's state does.
struct Rqh7790GlueState {
    HalBusFunctionTable* Chip;
    HalBusFunctionTable* Expander;
    volatile LONG Started;
    ULONG LastFormat;
};

// The filler: RES_NULL_ARG when table, payload or bus tables are missing; 13 while a
// model-1 receiver exists; else the allocation's result.
RESULT HdmiReceiver_CreateRQH7790(HdmiReceiverOps* table, const UCHAR* payload, ULONG digit,
                                  HalBusFunctionTable** buses);
// The glue state of the driver's model-1 receiver (null while none exists).
Rqh7790GlueState* Rqh7790Glue_State();
// Forgets the driver's model-1 receiver (driver unload, tests).
void Rqh7790Glue_Reset();

RESULT Rqh7790Receiver_Close(HdmiReceiverOps* table);
RESULT Rqh7790Receiver_Start(HdmiReceiverOps* table, HdmiPathBinding* binding);
RESULT Rqh7790Receiver_Stop(HdmiReceiverOps* table);
RESULT Rqh7790Receiver_ReservedQuery(HdmiReceiverOps* table, ULONG* out);
RESULT Rqh7790Receiver_GetVideoFormat(HdmiReceiverOps* table, ULONG* format);
RESULT Rqh7790Receiver_GetAudioSampleRate(HdmiReceiverOps* table, ULONG* status, ULONG* rate);
RESULT Rqh7790Receiver_IsStarted(HdmiReceiverOps* table, PVOID nonNull);
RESULT Rqh7790Receiver_HotPlugPulse(HdmiReceiverOps* table);

// The library's callbacks. The I2C ones pass the transfer's result on.
RESULT Rqh7790Glue_I2cWrite(Rqh7790Transfer* transfer);
RESULT Rqh7790Glue_I2cRead(Rqh7790Transfer* transfer);
void Rqh7790Glue_OnPort(ULONG kind, ULONG id);
void Rqh7790Glue_OnInfoFrame(ULONG kind, const UCHAR* data, ULONG length);
void Rqh7790Glue_OnEvent(ULONG code);

// The physical addresses of the four ports (1.0.0.0 to 4.0.0.0) and where
// the address sits in the EDID's extension block.
extern const USHORT RQH7790_PORT_ADDRESSES[RQH7790_PORTS];
constexpr UCHAR RQH7790_EDID_ADDRESS_OFFSET_VALUE = 8;
constexpr UCHAR RQH7790_HOT_PLUG_ALL = 0x0F;
constexpr LONG RQH7790_HOT_PLUG_LOW_MS = 120;
constexpr LONG RQH7790_HOT_PLUG_SETTLE_MS = 1000;
