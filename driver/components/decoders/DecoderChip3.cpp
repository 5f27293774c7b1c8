/*
 * Builds the variant-3 chip object and fills its slot table. Create attaches a state to the table,
 * and Build adds the register access, a user of the shared lock and the bus, gate and control
 * objects that the slots hand out. Open must come before a power change: it lends the serialised
 * handle to the register access and runs the power-up writes. A power change combines such
 * register writes with calls to the path's components. What the slots hand out stays the chip's
 * own until Destroy, which also clears up after a failed Create.
 */
#include "driver/components/decoders/DecoderChip3.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderI2cGate.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/DecoderSerialBus.h"
#include "driver/components/decoders/RegisterField.h"
#include "driver/components/decoders/SharedComponentLock.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// The lock of every variant-3 chip's serialised bus handle.
SharedComponentLock g_chip3Lock;

constexpr ULONG AUDIO_WORD = 4;

// A 3- or 4-byte audio-page register is read, then read again once the page
// reports ready; only the second read's data is delivered.
RESULT AudioPageRead(HalBusFunctionTable* bus, ULONG reg, PVOID data, ULONG length) {
    if (length != 3 && length != AUDIO_WORD) return DECODER_CHIP3_BAD_AUDIO_LENGTH;
    UCHAR scratch[AUDIO_WORD];
    RESULT result = DecoderIo_Read(bus, reg, scratch, length);
    if (result != RES_OK) return result;
    // The polls follow each other with no wait in between. If none sees the page ready, the read
    // fails and data is left as it was, since so far only scratch was filled.
    for (ULONG poll = 0; poll < DECODER_CHIP3_AUDIO_POLLS; ++poll) {
        UCHAR status = 0;
        result = DecoderIo_ReadByte(bus, DECODER_REG_MAILBOX_STATUS, &status);
        if (result != RES_OK) return result;
        // Both ready bits must be set in the same status byte; one alone counts as not ready.
        if ((status & MAILBOX_AUDIO_PAGE_READY) == MAILBOX_AUDIO_PAGE_READY)
            return DecoderIo_Read(bus, reg, data, length);
    }
    return RES_BUS_FAILURE;
}

const DecoderAudioPage kAudioPage = {AudioPageRead, nullptr};

DecoderChip3State* StateOf(DecoderChipOps* table) { return DecoderChip3_State(table); }

// Stops at the first failed write and returns its code, leaving the earlier writes in place.
// 0x0508 goes first here and last in PowerDownChip, while the gate bit goes last here and first
// there.
RESULT PowerUpChip(DecoderChip3State* s) {
    RESULT result = RegisterAccess_Write(s->Registers, &kDecoderPower0508, 1);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderPower0509, 0xFF);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderPower050A, 0xFF);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderGateBit, 1);
    return result;
}

RESULT PowerDownChip(DecoderChip3State* s) {
    RESULT result = RegisterAccess_Write(s->Registers, &kDecoderGateBit, 0);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderPower0509, 0);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderPower050A, 0);
    if (result == RES_OK) result = RegisterAccess_Write(s->Registers, &kDecoderPower0508, 0);
    return result;
}

RESULT Destroy(DecoderChipOps* table) {
    DecoderChip3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    FreeMemory(s->Registers);
    // SerialBus is set exactly when the chip holds a user of the shared lock, because Build gives
    // the user back itself if the handle can't be made. This test therefore keeps the user count
    // right after a partly failed Build.
    if (s->SerialBus) {
        DecoderSerialBus_Destroy(s->SerialBus);
        SharedLock_RemoveUser(&g_chip3Lock);
    }
    DecoderGateControl_Free(s->GateControl);
    if (s->Gate) s->Gate->Release(s->Gate);
    FreeMemory(s);
    table->State = nullptr;
    return RES_OK;
}

RESULT Open(DecoderChipOps* table, DecoderOpenParams* params) {
    DecoderChip3State* s = StateOf(table);
    if (!s || !params) return RES_NULL_ARG;
    if (s->Common.Open) return RES_INVALID_ARG;
    s->Common.Params = params;
    s->Common.Revision = DECODER_CHIP3_REVISION;
    if (!s->Registers) return RES_INVALID_ARG;
    if (!s->SerialBus) return RES_NO_BUS_HANDLE;
    // Register access runs through the serialised handle, so the power sequences share the lock
    // with the path's decoders.
    s->Registers->Bus = s->SerialBus;
    RESULT result = PowerUpChip(s);
    if (result != RES_OK) return result;
    s->Common.PowerState = DECODER_POWER_ON;
    s->Common.Open = 1;
    return RES_OK;
}

// Sends nothing to the chip: its registers keep their values and only the object's state goes to
// 3. Power changes are refused until the next Open.
RESULT Close(DecoderChipOps* table) {
    DecoderChip3State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    if (!s->Registers) return RES_NO_BUS_HANDLE;
    s->Registers->Bus = nullptr;
    s->Common.Open = 0;
    s->Common.PowerState = DECODER_POWER_OFF;
    return RES_OK;
}

const DecoderPowerTarget kOrder[] = {DECODER_POWER_TARGET_INTERRUPT_UNIT,
                                     DECODER_POWER_TARGET_VIDEO, DECODER_POWER_TARGET_AUDIO};

RESULT SetPowerState(DecoderChipOps* table, ULONG state, ULONG requester) {
    if (!table) return RES_INVALID_ARG;
    DecoderChip3State* s = StateOf(table);
    if (!s || !s->Common.Open || !s->Common.Params || !s->Registers) return RES_NOT_INITIALIZED;
    if (state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    if (state == s->Common.PowerState) return RES_OK;
    if (state == DECODER_POWER_ON) {
        // The chip is powered before the components hear of it; on the way down they hear first,
        // while it still has power.
        if (PowerUpChip(s) != RES_OK) return RES_NOT_INITIALIZED;
        DecoderChip_SendPower(s->Common.Params, kOrder, ARRAYSIZE(kOrder), state, requester);
    } else if (state == DECODER_POWER_OFF) {
        DecoderChip_SendPower(s->Common.Params, kOrder, ARRAYSIZE(kOrder), state, requester);
        RESULT result = PowerDownChip(s);
        // PowerState is left at its old value, so a repeated request runs the power-down again.
        if (result != RES_OK) return result;
    } else {
        // States 1 and 2 are accepted but not recorded: going from 0 to 1 and then to 3 still runs
        // the whole power-down.
        return RES_OK;
    }
    s->Common.PowerState = state;
    return RES_OK;
}

// Gives the chip's own bus for any kind or device. The address must be non-null, but its bytes are
// not read, and nothing is allocated.
RESULT OpenSubBus(DecoderChipOps* table, ULONG kind, const UCHAR* address, ULONG addressLength,
                  HalBusFunctionTable** bus, DecoderChipOps* argument) {
    UNREFERENCED_PARAMETER(kind);
    UNREFERENCED_PARAMETER(addressLength);
    UNREFERENCED_PARAMETER(argument);
    DecoderChip3State* s = StateOf(table);
    if (!s || !address || !bus) return RES_NULL_ARG;
    *bus = s->Bus;
    return RES_OK;
}

RESULT GetBusHandle(DecoderChipOps* table, HalBusFunctionTable** bus) {
    DecoderChip3State* s = StateOf(table);
    if (!bus) return RES_NULL_ARG;
    *bus = s ? s->SerialBus : nullptr;
    return *bus ? RES_OK : RES_NULL_ARG;
}

RESULT GetGateControl(DecoderChipOps* table, DecoderGateControl** control) {
    DecoderChip3State* s = StateOf(table);
    if (!s || !control) return RES_NULL_ARG;
    *control = s->GateControl;
    return *control ? RES_OK : RES_NULL_ARG;
}

RESULT GetGate(DecoderChipOps* table, ULONG selector, PVOID argument1, PVOID argument2,
               PVOID* gate) {
    UNREFERENCED_PARAMETER(selector);
    UNREFERENCED_PARAMETER(argument1);
    UNREFERENCED_PARAMETER(argument2);
    DecoderChip3State* s = StateOf(table);
    if (!s || !gate) return RES_NULL_ARG;
    *gate = s->Gate;
    return s->Gate ? RES_OK : RES_INVALID_ARG;
}

// Everything the chip keeps besides its state; the gate is not touched.
RESULT Build(DecoderChip3State* s) {
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(RegisterAccess));
    if (result != RES_OK) return result;
    s->Registers = static_cast<RegisterAccess*>(block);
    ComponentLock* lock = nullptr;
    result = SharedLock_AddUser(&g_chip3Lock, &lock);
    if (result != RES_OK) return result;
    result = DecoderSerialBus_Create(s->Bus, lock, &kAudioPage, RES_LOCKED, &s->SerialBus);
    if (result != RES_OK) {
        SharedLock_RemoveUser(&g_chip3Lock);
        return result;
    }
    // The gate gets the plain bus and the same lock instead of the serialised handle, since its
    // read and write of the gate register must be one step under that lock.
    result = DecoderI2cGate_Create(s->Bus, GATE_ACCESS_FIELD, lock, &s->Gate);
    if (result == RES_OK) result = DecoderGateControl_Create(s->Gate, true, false, &s->GateControl);
    return result;
}

} // namespace

DecoderChip3State* DecoderChip3_State(DecoderChipOps* table) {
    return table ? static_cast<DecoderChip3State*>(table->State) : nullptr;
}

ULONG DecoderChip3_LockUsers() { return SharedLock_Users(&g_chip3Lock); }

RESULT DecoderChip3_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus) {
    if (!table || !block || !bus || blockLength < DECODER_CHIP_MIN_SETTINGS) return RES_NULL_ARG;
    PVOID block0 = nullptr;
    RESULT result = AllocateBlock(&block0, sizeof(DecoderChip3State));
    if (result != RES_OK) return result;
    DecoderChip3State* s = static_cast<DecoderChip3State*>(block0);
    s->ConfigId = DecoderChipSettings_ConfigId(block);
    s->Bus = bus;
    DecoderChipSettings_Modes(block, blockLength, &s->Common);
    // Attached before Build, so that Destroy can find and free a half-built state through the
    // table.
    table->State = s;
    result = Build(s);
    if (result != RES_OK) {
        Destroy(table);
        return result;
    }
    // Slots are filled only once everything exists; after a failure the table holds no state and
    // none of these functions.
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = DecoderChip_GetPowerState;
    table->SetPowerState = SetPowerState;
    table->OpenSubBus = OpenSubBus;
    table->GetBusHandle = GetBusHandle;
    table->GetGateControl = GetGateControl;
    table->GetGate = GetGate;
    table->GetInterface = DecoderChip_GetInterfaceNone;
    return RES_OK;
}
