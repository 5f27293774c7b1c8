// The core's lock modes, its status queries and the forcing of a standard.
//
// The chip reports its video status in one of two places: with the lock
// mode off in the signal, standard and lock registers (0xcc, 0xce, 0xcf),
// with a lock mode on in the mode status register 0xec.
#include "driver/components/decoders/variant1/VideoCore1.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"

namespace {

// Stage 3 is reported only with the lock mode off. With a lock mode on the best result is stage 2,
// so both must count as locked.
constexpr ULONG LOCK_STAGE_LOCKED = 2, LOCK_STAGE_LOCKED_COLOUR = 3;

bool IsLocked(ULONG stage) { return stage == LOCK_STAGE_LOCKED || stage == LOCK_STAGE_LOCKED_COLOUR; }

// A standard code's register value and class.
struct ForcedStandard {
    // The register value depends on the family as well as the code: code 2 is value 0 in family 0
    // but value 1 in family 1.
    ULONG Family, Code;
    // Class is an index into kClasses and must stay within its three rows.
    UCHAR Value, Class;
};

// Each family and code pair appears once. A pair that is not listed, such as family 1 with code 5,
// cannot be forced.
constexpr ForcedStandard kForced[] = {
    {0, 2, 0, 0}, {0, 3, 1, 1}, {0, 4, 2, 0}, {0, 5, 3, 1}, {0, 6, 5, 2},
    {1, 7, 0, 1}, {1, 2, 1, 0}, {1, 3, 2, 1}, {1, 9, 3, 0}, {1, 8, 4, 1},
};

// What each class writes to 0xa2 bit 3, 0xa4 bits 2..0, 0x98 bit 4 and 0xa9
// bit 7.
struct ClassSettings {
    UCHAR Class1, FilterMode, Class2, PathClass;
};

// Classes 0 and 1 differ only in the first column. Class 2 reverses the other three.
constexpr ClassSettings kClasses[] = {{0, 6, 0, 1}, {1, 6, 0, 1}, {0, 0, 1, 0}};

// Detected standard codes by the value of 0xce bits 4..2, for 50 and 60
// fields.
constexpr UCHAR kDetected50[8] = {2, 3, 4, 5, 0, 6, 0, 0};
// The same register value means different codes at the two rates: value 3 is code 5 at 50 fields
// and code 9 at 60. An entry of 0 means that no code is known for the value.
constexpr UCHAR kDetected60[8] = {7, 2, 3, 9, 7, 0, 0, 0};

// Component standards by the value of 0xeb bits 5..3.
constexpr UCHAR kComponent[8] = {0, 0, 0, 3, 5, 4, 6, 0};

RESULT Read(ULONG instance, const RegisterFieldDescriptor& field, UCHAR* value) {
    return VideoCore1_ReadField(instance, &field, value);
}

RESULT Write(ULONG instance, const RegisterFieldDescriptor& field, UCHAR value) {
    return VideoCore1_WriteField(instance, &field, value);
}

// Reads a status where the chip reports it: with a lock mode on (*modeOn)
// in the mode status register, with it off in the given register.
RESULT ReadStatus(ULONG instance, const RegisterFieldDescriptor& offRegister, UCHAR* value, bool* modeOn) {
    // The mode has to be known first because it selects the register. Callers must then decode the
    // value by *modeOn, since the two places use different bit layouts.
    ULONG mode = 0;
    const RESULT result = VideoCore1_GetLockMode(instance, &mode);
    if (result != RES_OK) return result;
    *modeOn = mode != 0;
    return Read(instance, *modeOn ? kCore1ModeStatus : offRegister, value);
}

} // namespace

RESULT VideoCore1_SetLockMode(ULONG instance, ULONG mode) {
    if (mode == 0) {
        // Switching off leaves the index and wide bits as they were. That is harmless to the mode
        // query, which ignores them while the active bit is clear.
        RESULT result = Write(instance, kCore1LockModeActive, 0);
        if (result == RES_OK) result = Write(instance, kCore1LockModeOff, 1);
        return result;
    }
    RESULT result = Write(instance, kCore1LockModeActive, 1);
    if (result == RES_OK) result = Write(instance, kCore1LockModeOff, 0);
    if (result != RES_OK) return result;
    if (mode >= VIDEO_CORE1_LOCK_MODES) return VIDEO_CORE1_BAD_VALUE;
    // Mode 2 becomes index 1 with the wide bit set, so together with the active bit the register's
    // fields read 0x13.
    result = Write(instance, kCore1LockModeIndex, (UCHAR)(mode - 1));
    if (result == RES_OK) result = Write(instance, kCore1LockModeWide, mode == 1 ? 0 : 1);
    return result;
}

RESULT VideoCore1_GetLockMode(ULONG instance, ULONG* mode) {
    if (!mode) return VIDEO_CORE1_NULL_OUTPUT;
    UCHAR active = 0, index = 0;
    RESULT result = Read(instance, kCore1LockModeActive, &active);
    if (result != RES_OK) return result;
    if (!active) {
        *mode = 0;
        return RES_OK;
    }
    result = Read(instance, kCore1LockModeIndex, &index);
    // Index values 2 and 3 both read back as mode 3. If the index read fails, *mode is left
    // untouched.
    if (result == RES_OK) *mode = index == 0 ? 1 : index == 1 ? 2 : 3;
    return result;
}

RESULT VideoCore1_GetLockStatus(ULONG instance, ULONG* status) {
    if (!status) return VIDEO_CORE1_NULL_OUTPUT;
    UCHAR value = 0;
    bool modeOn = false;
    const RESULT result = ReadStatus(instance, kCore1LockStatus, &value, &modeOn);
    if (result != RES_OK) return result;
    // The mode status has no separate colour stage, so the result here is 2 when locked, 1 when a
    // signal is present without lock, and otherwise 0.
    if (modeOn) {
        *status = (value & CORE1_MODE_STATUS_LOCKED) ? 2 : (value & CORE1_MODE_STATUS_PRESENT) ? 1 : 0;
        return RES_OK;
    }
    if (value > 7) return VIDEO_CORE1_BAD_STATUS;
    // Bit 0 decides first, whatever the other bits hold. Without it a clear bit 1 means stage 2,
    // so 0 and 4 give 2, while 2 gives 1 and 6 gives 0.
    if (value & 0x1) *status = 3;
    else if (!(value & 0x2)) *status = 2;
    else *status = (value & 0x4) ? 0 : 1;
    return RES_OK;
}

RESULT VideoCore1_GetSignalStatus(ULONG instance, ULONG* status) {
    if (!status) return VIDEO_CORE1_NULL_OUTPUT;
    UCHAR value = 0;
    bool modeOn = false;
    const RESULT result = ReadStatus(instance, kCore1SignalStatus, &value, &modeOn);
    // The two cases have different ranges: 0 or 1 with a lock mode on, the raw three-bit field
    // (0..7) with it off.
    if (result == RES_OK) *status = modeOn ? ((value & CORE1_MODE_STATUS_SIGNAL) ? 1 : 0) : value;
    return result;
}

RESULT VideoCore1_GetFieldRate(ULONG instance, ULONG* rate) {
    if (!rate) return VIDEO_CORE1_NULL_OUTPUT;
    UCHAR value = 0;
    bool modeOn = false;
    const RESULT result = ReadStatus(instance, kCore1StandardStatus, &value, &modeOn);
    if (result != RES_OK) return result;
    // With a lock mode on the query returns before the formatter writes, so only the other path
    // changes the chip.
    if (modeOn) {
        *rate = (value & CORE1_MODE_STATUS_SIXTY_FIELDS) ? 1 : 0;
        return RES_OK;
    }
    const bool sixty = (value & CORE1_STANDARD_SIXTY_FIELDS) != 0;
    *rate = sixty ? 1 : 0;
    // The formatter's field-rate values follow; their writes may fail.
    Write(instance, kCore1FieldRateLow, sixty ? 12 : 14);
    // Lands in the upper half of the register: 8 becomes 0x80 for 60 fields and 4 becomes 0x40 for
    // 50.
    Write(instance, kCore1FieldRateHigh, sixty ? 8 : 4);
    return RES_OK;
}

RESULT VideoCore1_GetDetectedStandard(ULONG instance, ULONG* fieldRate, ULONG* code) {
    if (!fieldRate || !code) return VIDEO_CORE1_NULL_OUTPUT;
    ULONG stage = 0;
    RESULT result = VideoCore1_GetLockStatus(instance, &stage);
    if (result != RES_OK) return result;
    // Without lock the query succeeds with both outputs 0, so callers tell this from a failure by
    // the result code.
    if (!IsLocked(stage)) {
        *fieldRate = 0;
        *code = 0;
        return RES_OK;
    }
    UCHAR value = 0;
    result = Read(instance, kCore1StandardStatus, &value);
    if (result != RES_OK) return result;
    const bool sixty = (value & CORE1_STANDARD_SIXTY_FIELDS) != 0;
    *fieldRate = sixty ? 1 : 0;
    // Code 1 stands for a lock without a reported standard. Stage 2 ends here even when the
    // detection bits are set.
    if ((value & CORE1_DETECTION_MASK) == 0 || stage == LOCK_STAGE_LOCKED) {
        *code = 1;
        return RES_OK;
    }
    // Example: 0x0D gives standard value 3, which at 50 fields is code 5. The mask keeps the index
    // inside the eight-entry tables.
    const ULONG standard = (value >> CORE1_STANDARD_VALUE_SHIFT) & CORE1_STANDARD_VALUE_MASK;
    *code = sixty ? kDetected60[standard] : kDetected50[standard];
    return RES_OK;
}

RESULT VideoCore1_GetComponentStandard(ULONG instance, ULONG* standard) {
    if (!standard) return VIDEO_CORE1_NULL_OUTPUT;
    ULONG stage = 0;
    RESULT result = VideoCore1_GetLockStatus(instance, &stage);
    if (result != RES_OK) return result;
    if (!IsLocked(stage)) {
        *standard = 0;
        return RES_OK;
    }
    ULONG mode = 0;
    result = VideoCore1_GetLockMode(instance, &mode);
    if (result != RES_OK) return result;
    UCHAR value = 0;
    // With the lock mode off only the field rate is known, so the answer is 1 for 60 fields or 2
    // for 50. The table used with a lock mode on yields 3 to 6, or 0 for a value without a
    // standard.
    if (mode == 0) {
        result = Read(instance, kCore1StandardStatus, &value);
        if (result == RES_OK) *standard = (value & CORE1_STANDARD_SIXTY_FIELDS) ? 1 : 2;
        return result;
    }
    result = Read(instance, kCore1ComponentStandard, &value);
    if (result == RES_OK) *standard = kComponent[value & 0x7];
    return result;
}

RESULT VideoCore1_ForceStandard(ULONG instance, const VideoCore1Standard* standard) {
    if (!standard) return VIDEO_CORE1_BAD_VALUE;
    UCHAR yc = 0;
    // Read before anything is written, so a failing read leaves the chip unchanged. The value is
    // needed only for the last write.
    RESULT result = Read(instance, kCore1YcInput, &yc);
    if (result == RES_OK) result = Write(instance, kCore1LineFamily, standard->Family == 0 ? 0 : 1);
    if (result != RES_OK) return result;
    const ULONG family = standard->Family == 0 ? 0 : 1;
    const ForcedStandard* forced = nullptr;
    for (const ForcedStandard& entry : kForced)
        if (entry.Family == family && entry.Code == standard->Code) forced = &entry;
    if (!forced) return VIDEO_CORE1_BAD_VALUE;

    // Example: family 1, code 3 has value 2 and class 1, so 0xA2 becomes 0x28 and the filter mode
    // 6.
    const ClassSettings& settings = kClasses[forced->Class];
    result = Write(instance, kCore1ForcedStandard, forced->Value);
    if (result == RES_OK) result = Write(instance, kCore1StandardClass1, settings.Class1);
    if (result == RES_OK) result = Write(instance, kCore1FilterMode, settings.FilterMode);
    if (result == RES_OK) result = Write(instance, kCore1InputClass2, settings.Class2);
    if (result == RES_OK) result = Write(instance, kCore1PathClass, settings.PathClass);
    // Must follow the write of the forced value, because the sharpness code can depend on the
    // standard being forced. The saved sharpness is the one last requested, so it is encoded
    // afresh for the new standard.
    if (result == RES_OK)
        result = VideoCore1_SetSharpness(instance, VideoCore1_Record(instance)->SavedSharpness);
    if (result == RES_OK)
        result = Write(instance, kCore1YcFilter, yc && forced->Class != 2 ? 1 : 0);
    // The steps stop at the first failure and nothing is rolled back, so an error can leave the
    // new standard partly written.
    return result;
}
