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

struct IrDecoderOps {
    RESULT (*Destroy)(IrDecoderOps* table);                            // 0: 0 = caller frees
    PVOID Slot1;                                                       // 1
    RESULT (*Open)(IrDecoderOps* table, DecoderOpenParams* params);    // 2
    RESULT (*Close)(IrDecoderOps* table);                              // 3
    RESULT (*RegisterClient)(IrDecoderOps* table, PVOID client);       // 4
    RESULT (*UnregisterClient)(IrDecoderOps* table);                   // 5
    PVOID Slots6To7[2];                                                // 6 to 7
    // 8: the power state (0 working, 3 suspended) the path's variant-1
    // decoder chip passes on; the requester is not passed.
    RESULT (*SetPowerState)(IrDecoderOps* table, ULONG state);         // 8
    PVOID State;                                                       // 9
};

static_assert(sizeof(IrDecoderOps) == 10 * sizeof(PVOID), "IrDecoderOps has ten entries");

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
