/*
 * Switches the chip's output pins through short, fixed sequences of field writes. Both entry
 * points check their arguments before touching the bus, then stop at the first write that fails,
 * so a failed call can leave the pins partly switched. The instance number is only range-checked;
 * the bus passed in decides which chip is reached.
 */
#include "driver/components/decoders/DecoderOutputControl.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/RegisterField.h"

namespace {

constexpr RegisterFieldDescriptor kPinsB3 = {DECODER_REG_OUTPUT_PINS_B3, 0, 8, 0x01};
// Overlaps the two single-bit fields below, so the order of writes to this register matters.
constexpr RegisterFieldDescriptor kPinsB2Low = {DECODER_REG_OUTPUT_PINS_B2, 0, 4, 0x01};
constexpr RegisterFieldDescriptor kPinsB2Bit2 = {DECODER_REG_OUTPUT_PINS_B2, 2, 1, 0x01};
constexpr RegisterFieldDescriptor kPinsB2Bit3 = {DECODER_REG_OUTPUT_PINS_B2, 3, 1, 0x01};
constexpr RegisterFieldDescriptor kPinsB1Bit6 = {DECODER_REG_OUTPUT_PINS_B1, 6, 1, 0x41};

constexpr ULONG PINS_B3_RESET = 0xCC;

RESULT Write(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG value) {
    return RegisterField_Write(bus, 0, &field, &value);
}

} // namespace

RESULT DecoderOutput_ResetOutputs(HalBusFunctionTable* instanceBus, ULONG instance) {
    if (instance >= DECODER_MAX_INSTANCES) return RES_INVALID_ARG;
    if (!instanceBus) return RES_NULL_ARG;
    RESULT result = Write(instanceBus, kPinsB3, PINS_B3_RESET);
    if (result == RES_OK) result = Write(instanceBus, kPinsB2Bit2, 0);
    if (result == RES_OK) result = Write(instanceBus, kPinsB1Bit6, 0);
    // Writing 1 to the four-bit field sets bit 0 and clears bits 1 to 3, which also takes bit 3
    // out of a mode 3 setting.
    if (result == RES_OK) result = Write(instanceBus, kPinsB2Low, 1);
    return result;
}

RESULT DecoderOutput_SetOutputMode(HalBusFunctionTable* instanceBus, ULONG instance, ULONG mode) {
    if (instance >= DECODER_MAX_INSTANCES || mode > DECODER_OUTPUT_MODE_3) return RES_INVALID_ARG;
    if (!instanceBus) return RES_NULL_ARG;
    const ULONG bit3 = mode == DECODER_OUTPUT_MODE_3 ? 1 : 0;
    const ULONG bit2 = mode >= DECODER_OUTPUT_MODE_2 ? 1 : 0;
    // Bit 3 goes first, so a change from mode 3 to mode 0 passes briefly through mode 2's pattern
    // of these two bits.
    RESULT result = Write(instanceBus, kPinsB2Bit3, bit3);
    if (result == RES_OK) result = Write(instanceBus, kPinsB2Bit2, bit2);
    // Modes 2 and 3 skip this write, so going from mode 1 to mode 2 leaves bit 6 at 1.
    if (result == RES_OK && mode <= DECODER_OUTPUT_MODE_1)
        result = Write(instanceBus, kPinsB1Bit6, mode == DECODER_OUTPUT_MODE_1 ? 1 : 0);
    return result;
}
