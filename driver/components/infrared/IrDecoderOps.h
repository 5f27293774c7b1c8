// The infrared code decoder of a decoder chip: a table of operation pointers
// (entry 0 Destroy, the private state last) built by IrDecoder_Create, opened
// with the path's DecoderOpenParams at Start.
//
// The decoder's code is not here yet: IrDecoder_Create answers 19 until its
// creator is listed in IrDecoderFactory.cpp, and the board set-up then leaves
// the path without an infrared decoder.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderOpenParams;
struct IrDecoderClient;
struct IrDecoderCode;

struct IrDecoderOps {
    RESULT (*Destroy)(IrDecoderOps* table);                                   // 0: 0 = caller frees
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

// The parameters the board set-up passes: {32110, 1, 1}.
struct IrDecoderParams {
    ULONG Id;
    ULONG Argument1;
    ULONG Argument2;
};

constexpr ULONG IR_DECODER_ID = 32110;

// Fills a zeroed table of ten entries: 0 on success (otherwise the caller
// frees the table); 40 for null arguments; 19 while no decoder is built.
RESULT IrDecoder_Create(IrDecoderOps* table, const IrDecoderParams* params);

// The creator behind IrDecoder_Create (null until the decoder's code lands).
typedef RESULT (*IrDecoderCreate)(IrDecoderOps* table, const IrDecoderParams* params);
extern const IrDecoderCreate IR_DECODER_CREATOR;
