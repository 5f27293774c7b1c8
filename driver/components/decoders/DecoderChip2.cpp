/*
 * Runs a decoder block over a bus handle that the caller supplies and keeps. Open powers the block
 * up and stores the path parameters, which SetPowerState and GetInterface need, and Close drops
 * them again. Power changes are passed to the path's components, and a flag remembers whether a
 * device power change took the block down, so that the way back knows when to power the block up
 * first. The same bus handle serves as the chip's bus and as its sub-bus.
 */
#include "driver/components/decoders/DecoderChip2.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderOpenParams.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/RegisterField.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// Bits 1..4 of the block's control register, four bytes at a 32-bit address.
constexpr RegisterFieldDescriptor kBlockPower = {DECODER_BLOCK_CONTROL, 1, 4, 0x14};

DecoderChip2State* StateOf(DecoderChipOps* table) { return DecoderChip2_State(table); }

// Used by Open and by the first device power-up after a device power-down.
RESULT PowerUpBlock(DecoderChip2State* s) {
    const ULONG value = DECODER_BLOCK_POWER_UP;
    return RegisterField_Write(s->Bus, 0, &kBlockPower, &value);
}

// Frees only the state; the bus handle belongs to the caller.
RESULT Destroy(DecoderChipOps* table) {
    DecoderChip2State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    FreeMemory(s);
    table->State = nullptr;
    return RES_OK;
}

RESULT Open(DecoderChipOps* table, DecoderOpenParams* params) {
    DecoderChip2State* s = StateOf(table);
    if (!s || !params) return RES_NULL_ARG;
    if (s->Common.Open) return RES_INVALID_ARG;
    // Comes before any field is changed, so a failed write leaves the chip closed and Open can be
    // tried again.
    RESULT result = PowerUpBlock(s);
    if (result != RES_OK) return result;
    // The block is powered up again: a system power-down recorded before the
    // last Close is over, and must not make the next run skip the components
    // when the system powers down from an already stopped stream.
    s->SystemPowerDown = 0;
    s->Common.Params = params;
    s->Common.PowerState = DECODER_POWER_ON;
    s->Common.Open = 1;
    return RES_OK;
}

RESULT Close(DecoderChipOps* table) {
    DecoderChip2State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // A second Close is refused. No register is written here; only the stored state changes.
    if (!s->Common.Open) return RES_INVALID_ARG;
    s->Common.Params = nullptr;
    // The same value Create sets, so GetPowerState reports state 3 for a closed chip instead of
    // failing.
    s->Common.PowerState = DECODER_POWER_OFF;
    s->Common.Open = 0;
    return RES_OK;
}

RESULT GetPowerState(DecoderChipOps* table, ULONG* state) {
    DecoderChip2State* s = StateOf(table);
    if (!s || !state) return RES_NULL_ARG;
    *state = s->Common.PowerState;
    return RES_OK;
}

// The exact reverse of the upward order: the interrupt unit goes last on the way down and first on
// the way up.
const DecoderPowerTarget kDownOrder[] = {DECODER_POWER_TARGET_AUDIO, DECODER_POWER_TARGET_VIDEO,
                                         DECODER_POWER_TARGET_INTERRUPT_UNIT};
const DecoderPowerTarget kUpOrder[] = {DECODER_POWER_TARGET_INTERRUPT_UNIT,
                                       DECODER_POWER_TARGET_VIDEO, DECODER_POWER_TARGET_AUDIO};

RESULT SetPowerState(DecoderChipOps* table, ULONG state, ULONG requester) {
    if (!table) return RES_NULL_ARG;
    DecoderChip2State* s = StateOf(table);
    // The parameters are set only between Open and Close, so testing them also refuses a closed
    // chip.
    if (!s || !s->Common.Params || state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    const ULONG current = s->Common.PowerState;
    const bool systemChange = requester == DECODER_REQUESTER_DEVICE_POWER;
    // State 3 requested again while already in 3 is still sent if no device power-down has been
    // recorded. Example: a stream stop takes 0 to 3 and leaves the flag at 0; a device power-down
    // then asks for 3 again, is sent to the components and sets the flag; a further request for 3
    // does nothing.
    if (state > current || (state == DECODER_POWER_OFF && current == DECODER_POWER_OFF &&
                            !s->SystemPowerDown)) {
        DecoderChip_SendPower(s->Common.Params, kDownOrder, ARRAYSIZE(kDownOrder), state,
                              requester);
        if (systemChange) s->SystemPowerDown = 1;
    } else if (state < current) {
        // Only a device power-up that follows a device power-down writes the block's power bits,
        // and it does so before the components are told. If that write fails, they hear nothing
        // and the stored state stays.
        if (systemChange && s->SystemPowerDown) {
            s->SystemPowerDown = 0;
            RESULT result = PowerUpBlock(s);
            if (result != RES_OK) return result;
        }
        DecoderChip_SendPower(s->Common.Params, kUpOrder, ARRAYSIZE(kUpOrder), state, requester);
    }
    // Also reached when the state is unchanged and nothing was sent, where it stores the same
    // value again.
    s->Common.PowerState = state;
    return RES_OK;
}

// Hands out the chip's own bus handle, whatever the kind and address; the address must still be
// non-null.
RESULT OpenSubBus(DecoderChipOps* table, ULONG kind, const UCHAR* address, ULONG addressLength,
                  HalBusFunctionTable** bus, DecoderChipOps* argument) {
    UNREFERENCED_PARAMETER(kind);
    UNREFERENCED_PARAMETER(addressLength);
    UNREFERENCED_PARAMETER(argument);
    DecoderChip2State* s = StateOf(table);
    if (!s || !address || !bus) return RES_NULL_ARG;
    *bus = s->Bus;
    return RES_OK;
}

// Nothing was created for the sub-bus, so there is nothing to release, and the shared handle must
// stay usable.
RESULT CloseSubBus(DecoderChipOps* table, HalBusFunctionTable* bus) {
    UNREFERENCED_PARAMETER(table);
    UNREFERENCED_PARAMETER(bus);
    return RES_OK;
}

RESULT GetBusHandle(DecoderChipOps* table, HalBusFunctionTable** bus) {
    DecoderChip2State* s = StateOf(table);
    if (!bus) return RES_NULL_ARG;
    *bus = s ? s->Bus : nullptr;
    return *bus ? RES_OK : RES_NULL_ARG;
}

// Interface 3 is the input route table of the path's variant-2 video
// decoder, which the variant registers as InputRouteTable.
RESULT GetInterface(DecoderChipOps* table, ULONG id, ULONG instance, PVOID* object) {
    DecoderChip2State* s = StateOf(table);
    if (!table || !object) return RES_NULL_ARG;
    *object = nullptr;
    // The parameters are needed because the video decoder is found through them, so this interface
    // exists only while the chip is open.
    if (id != DECODER_CHIP_INTERFACE_ROUTE || instance != 0 || !s || !s->Common.Params)
        return RES_NOT_SUPPORTED;
    // The route table comes through the variant's registered function, and a missing entry,
    // function or video decoder counts as unsupported.
    const DecoderVariantCreators* variant = DecoderVariant_Find(DECODER_VARIANT_2);
    VideoDecoderOps* video = s->Common.Params->VideoDecoder;
    if (!variant || !variant->InputRouteTable || !video) return RES_NOT_SUPPORTED;
    *object = variant->InputRouteTable(video);
    return *object ? RES_OK : RES_NOT_SUPPORTED;
}

} // namespace

DecoderChip2State* DecoderChip2_State(DecoderChipOps* table) {
    return table ? static_cast<DecoderChip2State*>(table->State) : nullptr;
}

RESULT DecoderChip2_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus) {
    if (!table || !bus) return RES_NULL_ARG;
    // Settings are optional: length 0 passes even with a null block, while any other length needs
    // a block of at least the full settings size.
    if (blockLength != 0 && (!block || blockLength < DECODER_CHIP2_SETTINGS_SIZE))
        return RES_INVALID_ARG;
    PVOID block0 = nullptr;
    RESULT result = AllocateBlock(&block0, sizeof(DecoderChip2State));
    if (result != RES_OK) return result;
    DecoderChip2State* s = static_cast<DecoderChip2State*>(block0);
    s->Bus = bus;
    s->Common.PowerState = DECODER_POWER_OFF;
    if (blockLength == DECODER_CHIP2_SETTINGS_SIZE)
        RtlCopyMemory(s->Settings, block, DECODER_CHIP2_SETTINGS_SIZE);
    // The allocation was the last step that can fail, so the table is changed only on success. The
    // gate slots are not filled here and keep what the caller's table held.
    table->State = s;
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = GetPowerState;
    table->SetPowerState = SetPowerState;
    table->OpenSubBus = OpenSubBus;
    table->CloseSubBus = CloseSubBus;
    table->GetBusHandle = GetBusHandle;
    table->GetInterface = GetInterface;
    return RES_OK;
}
