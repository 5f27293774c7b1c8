// What every decoder chip object keeps, whatever its variant, and the helpers
// the three variants share.
//
// Each variant's private state (the table's last entry) starts with a
// DecoderChipState, so that the decoder components of the same path, which
// reach the chip through entry 0 of DecoderOpenParams, can read its open
// flag, revision, power state and settings modes with DecoderChip_State.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderChipOps;
struct DecoderOpenParams;

struct DecoderChipState {
    ULONG Open;        // 1 while open
    ULONG Revision;    // chip revision number (variant 1: 1, 2 or 4; variant 3: 2)
    ULONG PowerState;  // 0..3
    DecoderOpenParams* Params; // kept from Open
    // Settings byte 5: mode A (bits 0..1) and mode B (bits 2..3).
    UCHAR ModeA;
    UCHAR ModeB;
    // Settings byte 4: a value (bits 0..6) and a flag (bit 7); 0xFF and 0
    // without the byte. Kept for the components; the chip does not use them.
    UCHAR Byte4Value;
    UCHAR Byte4Flag;
};

// Settings blocks of variants 1 and 3: the u32 configuration id first.
constexpr ULONG DECODER_CHIP_MIN_SETTINGS = 4;

// The common part of a chip's private state; null for a missing table or
// state.
DecoderChipState* DecoderChip_State(DecoderChipOps* table);

// The configuration id (bytes 0..3, little-endian) of a block of at least 4
// bytes.
ULONG DecoderChipSettings_ConfigId(const UCHAR* block);
// Fills the byte 4 and byte 5 fields from a settings block.
void DecoderChipSettings_Modes(const UCHAR* block, ULONG length, DecoderChipState* state);

// The path's components a chip passes a power state on to.
enum DecoderPowerTarget : UCHAR {
    DECODER_POWER_TARGET_INTERRUPT_UNIT,
    DECODER_POWER_TARGET_VIDEO,
    DECODER_POWER_TARGET_AUDIO,
    DECODER_POWER_TARGET_IR, // entry 4, slot 8 of its table (variant 1)
};

// Calls slot 4 (slot 8 for the infrared decoder) of each listed component
// of the path that exists, in the given order; their results are theirs.
void DecoderChip_SendPower(DecoderOpenParams* params, const DecoderPowerTarget* order,
                           ULONG count, ULONG state, ULONG requester);

// Slot 3 of variants 1 and 3: RES_NULL_ARG for a missing state or output, RES_NOT_INITIALIZED while the
// chip is not open, else the power state.
RESULT DecoderChip_GetPowerState(DecoderChipOps* table, ULONG* state);

// Slot 14 of variants 1 and 3: RES_NULL_ARG for a null table or output; otherwise the
// output cleared and 19 (they offer no interfaces).
RESULT DecoderChip_GetInterfaceNone(DecoderChipOps* table, ULONG id, ULONG instance,
                                    PVOID* object);
