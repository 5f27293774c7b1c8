// The variant-2 decoder chip object: the decoder block inside the 5631
// bridge, reached through the bridge's register bus (4-byte addresses, 32-bit
// registers). Open powers the block up (value 11 in bits 1..4 of its control
// register 0xFF000); power changes pass the state on to the path's audio and
// video decoders and interrupt unit, and a return from a system power-down
// powers the block up again. Slot 14 answers interface 3 with the input
// route table that the path's variant-2 video decoder holds.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/DecoderChipState.h"

struct DecoderChipOps;
struct HalBusFunctionTable;

// The block's control register, an address of the bridge's register space.
constexpr ULONG DECODER_BLOCK_CONTROL = 0xFF000;
// Value of its bits 1..4 that powers the block up.
constexpr ULONG DECODER_BLOCK_POWER_UP = 11;
constexpr ULONG DECODER_CHIP2_SETTINGS_SIZE = 8;
// The only interface a chip object offers (variant 2): the input route table.
constexpr ULONG DECODER_CHIP_INTERFACE_ROUTE = 3;

struct DecoderChip2State {
    DecoderChipState Common;
    HalBusFunctionTable* Bus; // the bridge's register bus (not owned)
    UCHAR Settings[DECODER_CHIP2_SETTINGS_SIZE];
    ULONG SystemPowerDown; // set when a device power change took the path down
};

// Fills a zeroed chip table: RES_NULL_ARG for a null table or bus; RES_INVALID_ARG for a block of 1
// to 7 bytes or a length without a block; the allocator's code. Starts
// closed in power state 3.
RESULT DecoderChip2_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus);

DecoderChip2State* DecoderChip2_State(DecoderChipOps* table);
