// The variant-3 decoder chip object: the external decoder chip on I2C,
// powered up through registers 0x0508..0x050A with its I2C gate kept open.
//
// Its serialised bus handle forwards every access to the chip's bus under one
// ComponentLock that all variant-3 chips share (made by the first chip,
// freed by the last); a read of a 3- or 4-byte audio-page register waits for
// the page's ready bits (0x0780 bits 1 and 2) and reads the register again.
// Power state 0 powers the chip up, state 3 down; 1 and 2 change nothing.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/DecoderChipState.h"

struct DecoderChipOps;
struct HalBusFunctionTable;
struct RegisterAccess;
struct DecoderI2cGate;
struct DecoderGateControl;

// The revision number a variant-3 chip reports once open.
constexpr ULONG DECODER_CHIP3_REVISION = 2;
// Reads of the ready bits after an audio-page read before it gives up.
constexpr ULONG DECODER_CHIP3_AUDIO_POLLS = 3;
// Result for an audio-page read of another length than 3 or 4 bytes.
constexpr RESULT DECODER_CHIP3_BAD_AUDIO_LENGTH = 56;

struct DecoderChip3State {
    DecoderChipState Common;
    ULONG ConfigId;
    RegisterAccess* Registers;      // its register access; no bus while closed
    HalBusFunctionTable* Bus;       // the chip's own bus handle (not owned)
    HalBusFunctionTable* SerialBus; // handed to the path's decoders
    DecoderI2cGate* Gate;
    DecoderGateControl* GateControl; // prepared once, handed out by slot 10
};

// Fills a zeroed chip table: RES_NULL_ARG for a null table, block or bus or a block
// shorter than 4 bytes; the allocator's code. A failure keeps nothing.
RESULT DecoderChip3_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus);

DecoderChip3State* DecoderChip3_State(DecoderChipOps* table);
// Number of variant-3 chips holding the shared lock (tests).
ULONG DecoderChip3_LockUsers();
