/*
 * Drives a two-level tree of interrupt enable and status registers over the HAL bus and passes
 * pending bits to registered handlers. A caller creates a set, claims a bit by name, gives it a
 * handler through InterruptRegs1_SetHandler and releases it when done. Some first-level bits stand
 * for a whole group of second-level bits; enabling the first bit of a group makes
 * InterruptRegs1_DispatchGroup the handler of its first-level bit, and the calls fan out from
 * there. A record's State decides whether its handler may run, and the masks in the set tell when
 * a group starts and stops.
 */
#include "driver/components/decoders/variant1/InterruptRegisters1.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

constexpr ULONG kSingleByte = 0x01; // one byte at a 16-bit address
constexpr ULONG kTwoBytes = 0x02;   // two bytes, least significant first

// The position is the bit number in the group's registers; a null keeps the place of a bit that
// cannot be claimed.
const char* const kHdNames[] = {"0_2ND_HD_HL", "1_2ND_HD_RDCAP", nullptr, "3_2ND_HD_FIDT",
                                "4_2ND_HD_INTL"};
const char* const kSdNames[] = {"0_2ND_NFLD",  "1_2ND_HLCK", "2_2ND_DCSTD",
                                "3_2ND_NOT_SUPPORTED", "4_2ND_INTL", "5_2ND_HLVLN",
                                "6_2ND_FIDT",  "7_2ND_STTB", nullptr,
                                nullptr,       nullptr,      "11_2ND_RDCAP"};
const char* const kDcNames[] = {"0_DCSTATE0", "1_2ND_NOT_SUPPORTED", "2_DCSTATE1",
                                "3_2ND_NOT_SUPPORTED", "4_DCSTATE2", "5_2ND_NOT_SUPPORTED",
                                "6_2ND_DCONN01", "7_2ND_DCONN11"};
const char* const kErrorNames[] = {"0_2ND_ERROFPIP", "1_2ND_ERRVSCAL", "2_2ND_ERRDIGVIDO"};

// Null matches nothing, not even null, so the gaps in the name lists are not found. The loop stops
// at the first difference or at the end of a; equal characters there mean that both strings ended
// together.
bool SameName(const char* a, const char* b) {
    if (!a || !b) return false;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool IsGroupBit(const InterruptBitRecord* bit) { return (bit->BitId & INTERRUPT_BIT_ID_GROUP) != 0; }
// The first-level bit of a record: its own, or its group's.
ULONG FirstLevelBitOf(const InterruptBitRecord* bit) { return bit->BitId & 0xFF; }
// Undoes the id built in InterruptRegs1_Create: bit 4 of the group on first-level bit 5 is the
// flag plus 4 * 256 + 5 = 0x405. Without the flag, the shift by 8 gives 4.
ULONG GroupBitOf(const InterruptBitRecord* bit) {
    return (bit->BitId - INTERRUPT_BIT_ID_GROUP) >> 8;
}

// Returns INTERRUPT_GROUP_COUNT when the bit has no group. Callers index with the result
// unchecked, which holds because they pass bits of group records, whose ids come from
// kInterruptGroups1 itself.
ULONG GroupIndexOf(ULONG firstLevelBit) {
    for (ULONG g = 0; g < INTERRUPT_GROUP_COUNT; ++g)
        if (kInterruptGroups1[g].FirstLevelBit == firstLevelBit) return g;
    return INTERRUPT_GROUP_COUNT;
}

RESULT Read(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG* value) {
    return RegisterField_Read(bus, 0, &field, value);
}

RESULT Write(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG value) {
    return RegisterField_Write(bus, 0, &field, &value);
}

// Read-modify-write of an enable register: RES_READ_FAILED when the read fails, RES_WRITE_FAILED when
// the write does.
RESULT UpdateBits(HalBusFunctionTable* bus, const RegisterFieldDescriptor& field, ULONG set,
                  ULONG clear) {
    ULONG value = 0;
    if (Read(bus, field, &value) != RES_OK) return RES_READ_FAILED;
    // Clear goes before set, so a bit named in both ends up set.
    value = (value & ~clear) | set;
    if (Write(bus, field, value) != RES_OK) return RES_WRITE_FAILED;
    return RES_OK;
}

// Writes back what a status register reads: clears every pending bit.
RESULT ClearAllPending(HalBusFunctionTable* bus, const RegisterFieldDescriptor& status) {
    ULONG value = 0;
    RESULT result = Read(bus, status, &value);
    // Writing 1 clears a status bit, so this clears only what was pending at the read; a bit that
    // comes up in between stays.
    if (result == RES_OK) result = Write(bus, status, value);
    return result;
}

// Clears one bit of a status register when it is pending.
RESULT ClearOne(HalBusFunctionTable* bus, const RegisterFieldDescriptor& status, ULONG bit) {
    ULONG value = 0;
    RESULT result = Read(bus, status, &value);
    if (result != RES_OK) return result;
    if (!(value & (1u << bit))) return RES_OK;
    // Writes the single bit, not the value read, so that the other pending bits survive.
    return Write(bus, status, 1u << bit);
}

// The release writes pair with the acquire reads in InterruptRegs1_CallHandler, which takes no
// lock.
void Publish(InterruptBitRecord* bit, InterruptBitHandler handler, PVOID argument) {
    WritePointerRelease((PVOID volatile*)&bit->Handler, (PVOID)handler);
    WritePointerRelease(&bit->Argument, argument);
}

// The first reset of the set's life: first level disabled, pending
// first-level bits cleared.
RESULT ResetHardware(InterruptRegisterSet1* set) {
    // The flag is set only after both steps succeed, so a failed reset is tried again at the next
    // InterruptRegs1_SetHandler. Once set, it keeps later calls from switching off bits already
    // enabled.
    if (set->Flags & INTERRUPT_REGS1_RESET) return RES_OK;
    RESULT result = Write(set->Bus, kInterruptFirstEnable, 0);
    if (result == RES_OK) result = ClearAllPending(set->Bus, kInterruptFirstStatus);
    if (result == RES_OK) set->Flags |= INTERRUPT_REGS1_RESET;
    return result;
}

// The bit's own enable comes last among the register writes, when the dispatcher and the
// first-level bit are in place, so an event has a way to its handler. The masks change only after
// that, so a failed first enable starts over with the clearing.
RESULT EnableGroupBit(InterruptRegisterSet1* set, InterruptBitRecord* bit) {
    const ULONG j = FirstLevelBitOf(bit), k = GroupBitOf(bit);
    const ULONG g = GroupIndexOf(j);
    const InterruptGroup1& group = kInterruptGroups1[g];
    InterruptBitRecord* summary = &set->FirstLevel[j];
    RESULT result = RES_OK;
    if (set->GroupMask[g] == 0) {
        // The group's first bit: stale status goes, the group dispatcher
        // takes the first-level bit.
        result = Write(set->Bus, group.Enable, 0);
        if (result == RES_OK) result = ClearAllPending(set->Bus, group.Status);
        if (result != RES_OK) return result;
        Publish(summary, InterruptRegs1_DispatchGroup, bit);
        result = UpdateBits(set->Bus, kInterruptFirstEnable, 1u << j, 0);
        if (result != RES_OK) return result;
    } else if (!(set->GroupMask[g] & (1u << k))) {
        // The group runs already: the bit's own stale status goes, so that
        // what it latched while nobody listened (a field rate detected
        // before a capture started) is not taken for a new event.
        result = ClearOne(set->Bus, group.Status, k);
        if (result != RES_OK) return result;
    }
    // InterruptRegs1_CallHandler skips records below INTERRUPT_BIT_HANDLED, so the first-level
    // record must be raised too. A later claim of its name is then refused, as it is no longer
    // free.
    if (ReadAcquire(&summary->State) < INTERRUPT_BIT_HANDLED)
        WriteRelease(&summary->State, INTERRUPT_BIT_HANDLED);
    result = UpdateBits(set->Bus, group.Enable, 1u << k, 0);
    if (result != RES_OK) return result;
    set->GroupMask[g] |= 1u << k;
    set->FirstLevelMask |= 1u << j;
    return RES_OK;
}

// The group shares one first-level bit, which goes off only with the last bit of the mask: from
// 0x12, disabling bit 1 leaves 0x10 and the first level on; disabling bit 4 then turns it off.
RESULT DisableGroupBit(InterruptRegisterSet1* set, InterruptBitRecord* bit) {
    const ULONG j = FirstLevelBitOf(bit), k = GroupBitOf(bit);
    const ULONG g = GroupIndexOf(j);
    set->GroupMask[g] &= ~(1u << k);
    RESULT result = UpdateBits(set->Bus, kInterruptGroups1[g].Enable, 0, 1u << k);
    if (result != RES_OK || set->GroupMask[g] != 0) return result;
    set->FirstLevelMask &= ~(1u << j);
    return UpdateBits(set->Bus, kInterruptFirstEnable, 0, 1u << j);
}

RESULT DisableFirstLevelBit(InterruptRegisterSet1* set, InterruptBitRecord* bit) {
    const ULONG i = FirstLevelBitOf(bit);
    set->FirstLevelMask &= ~(1u << i);
    return UpdateBits(set->Bus, kInterruptFirstEnable, 0, 1u << i);
}

// Stops the interrupt at the registers only; the record keeps its state and handler.
RESULT Disable(InterruptRegisterSet1* set, InterruptBitRecord* bit) {
    return IsGroupBit(bit) ? DisableGroupBit(set, bit) : DisableFirstLevelBit(set, bit);
}

RESULT Enable(InterruptRegisterSet1* set, InterruptBitRecord* bit,
              const InterruptHandlerDescription* description) {
    // Handler and state are in place before the enable bit is written, so an interrupt that fires
    // at once finds its handler.
    Publish(bit, description->Handler, description->Argument);
    WriteRelease(&bit->State, INTERRUPT_BIT_HANDLED);
    if (IsGroupBit(bit)) return EnableGroupBit(set, bit);
    const ULONG i = FirstLevelBitOf(bit);
    RESULT result = UpdateBits(set->Bus, kInterruptFirstEnable, 1u << i, 0);
    if (result == RES_OK) set->FirstLevelMask |= 1u << i;
    return result;
}

} // namespace

const RegisterFieldDescriptor kInterruptFirstEnable = {0x500, 0, 16, kTwoBytes};
const RegisterFieldDescriptor kInterruptFirstStatus = {0x502, 0, 16, kTwoBytes};

// The order gives the index used for GroupMask and Groups. The first number of a row is the
// first-level bit the group reports through; those bits carry 1ST in kInterruptFirstLevelNames.
const InterruptGroup1 kInterruptGroups1[INTERRUPT_GROUP_COUNT] = {
    {3, {0x506, 0, 8, kSingleByte}, {0x507, 0, 8, kSingleByte}, ARRAYSIZE(kHdNames), kHdNames},
    {4, {0x509, 0, 16, kTwoBytes}, {0x50b, 0, 16, kTwoBytes}, ARRAYSIZE(kSdNames), kSdNames},
    {5, {0x50f, 0, 8, kSingleByte}, {0x510, 0, 8, kSingleByte}, ARRAYSIZE(kDcNames), kDcNames},
    {13, {0x512, 0, 8, kSingleByte}, {0x513, 0, 8, kSingleByte}, ARRAYSIZE(kErrorNames),
     kErrorNames},
};

const char* const kInterruptFirstLevelNames[INTERRUPT_FIRST_LEVEL_BITS] = {
    "0_SCALER_ENDOFFIELDPD", "1_SCALER_ENDOFFIELDPC", "2_SCALER_LINE24", "3_1ST_HDTV",
    "4_1ST_SDTV",            "5_1ST_AVDETECT",        "6_IIC_BUSY",      "7_IIC_STATUS",
    "8_DD_MONITOR",          "9_DD_STATUS",           "10_IR_OUT_IRQ",   "11_IR_IN_IRQ",
    "12_HIST_READY",         "13_1ST_PROC_ERROR",
};

RESULT InterruptRegs1_Create(HalBusFunctionTable* bus, InterruptRegisterSet1** out) {
    if (!out) return RES_NULL_TABLE;
    *out = nullptr;
    if (!bus) return RES_INVALID_ARG;
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(InterruptRegisterSet1));
    if (result != RES_OK) return RES_NO_MEMORY;
    InterruptRegisterSet1* set = static_cast<InterruptRegisterSet1*>(block);
    set->Bus = bus;
    for (ULONG i = 0; i < INTERRUPT_FIRST_LEVEL_BITS; ++i) {
        set->FirstLevel[i].Set = set;
        set->FirstLevel[i].BitId = INTERRUPT_BIT_ID_FIRST_LEVEL + i;
    }
    for (ULONG g = 0; g < INTERRUPT_GROUP_COUNT; ++g) {
        for (ULONG k = 0; k < INTERRUPT_GROUP_MAX_BITS; ++k) {
            set->Groups[g][k].Set = set;
            // Slots past the group's BitCount get an id too, but claims and dispatch stop at
            // BitCount.
            set->Groups[g][k].BitId =
                INTERRUPT_BIT_ID_GROUP + k * 256 + kInterruptGroups1[g].FirstLevelBit;
        }
    }
    if (ComponentOs_LockCreate(&set->Lock) != RES_OK) {
        FreeMemory(set);
        return INTERRUPT_REGS1_HARDWARE_FAILED;
    }
    *out = set;
    return RES_OK;
}

// Bit pointers from InterruptRegs1_Claim point into the set and die with it. No register is
// written here, so enabled bits are to be released first.
RESULT InterruptRegs1_Destroy(InterruptRegisterSet1* set) {
    if (!set || !set->Bus) return RES_NULL_TABLE;
    ComponentOs_LockDestroy(set->Lock);
    FreeMemory(set);
    return RES_OK;
}

// First-level names are searched before the groups and the first match wins: 3_2ND_NOT_SUPPORTED
// stands in two lists and gives the bit of kSdNames, the earlier group.
RESULT InterruptRegs1_Claim(InterruptRegisterSet1* set, const char* name, InterruptBitRecord** bit) {
    if (!set || !name || !bit) return RES_NULL_ARG;
    *bit = nullptr;
    InterruptBitRecord* found = nullptr;
    for (ULONG i = 0; i < INTERRUPT_FIRST_LEVEL_BITS && !found; ++i)
        if (SameName(kInterruptFirstLevelNames[i], name)) found = &set->FirstLevel[i];
    for (ULONG g = 0; g < INTERRUPT_GROUP_COUNT && !found; ++g) {
        const InterruptGroup1& group = kInterruptGroups1[g];
        for (ULONG k = 0; k < group.BitCount && !found; ++k)
            if (SameName(group.Names[k], name)) found = &set->Groups[g][k];
    }
    if (!found) return INTERRUPT_REGS1_NAME_NOT_FOUND;
    if (ReadAcquire(&found->State) != INTERRUPT_BIT_FREE) return INTERRUPT_REGS1_ALREADY_CLAIMED;
    WriteRelease(&found->State, INTERRUPT_BIT_CLAIMED);
    *bit = found;
    return RES_OK;
}

RESULT InterruptRegs1_Release(InterruptBitRecord* bit) {
    if (!bit || !bit->Set) return RES_NULL_ARG;
    LONG state = ReadAcquire(&bit->State);
    if (state == INTERRUPT_BIT_FREE) return INTERRUPT_REGS1_NOT_CLAIMED;
    // When switching off fails, the bit stays claimed with its handler, so the release can be
    // tried again.
    if (state >= INTERRUPT_BIT_HANDLED && Disable(bit->Set, bit) != RES_OK)
        return INTERRUPT_REGS1_HARDWARE_FAILED;
    WriteRelease(&bit->State, INTERRUPT_BIT_FREE);
    Publish(bit, nullptr, nullptr);
    return RES_OK;
}

RESULT InterruptRegs1_SetHandler(InterruptBitRecord* bit,
                                 const InterruptHandlerDescription* description) {
    // A handler is required even when the description asks to disable.
    if (!description || !description->Handler) return INTERRUPT_REGS1_NULL_HANDLER;
    if (!bit || !bit->Set) return RES_NULL_ARG;
    InterruptRegisterSet1* set = bit->Set;
    // Keeps two callers from mixing their read-modify-writes of the enable registers and their
    // changes to the masks.
    if (ComponentOs_LockAcquire(set->Lock) != RES_OK) return INTERRUPT_REGS1_HARDWARE_FAILED;
    RESULT result = ResetHardware(set);
    if (result == RES_OK)
        result = description->Enable ? Enable(set, bit, description) : Disable(set, bit);
    ComponentOs_LockRelease(set->Lock);
    return result == RES_OK ? (RESULT)RES_OK : (RESULT)INTERRUPT_REGS1_HARDWARE_FAILED;
}

RESULT InterruptRegs1_ClearPending(InterruptBitRecord* bit) {
    if (!bit || !bit->Set) return RES_NULL_ARG;
    HalBusFunctionTable* bus = bit->Set->Bus;
    if (IsGroupBit(bit)) {
        const ULONG g = GroupIndexOf(FirstLevelBitOf(bit));
        ClearOne(bus, kInterruptGroups1[g].Status, GroupBitOf(bit));
    } else {
        ClearOne(bus, kInterruptFirstStatus, FirstLevelBitOf(bit));
    }
    return RES_OK;
}

// A null record, one not yet handled or one without a handler counts as success. The state is read
// first, with acquire, so that the handler Enable published before it is seen.
RESULT InterruptRegs1_CallHandler(InterruptBitRecord* bit) {
    if (!bit || ReadAcquire(&bit->State) < INTERRUPT_BIT_HANDLED) return RES_OK;
    auto handler = (InterruptBitHandler)ReadPointerAcquire((PVOID const volatile*)&bit->Handler);
    PVOID argument = ReadPointerAcquire(&bit->Argument);
    return handler ? handler(argument) : RES_OK;
}

// The argument is the record of whichever bit started the group. Only its set and first-level bit
// are used, and a release leaves both in the record, so the group's other bits are still served
// after that one is released.
RESULT InterruptRegs1_DispatchGroup(PVOID bitHandle) {
    InterruptBitRecord* bit = static_cast<InterruptBitRecord*>(bitHandle);
    if (!bit || !bit->Set || !IsGroupBit(bit)) return RES_NULL_ARG;
    InterruptRegisterSet1* set = bit->Set;
    const ULONG j = FirstLevelBitOf(bit);
    const ULONG g = GroupIndexOf(j);
    const InterruptGroup1& group = kInterruptGroups1[g];
    ULONG pending = 0;
    RESULT result = Read(set->Bus, group.Status, &pending);
    if (result != RES_OK) return result;
    // In the first group, pending 0x12 calls bits 1 and 4. Handler results are dropped, so one
    // failure does not stop the others.
    for (ULONG k = 0; k < group.BitCount; ++k)
        if (pending & (1u << k)) InterruptRegs1_CallHandler(&set->Groups[g][k]);
    // The first-level bit is cleared after the handlers have run. The group's status is only read
    // here; InterruptRegs1_ClearPending clears a single bit of it.
    return ClearOne(set->Bus, kInterruptFirstStatus, j);
}
