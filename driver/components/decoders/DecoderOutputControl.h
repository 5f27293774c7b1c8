// The output control pins of the variant-1 chip (registers 0x04B1..0x04B3),
// which the variant-1 video output unit switches on its instance's bus.
// Every access goes through the register layer; 0x04B1 is write-only.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

enum : ULONG {
    DECODER_OUTPUT_MODE_0 = 0,
    DECODER_OUTPUT_MODE_1 = 1,
    DECODER_OUTPUT_MODE_2 = 2,
    DECODER_OUTPUT_MODE_3 = 3,
};

// 0x04B3 = 0xCC; 0x04B2 bit 2 = 0; 0x04B1 bit 6 = 0; 0x04B2 bits 0..3 = 1.
// RES_INVALID_ARG for an instance above 14; RES_NULL_ARG for a null bus; else the first failure.
RESULT DecoderOutput_ResetOutputs(HalBusFunctionTable* instanceBus, ULONG instance);
// Mode 0: 0x04B2 bits 3, 2 = 0, 0x04B1 bit 6 = 0; mode 1: bits 3, 2 = 0,
// bit 6 = 1; mode 2: bit 3 = 0, bit 2 = 1; mode 3: bits 3 and 2 = 1 (modes 2
// and 3 leave 0x04B1 alone). 9 for an instance above 14 or a mode above 3;
// RES_NULL_ARG for a null bus; else the result of the last write.
RESULT DecoderOutput_SetOutputMode(HalBusFunctionTable* instanceBus, ULONG instance, ULONG mode);
