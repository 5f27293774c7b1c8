/*
 * Implements the operations of one decoder chip behind a DecoderChipOps table whose State pointer
 * leads to the chip's DecoderChip1State. Create claims an instance number, allocates the state and
 * builds a chain in which each part rests on the one before: lock, serialised bus, I2C gate, gate
 * control. Open must follow before power changes are accepted, because it supplies the path
 * parameters and the clock record that they work on. SetPowerState compares the wanted state with
 * the stored one and runs PowerUp or PowerDown, which differ in whether clocks or components go
 * first. Close gives the clock record up, and Destroy takes the chain apart in reverse.
 */
#include "driver/components/decoders/DecoderChip1.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderChipRegisters.h"
#include "driver/components/decoders/DecoderClockRecord.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderI2cGate.h"
#include "driver/components/decoders/DecoderMailbox.h"
#include "driver/components/decoders/DecoderSerialBus.h"
#include "driver/components/decoders/DecoderSubBus.h"
#include "driver/components/decoders/RegisterField.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

// Shared by all chips of this variant. Create claims an entry and Destroy releases it, and the
// index also selects the clock record, so two live chips never share a record.
ComponentInstanceTable DECODER_CHIP_TABLE;

namespace {

// Identify compares the whole register value with these two codes; a supported chip with any other
// code is treated as revision 4.
constexpr ULONG REVISION_CODE_2 = 0xA22011;
constexpr ULONG REVISION_CODE_1 = 0xC12201;
constexpr ULONG CLOSE_CONTROL_VALUE = 0x31;
constexpr ULONG IDENTIFY_0519_LOW = 8;
constexpr ULONG IDENTIFY_051B_BITS = 0x21;

// Gives null for a null table as well as for a missing state, so one test of the result covers
// both cases in the handlers below.
DecoderChip1State* StateOf(DecoderChipOps* table) { return DecoderChip1_State(table); }

RESULT Read(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG* value) {
    return RegisterField_Read(bus, 0, &field, value);
}

// The value is taken by copy so that constants can be passed, while RegisterField_Write is given
// the address of that copy.
RESULT Write(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG value) {
    return RegisterField_Write(bus, 0, &field, &value);
}

// The fields the identification changes and puts back afterwards.
struct IdentifySaved {
    ULONG Clock0518, Clock0519Low, Clock051A, Clock051B, MailboxBit9, Clock07ACBit8;
};

// Stops at the first read that fails. Nothing has been changed on the chip by then, so Identify
// can return without restoring.
RESULT SaveFields(HalBusFunctionTable* bus, IdentifySaved* saved) {
    RESULT result = Read(bus, kDecoderClock0518, &saved->Clock0518);
    if (result == RES_OK) result = Read(bus, kDecoderClock0519Low, &saved->Clock0519Low);
    if (result == RES_OK) result = Read(bus, kDecoderClock051A, &saved->Clock051A);
    if (result == RES_OK) result = Read(bus, kDecoderClock051B, &saved->Clock051B);
    if (result == RES_OK) result = Read(bus, kDecoderMailboxBit9, &saved->MailboxBit9);
    if (result == RES_OK) result = Read(bus, kDecoderClock07ACBit8, &saved->Clock07ACBit8);
    return result;
}

RESULT RestoreFields(HalBusFunctionTable* bus, const IdentifySaved& saved) {
    RESULT result = Write(bus, kDecoderClock0518, saved.Clock0518);
    if (result == RES_OK) result = Write(bus, kDecoderClock0519Low, saved.Clock0519Low);
    if (result == RES_OK) result = Write(bus, kDecoderClock051A, saved.Clock051A);
    if (result == RES_OK) result = Write(bus, kDecoderClock051B, saved.Clock051B);
    if (result == RES_OK) result = Write(bus, kDecoderMailboxBit9, saved.MailboxBit9);
    if (result == RES_OK) result = Write(bus, kDecoderClock07ACBit8, saved.Clock07ACBit8);
    return result;
}

// Reads the identification and the revision with the chip's clocks held as
// the revision read needs them, then puts the clock fields back. The
// revision number is 0 for a chip that is not the supported one.
RESULT Identify(HalBusFunctionTable* bus, ULONG* revision) {
    *revision = 0;
    // Both identification values are read before any clock field is touched; they are judged only
    // after the revision read.
    ULONG idA = 0, idB = 0;
    RESULT result = Read(bus, kDecoderChipIdA, &idA);
    if (result == RES_OK) result = Read(bus, kDecoderChipIdB, &idB);
    IdentifySaved saved = {};
    if (result == RES_OK) result = SaveFields(bus, &saved);
    if (result != RES_OK) return result;

    result = Write(bus, kDecoderClock0518, 1);
    if (result == RES_OK) result = Write(bus, kDecoderClock0519Low, IDENTIFY_0519_LOW);
    if (result == RES_OK) result = Write(bus, kDecoderClock051A, 0);
    // The two bits are added to the saved value instead of replacing it: a saved 0x78 is written
    // as 0x79, and RestoreFields later writes 0x78 again.
    if (result == RES_OK) result = Write(bus, kDecoderClock051B, saved.Clock051B | IDENTIFY_051B_BITS);
    // This is the value saved a moment ago, so the bit itself does not change at this step.
    if (result == RES_OK) result = Write(bus, kDecoderClock07ACBit8, saved.Clock07ACBit8);
    if (result == RES_OK) result = Write(bus, kDecoderMailboxBit9, 1);
    ULONG code = 0;
    // Read into a local, so a failure here leaves the caller's revision at 0.
    if (result == RES_OK) result = Read(bus, kDecoderRevision, &code);
    if (result != RES_OK) return result;

    // Both identification values must match. Code 0xA22011 then gives 2, 0xC12201 gives 1 and, for
    // example, 0x123456 gives 4. On a mismatch the revision stays 0 and the function still goes on
    // to restore the fields and can return RES_OK; it is DecoderClock_Register that refuses
    // revision 0.
    if (idA == DECODER_CHIP_ID && idB == DECODER_CHIP_ID)
        *revision = code == REVISION_CODE_2 ? 2 : code == REVISION_CODE_1 ? 1 : 4;
    return RestoreFields(bus, saved);
}

// Also cleans up after a BuildBuses that stopped halfway, which is why the gate and the lock are
// tested before use. The order matters: the gate control refers to the gate, the gate to the
// serial bus, and the serial bus to the lock. The clock record is not touched here, so an open
// chip has to go through Close first.
RESULT Destroy(DecoderChipOps* table) {
    DecoderChip1State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    DecoderGateControl_Free(s->GateControl);
    if (s->Gate) s->Gate->Release(s->Gate);
    DecoderSerialBus_Destroy(s->SerialBus);
    if (s->SerialLock) ComponentOs_LockDestroy(s->SerialLock);
    // Needs s->Instance, so it has to come before the state is freed.
    InstanceTable_Release(&DECODER_CHIP_TABLE, s->Instance, table);
    FreeMemory(s);
    table->State = nullptr;
    return RES_OK;
}

RESULT Open(DecoderChipOps* table, DecoderOpenParams* params) {
    DecoderChip1State* s = StateOf(table);
    if (!s || !params) return RES_NULL_ARG;
    // A second Open without a Close is refused before it can disturb the clock record in use.
    if (s->Common.Open) return RES_INVALID_ARG;
    // Only the pointer is kept. The caller's parameters must stay valid while the chip is open,
    // since power changes reach the path through them.
    s->Common.Params = params;

    ULONG revision = 0;
    RESULT result = Identify(s->SerialBus, &revision);
    if (result != RES_OK) return result;
    s->Common.Revision = revision;

    DecoderClockRecord* clock = nullptr;
    // An unsupported chip fails here, because Identify reported revision 0. The record works on
    // the chip's own bus handle, whereas the identification went through the serialised one.
    result = DecoderClock_Register(s->Instance, s->Bus, s->ConfigId, revision);
    if (result == RES_OK) result = DecoderClock_Take(s->Instance, &clock);
    if (result != RES_OK) return result;
    // The record checks its own sequence: it must be taken before it is loaded and loaded before
    // the clocks are operated. Enabling comes last, when the settings have been applied.
    result = DecoderClock_Load(clock);
    if (result == RES_OK) result = DecoderClock_Apply(clock);
    if (result == RES_OK)
        result = DecoderClock_Operation(clock, DECODER_CLOCK_OP_ENABLE, DECODER_CLOCK_SELECTOR);
    if (result != RES_OK) {
        // A failed Open leaves no record taken: the next Open registers it
        // afresh instead of finding it in use.
        DecoderClock_Abandon(clock);
        return result;
    }
    // Reached only when every clock step has succeeded, so a failed Open leaves Clock null and the
    // chip marked as not open.
    s->Clock = clock;
    s->Common.PowerState = DECODER_POWER_ON;
    s->Common.Open = 1;
    return RES_OK;
}

RESULT Close(DecoderChipOps* table) {
    DecoderChip1State* s = StateOf(table);
    if (!s) return RES_NULL_ARG;
    // A record that cannot be shut down keeps the chip open.
    RESULT result = DecoderClock_ShutDown(s->Clock);
    if (result == RES_OK) {
        s->Clock = nullptr;
        s->Common.Params = nullptr;
        s->Common.Open = 0;
    }
    // This write goes out even when the clock record could not be shut down. The shutdown error
    // wins over the write's own result, so the caller learns why the chip is still open.
    RESULT written = Write(s->SerialBus, kDecoderCloseControl, CLOSE_CONTROL_VALUE);
    return result != RES_OK ? result : written;
}

// The notification order on the way up. The interrupt unit comes first in both directions, and the
// infrared decoder is listed only here.
const DecoderPowerTarget kUpOrder[] = {DECODER_POWER_TARGET_INTERRUPT_UNIT,
                                       DECODER_POWER_TARGET_VIDEO, DECODER_POWER_TARGET_AUDIO,
                                       DECODER_POWER_TARGET_IR};
const DecoderPowerTarget kDownOrder[] = {DECODER_POWER_TARGET_INTERRUPT_UNIT,
                                         DECODER_POWER_TARGET_VIDEO, DECODER_POWER_TARGET_AUDIO};
const DecoderPowerTarget kVideoOnly[] = {DECODER_POWER_TARGET_VIDEO};

// Towards state 0 (working): the clocks come back before the components.
RESULT PowerUp(DecoderChip1State* s, ULONG state, ULONG requester) {
    // Still the old state, because SetPowerState stores the new one only after this function has
    // succeeded.
    const ULONG current = s->Common.PowerState;
    RESULT result = RES_OK;
    // Targets 0 and 1 need the clock record back in its working state. Going from 3 to 2 skips
    // this block and only enables the clocks before the components are told.
    if (state <= DECODER_POWER_STANDBY1) {
        result = DecoderClock_SetPower(s->Clock, DECODER_POWER_ON, 1);
        if (result != RES_OK) return result;
        // From state 1 the target can only be 0. The gate is closed and only the video decoder is
        // told, matching what PowerDown does for state 1. From 2 or 3 the clock settings are
        // rewritten instead.
        if (current == DECODER_POWER_STANDBY1) {
            s->Gate->SetState(s->Gate, 0, 0);
            DecoderChip_SendPower(s->Common.Params, kVideoOnly, 1, DECODER_POWER_ON, requester);
        } else {
            result = DecoderClock_Operation(s->Clock, DECODER_CLOCK_OP_REWRITE,
                                            DECODER_CLOCK_SELECTOR);
            if (result != RES_OK) return result;
        }
    }
    result = DecoderClock_Operation(s->Clock, DECODER_CLOCK_OP_ENABLE, DECODER_CLOCK_SELECTOR);
    if (result != RES_OK) return result;
    // After the enable, so the components find their clocks running. Coming from state 1 the video
    // decoder has already been told above and the list is skipped.
    if (current != DECODER_POWER_STANDBY1)
        DecoderChip_SendPower(s->Common.Params, kUpOrder, ARRAYSIZE(kUpOrder), state, requester);
    return RES_OK;
}

// Towards state 3 (off): the components go before the clocks.
RESULT PowerDown(DecoderChip1State* s, ULONG state, ULONG requester) {
    if (state != DECODER_POWER_STANDBY1)
        DecoderChip_SendPower(s->Common.Params, kDownOrder, ARRAYSIZE(kDownOrder), state, requester);
    // From 0 to 3, for example, the interrupt unit, video and audio have been sent state 3 by now;
    // then the clocks are disabled, and last the record is put into state 3.
    if (state != DECODER_POWER_STANDBY1) {
        RESULT result =
            DecoderClock_Operation(s->Clock, DECODER_CLOCK_OP_DISABLE, DECODER_CLOCK_SELECTOR);
        if (result == RES_OK) result = DecoderClock_SetPower(s->Clock, state, 1);
        return result;
    }
    // Settings mode A other than 1 selects the power-down form of state 1.
    RESULT result = DecoderClock_SetPower(s->Clock, DECODER_POWER_STANDBY1, s->Common.ModeA != 1);
    if (result != RES_OK) return result;
    // In state 1 the order is reversed: the clock record changes first, and if that fails the
    // video decoder is not told at all.
    DecoderChip_SendPower(s->Common.Params, kVideoOnly, 1, DECODER_POWER_STANDBY1, requester);
    return RES_OK;
}

// Higher numbers mean less power, so a smaller target goes up and a larger one down. Asking for
// the current state succeeds without touching clocks or components. After a failure the stored
// state stays the old one, so the same request is carried out again if repeated.
RESULT SetPowerState(DecoderChipOps* table, ULONG state, ULONG requester) {
    if (!table) return RES_INVALID_ARG;
    DecoderChip1State* s = StateOf(table);
    if (!s || !s->Common.Open || !s->Common.Params) return RES_NOT_INITIALIZED;
    if (state > DECODER_POWER_OFF) return RES_INVALID_ARG;
    if (state == s->Common.PowerState) return RES_OK;
    RESULT result = state < s->Common.PowerState ? PowerUp(s, state, requester)
                                                 : PowerDown(s, state, requester);
    if (result != RES_OK) return result;
    s->Common.PowerState = state;
    return RES_OK;
}

// The sub-bus is opened over the chip's own bus handle, not over the serialised one that
// GetBusHandle gives out.
RESULT OpenSubBus(DecoderChipOps* table, ULONG kind, const UCHAR* address, ULONG addressLength,
                  HalBusFunctionTable** bus, DecoderChipOps* argument) {
    DecoderChip1State* s = StateOf(table);
    if (!s || !address || !bus) return RES_NULL_ARG;
    return DecoderSubBus_Open(s->Bus, kind, address, addressLength, argument, bus);
}

RESULT CloseSubBus(DecoderChipOps* table, HalBusFunctionTable* bus) {
    UNREFERENCED_PARAMETER(table);
    return DecoderSubBus_Close(bus);
}

// The handle stays the chip's property and ends with Destroy. Without a state the caller gets a
// null handle together with RES_NULL_ARG.
RESULT GetBusHandle(DecoderChipOps* table, HalBusFunctionTable** bus) {
    DecoderChip1State* s = StateOf(table);
    if (!bus) return RES_NULL_ARG;
    *bus = s ? s->SerialBus : nullptr;
    return *bus ? RES_OK : RES_NULL_ARG;
}

RESULT GetGateControl(DecoderChipOps* table, DecoderGateControl** control) {
    DecoderChip1State* s = StateOf(table);
    if (!s || !control) return RES_NULL_ARG;
    *control = nullptr;
    if (!s->SerialBus) return RES_INVALID_ARG;
    if (!s->Gate || !s->GateControl) return RES_NULL_ARG;
    // The table prepared with the gate: the I2C devices behind the chip ask
    // for it around every transfer, which then allocates nothing. Its
    // release (slot 11) leaves it to the chip.
    *control = s->GateControl;
    return RES_OK;
}

RESULT ReleaseGateControl(DecoderChipOps* table, DecoderGateControl* control) {
    UNREFERENCED_PARAMETER(table);
    if (!control || !control->Release) return RES_NULL_ARG;
    return control->Release(control);
}

// Creates a new wrapper over the chip's gate on each call, unlike GetGateControl, which returns
// the same table every time. The caller gives the wrapper back through ReleaseGate.
RESULT GetGate(DecoderChipOps* table, ULONG selector, PVOID argument1, PVOID argument2,
               PVOID* gate) {
    DecoderChip1State* s = StateOf(table);
    if (!s || !gate) return RES_NULL_ARG;
    *gate = nullptr;
    // Only selector 0 exists, and a second argument needs a first one: null with a value is
    // refused, a value with null passes. Neither argument is used beyond this test.
    if (selector != 0 || (!argument1 && argument2)) return RES_INVALID_ARG;
    DecoderI2cGate* wrapper = nullptr;
    RESULT result = DecoderI2cGate_CreateWrapper(s->Gate, &wrapper);
    *gate = wrapper;
    return result;
}

// The object must be a pointer that GetGate returned, since it is cast back without a type check.
RESULT ReleaseGate(DecoderChipOps* table, PVOID object) {
    UNREFERENCED_PARAMETER(table);
    DecoderI2cGate* gate = static_cast<DecoderI2cGate*>(object);
    if (!gate || !gate->Release) return RES_NULL_ARG;
    return gate->Release(gate);
}

void FillTable(DecoderChipOps* table) {
    table->Destroy = Destroy;
    table->Open = Open;
    table->Close = Close;
    table->GetPowerState = DecoderChip_GetPowerState;
    table->SetPowerState = SetPowerState;
    table->OpenSubBus = OpenSubBus;
    table->CloseSubBus = CloseSubBus;
    table->GetBusHandle = GetBusHandle;
    table->GetGateControl = GetGateControl;
    table->ReleaseGateControl = ReleaseGateControl;
    table->GetGate = GetGate;
    table->ReleaseGate = ReleaseGate;
    table->GetInterface = DecoderChip_GetInterfaceNone;
}

// The serialised bus handle, the gate over it (closed at first) and the gate
// table that slot 10 hands out.
RESULT BuildBuses(DecoderChip1State* s) {
    // Each step needs the result of the one before, and a failure skips the rest. What was built
    // so far stays in the state for Destroy to remove.
    RESULT result = ComponentOs_LockCreate(&s->SerialLock);
    if (result == RES_OK)
        result = DecoderSerialBus_Create(s->Bus, s->SerialLock, &DECODER_MAILBOX_AUDIO_PAGE,
                                         RES_NOT_INITIALIZED, &s->SerialBus);
    if (result == RES_OK) result = DecoderI2cGate_Create(s->SerialBus, GATE_ACCESS_BYTE, nullptr, &s->Gate);
    if (result == RES_OK) result = DecoderGateControl_Create(s->Gate, false, false, &s->GateControl);
    if (result == RES_OK) result = s->Gate->SetState(s->Gate, 0, 0);
    return result;
}

} // namespace

DecoderChip1State* DecoderChip1_State(DecoderChipOps* table) {
    return table ? static_cast<DecoderChip1State*>(table->State) : nullptr;
}

RESULT DecoderChip1_Create(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                           HalBusFunctionTable* bus) {
    if (!table || !block || !bus || blockLength < DECODER_CHIP_MIN_SETTINGS) return RES_NULL_ARG;
    ULONG instance = 0;
    RESULT result = InstanceTable_Claim(&DECODER_CHIP_TABLE, table, &instance);
    // A full instance table is reported as an unsupported chip, so callers can tell it from a
    // failed allocation.
    if (result == RES_NO_MEMORY) return RES_NOT_SUPPORTED;
    if (result != RES_OK) return result;
    PVOID block0 = nullptr;
    result = AllocateBlock(&block0, sizeof(DecoderChip1State));
    if (result != RES_OK) {
        // Destroy cannot do this yet: without a state it returns at once, so the claimed entry is
        // released by hand.
        InstanceTable_Release(&DECODER_CHIP_TABLE, instance, table);
        return result;
    }
    DecoderChip1State* s = static_cast<DecoderChip1State*>(block0);
    s->Instance = instance;
    s->ConfigId = DecoderChipSettings_ConfigId(block);
    s->Bus = bus;
    s->Table = table;
    DecoderChipSettings_Modes(block, blockLength, &s->Common);
    // Set before BuildBuses, because Destroy finds the half-built parts through this pointer.
    table->State = s;
    FillTable(table);
    result = BuildBuses(s);
    if (result != RES_OK) {
        Destroy(table);
        // Clears the function pointers as well, so a failed Create leaves no handler behind in the
        // table.
        RtlZeroMemory(table, sizeof(*table));
    }
    return result;
}
