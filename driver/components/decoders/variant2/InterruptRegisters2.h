// The decoder block's interrupt registers (block addresses): a bit per
// register event, the same position in all three.
#pragma once

#include "driver/components/decoders/variant2/DecoderBlock2.h"

constexpr ULONG DECODER2_INTERRUPT_STATUS = 0x80FE0; // read-only: pending events
constexpr ULONG DECODER2_INTERRUPT_ENABLE = 0x80FE4; // an enabled event raises its source
constexpr ULONG DECODER2_INTERRUPT_CLEAR = 0x80FE8;  // write-only: 1 acknowledges

constexpr RegisterFieldDescriptor kInterrupt2Status = Block2Register(DECODER2_INTERRUPT_STATUS, BLOCK2_RO);
constexpr RegisterFieldDescriptor kInterrupt2Enable = Block2Register(DECODER2_INTERRUPT_ENABLE);
constexpr RegisterFieldDescriptor kInterrupt2Clear = Block2Register(DECODER2_INTERRUPT_CLEAR, BLOCK2_WO);
// Bit 31 of the status: the capture event's pending bit.
constexpr RegisterFieldDescriptor kInterrupt2CapturePending =
    Block2Field(DECODER2_INTERRUPT_STATUS, 31, 1, BLOCK2_RO);
