/*
 * Gives the decoder chip variants their shared helpers: finding the common state behind an
 * operations table, decoding a settings block into it, and passing a power state on to the other
 * components of the path. The components come from the open parameters, and one that is absent or
 * has no power entry is skipped without an error.
 */
#include "driver/components/decoders/DecoderChipState.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/frame/hal/DecoderChipOps.h"

namespace {

constexpr ULONG SETTINGS_BYTE4 = 4;
constexpr ULONG SETTINGS_BYTE5 = 5;

template <typename Table>
void SendTo(Table* table, ULONG state, ULONG requester) {
    if (table && table->SetPowerState) table->SetPowerState(table, state, requester);
}

} // namespace

DecoderChipState* DecoderChip_State(DecoderChipOps* table) {
    // The cast is unchecked, so a private state must keep DecoderChipState at its very start.
    return table ? static_cast<DecoderChipState*>(table->State) : nullptr;
}

ULONG DecoderChipSettings_ConfigId(const UCHAR* block) {
    // Each byte is widened before its shift, so byte 3 cannot run into a sign bit. Bytes 70 17 00
    // 00 (hex) give 0x1770, which is 6000.
    return (ULONG)block[0] | ((ULONG)block[1] << 8) | ((ULONG)block[2] << 16) |
           ((ULONG)block[3] << 24);
}

void DecoderChipSettings_Modes(const UCHAR* block, ULONG length, DecoderChipState* state) {
    state->Byte4Value = 0xFF;
    state->Byte4Flag = 0;
    state->ModeA = 0;
    state->ModeB = 0;
    if (length > SETTINGS_BYTE4) {
        // Masking leaves at most 0x7F, so the default 0xFF can only mean that the byte was absent.
        state->Byte4Value = block[SETTINGS_BYTE4] & 0x7F;
        state->Byte4Flag = block[SETTINGS_BYTE4] >> 7;
    }
    if (length > SETTINGS_BYTE5) {
        // A byte of 0x0E gives mode A 2 and mode B 3.
        state->ModeA = block[SETTINGS_BYTE5] & 0x3;
        state->ModeB = (block[SETTINGS_BYTE5] >> 2) & 0x3;
    }
}

void DecoderChip_SendPower(DecoderOpenParams* params, const DecoderPowerTarget* order,
                           ULONG count, ULONG state, ULONG requester) {
    if (!params) return;
    for (ULONG i = 0; i < count; ++i) {
        switch (order[i]) {
        case DECODER_POWER_TARGET_INTERRUPT_UNIT:
            SendTo(params->InterruptUnit, state, requester);
            break;
        case DECODER_POWER_TARGET_VIDEO:
            SendTo(params->VideoDecoder, state, requester);
            break;
        case DECODER_POWER_TARGET_AUDIO:
            SendTo(params->AudioDecoder, state, requester);
            break;
        case DECODER_POWER_TARGET_IR:
            // The infrared entry takes no requester, so it cannot go through SendTo.
            if (IrDecoderOps* ir = params->IrDecoder)
                if (ir->SetPowerState) ir->SetPowerState(ir, state);
            break;
        }
    }
}

RESULT DecoderChip_GetPowerState(DecoderChipOps* table, ULONG* state) {
    DecoderChipState* s = DecoderChip_State(table);
    if (!s || !state) return RES_NULL_ARG;
    // On failure the caller's output stays untouched.
    if (!s->Open) return RES_NOT_INITIALIZED;
    *state = s->PowerState;
    return RES_OK;
}

RESULT DecoderChip_GetInterfaceNone(DecoderChipOps* table, ULONG id, ULONG instance,
                                    PVOID* object) {
    UNREFERENCED_PARAMETER(id);
    UNREFERENCED_PARAMETER(instance);
    if (!table || !object) return RES_NULL_ARG;
    *object = nullptr;
    return RES_NOT_SUPPORTED;
}
