// The infrared code decoder of a decoder chip: a table of operation pointers
// (entry 0 Destroy, the private state last) built by IrDecoder_Create, opened
// with the path's DecoderOpenParams at Start.
//
// The code decoder is IR_DECODER_CREATOR (IrDecoder.cpp): up to 15 instances,
// each with its receive and transmit record in the code layer (IrCodeLayer.h).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderOpenParams;
struct IrDecoderClient;
struct IrDecoderCode;

struct IrDecoderOps {
    RESULT (*Destroy)(IrDecoderOps* table);                                   // 0: 0 = caller frees
    // 1: records[0] the receive, records[1] the transmit IrDecoderCapabilities.
    RESULT (*GetCapabilities)(IrDecoderOps* table, PVOID* records);           // 1
    RESULT (*Open)(IrDecoderOps* table, DecoderOpenParams* params);           // 2
    RESULT (*Reset)(IrDecoderOps* table);                                     // 3
    RESULT (*StartReceive)(IrDecoderOps* table, const IrDecoderClient* client); // 4
    RESULT (*StopReceive)(IrDecoderOps* table);                               // 5
    RESULT (*Transmit)(IrDecoderOps* table, const IrDecoderCode* code); // 6
    RESULT (*GetPowerState)(IrDecoderOps* table, ULONG* state);               // 7
    // 8: the power state (0 working, 3 suspended) the path's variant-1
    // decoder chip passes on; the requester is not passed.
    RESULT (*SetPowerState)(IrDecoderOps* table, ULONG state);                // 8
    PVOID State;                                                              // 9
};

static_assert(sizeof(IrDecoderOps) == 10 * sizeof(PVOID), "IrDecoderOps has ten entries");

// A decoded (or requested) code: protocol (256 RC-5, 257 RC-6 mode 0, 258 and
// 259 RC-6 mode 6 short and long), address, command, toggle or field flag,
// customer field.
struct IrDecoderCode {
    ULONG Protocol;
    ULONG Address;
    ULONG Command;
    ULONG Flag;
    ULONG Customer;
};

static_assert(sizeof(IrDecoderCode) == 20, "IrDecoderCode is five u32");

constexpr ULONG IR_PROTOCOL_RC5 = 256;
constexpr ULONG IR_PROTOCOL_RC6_MODE0 = 257;
constexpr ULONG IR_PROTOCOL_RC6_MODE6_SHORT = 258; // received only
constexpr ULONG IR_PROTOCOL_RC6_MODE6_LONG = 259;

// The callbacks of a client: kind 1 for a received code (record: the
// IrDecoderCode), kind 2 for a finished transmission (record: the request).
typedef VOID (*IrDecoderCallback)(ULONG kind, const IrDecoderCode* record, PVOID context);

// The client record StartReceive (slot 4) takes.
struct IrDecoderClient {
    ULONG Protocol;
    IrDecoderCallback ReceiveCallback;
    PVOID ReceiveContext;
    ULONG ReceiveEnable;
    IrDecoderCallback TransmitCallback;
    PVOID TransmitContext;
    ULONG TransmitMode;
};

// The parameters the board set-up passes: {32110, 1, 1}: the configuration
// value (32110 or 24576, it sets the infrared clock divider) and the receive
// and transmit configuration bytes.
struct IrDecoderParams {
    ULONG Id;
    ULONG Argument1;
    ULONG Argument2;
};

constexpr ULONG IR_DECODER_ID = 32110;
constexpr ULONG IR_DECODER_ID_ALT = 24576;
constexpr ULONG IR_DECODER_MAX_INSTANCES = 15;

// What the receiver or the transmitter can do (GetCapabilities).
struct IrDecoderCapabilities {
    ULONG Size;           // 40
    ULONG Version;        // 1
    ULONG Field2;         // 3
    ULONG Field3;         // 1
    ULONG MaxInstances;   // 15
    ULONG ProtocolCount;  // 3
    const ULONG* Protocols; // {256, 257, 259}
};

// Results of the decoder's operations.
constexpr ULONG IRDEC_NOT_REGISTERED = 0x84006;
constexpr ULONG IRDEC_BAD_CONFIG = 0x84009;
constexpr ULONG IRDEC_NO_INSTANCE = 0x8400A;
constexpr ULONG IRDEC_ALREADY_OPEN = 0x8400D;
constexpr ULONG IRDEC_NOT_OPEN = 0x8400F;
constexpr ULONG IRDEC_TX_DISABLED = 0x84012;
constexpr ULONG IRDEC_BAD_POWER_STATE = 0x84013;
constexpr ULONG IRDEC_BUSY = 0x84015;
constexpr ULONG IRDEC_NULL = 0x84028;
constexpr ULONG IRDEC_BAD_PROTOCOL = 0x84038;
// Receive layer.
constexpr ULONG IRRX_NO_RECORD = 0x88142005;
constexpr ULONG IRRX_BAD_ARG = 0x88142009;
constexpr ULONG IRRX_NO_FREE_RECORD = 0x8814200A;
constexpr ULONG IRRX_NOT_CONFIGURED = 0x88142011;
constexpr ULONG IRRX_READ_FAILED = 0x88142017;
constexpr ULONG IRRX_WRITE_FAILED = 0x88142018;
constexpr ULONG IRRX_RECEIVE_ERROR = 0x88142020;
constexpr ULONG IRRX_UNDECODABLE = 0x88142038;
// Transmit layer.
constexpr ULONG IRTX_NO_RECORD = 0x88143005;
constexpr ULONG IRTX_BAD_ARG = 0x88143009;
constexpr ULONG IRTX_NO_FREE_RECORD = 0x8814300A;
constexpr ULONG IRTX_WRITE_FAILED = 0x88143018;

// Fills a zeroed table of ten entries: 0 on success (otherwise the caller
// frees the table); RES_NULL_ARG for null arguments; IRDEC_BAD_CONFIG for another
// configuration value; IRDEC_NO_INSTANCE when 15 exist.
RESULT IrDecoder_Create(IrDecoderOps* table, const IrDecoderParams* params);

// The creator behind IrDecoder_Create.
typedef RESULT (*IrDecoderCreate)(IrDecoderOps* table, const IrDecoderParams* params);
extern const IrDecoderCreate IR_DECODER_CREATOR;
