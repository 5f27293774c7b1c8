// The receive and transmit layer under the infrared code decoder: one
// receive and one transmit record per decoder instance (15 of each, in two
// driver-wide tables), the register programming of the chip's infrared
// block, and the frame codecs (RC-5 biphase, RC-6 mode 0 and mode 6).
//
// The receive data as the chip reports it: byte 0 the sample count, bytes
// 1..14 the sampled levels of the frame, most significant bit first (one bit
// per half-bit time), byte 15 the receive status.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/components/infrared/IrDecoderRegisters.h"

struct HalBusFunctionTable;

struct IrConfigSettings {
    ULONG ConfigValue;
    UCHAR ConfigByte;
};

struct IrRxRecord {
    ULONG Instance;
    ULONG Used;
    UCHAR Data[IR_RX_DATA_LENGTH];
    ULONG Protocol; // 0 = none configured
    ULONG ConfigValue;
    UCHAR ConfigByte;
    HalBusFunctionTable* Bus;
    ULONG ArmedBeforeSuspend;
};

struct IrTxRecord {
    ULONG Instance;
    ULONG Used;
    UCHAR Config[IR_TX_CONFIG_LENGTH];
    UCHAR Data[IR_TX_DATA_MAX];
    UCHAR Trigger;
    USHORT Protocol;
    UCHAR ConfigByte;
    ULONG ConfigValue;
    HalBusFunctionTable* Bus;
};

// Records: instance < 15, the first free record; IrRx_Find / IrTx_Find look
// a used record up by instance (null when there is none).
RESULT IrRx_Create(ULONG instance, HalBusFunctionTable* bus, const IrConfigSettings* settings);
RESULT IrTx_Create(ULONG instance, HalBusFunctionTable* bus, const IrConfigSettings* settings);
IrRxRecord* IrRx_Find(ULONG instance);
IrTxRecord* IrTx_Find(ULONG instance);
void IrRx_Free(ULONG instance);
void IrTx_Free(ULONG instance);

// Receiver.
RESULT IrRx_Configure(ULONG instance, ULONG protocol);
RESULT IrRx_Arm(ULONG instance, ULONG on);
// Reads the 16 receive bytes into the record.
RESULT IrRx_ReadData(IrRxRecord* record);
// Reads the receive control register (bit 0: armed).
RESULT IrRx_ReadControl(IrRxRecord* record, UCHAR* value);

// Transmitter.
RESULT IrTx_WriteRegister(HalBusFunctionTable* bus, ULONG offset, const UCHAR* data, ULONG count);
RESULT IrTx_ConfigureRc5(IrTxRecord* record);
RESULT IrTx_ConfigureRc6(IrTxRecord* record);
// Configures the transmitter for a protocol (256..259) and records it; a
// failed write leaves the record's protocol 0.
RESULT IrTx_Configure(IrTxRecord* record, ULONG protocol);
RESULT IrTx_Send(ULONG instance, const IrDecoderCode* request);
RESULT IrTx_EncodeRc5(IrTxRecord* record, const IrDecoderCode* request);
RESULT IrTx_EncodeRc6(IrTxRecord* record, const IrDecoderCode* request);

// Frame decoders over the 16 receive bytes: 0 with the code filled
// (protocol, address, command, flag, customer), else the receive layer's
// error.
RESULT IrDecoder_DecodeBiphase(const UCHAR* data, IrDecoderCode* code);
RESULT IrRx_DecodeRc6(const UCHAR* data, IrDecoderCode* code);

// Empties both record tables (driver unload, tests).
void IrCodeLayer_Reset();
