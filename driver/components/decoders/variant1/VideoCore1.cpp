// The core's records, field and block access, initialisation, picture
// controls and the saved registers. Lock modes, status and standards are in
// VideoCore1Status.cpp.
#include "driver/components/decoders/variant1/VideoCore1.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/DecoderRegisterIo.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"

namespace {

// Static storage starts zeroed, which makes every record unbound (null Bus) with its lock free, so
// no set-up is needed before the first VideoCore1_Init.
VideoCore1Record g_records[DECODER_MAX_INSTANCES];

// One run of the register image kept over a power-down.
struct SavedRun {
    USHORT Address;
    ULONG Count;
};

// The saved image holds bytes only, no addresses: the runs lie in it at offsets 0, 14, 19, 21, 22
// and 33. Saving and restoring must therefore walk this same table. The counts add up to 37,
// VIDEO_CORE1_SAVED_BYTES, and neither loop checks the end of the buffer, so a new or longer run
// needs that constant raised too.
constexpr SavedRun kSavedRuns[] = {
    {CORE1_REG_CONFIG, 14}, {CORE1_REG_SATURATION, 5}, {0x00A8, 2},
    {CORE1_REG_DETECTION_MODE, 1}, {CORE1_REG_TIMING_HIGH, 11}, {CORE1_REG_CONTROL_101, 4},
};

constexpr ULONG FORCED_COMPOSITE_STANDARD = 5; // forced value of the matching standard
constexpr ULONG DETECTED_COLOUR = 3;           // detection status: colour found
constexpr ULONG DETECTION_AUTOMATIC = 1;
constexpr UCHAR INIT_BRIGHTNESS = 0x80, INIT_CONTRAST = 0x40, INIT_SATURATION = 0x40;
constexpr UCHAR INIT_CONFIG_LOW = 11, INIT_CONTROL_B1 = 11;
constexpr UCHAR INIT_PEAKING = 8;

// A bound record, or null.
VideoCore1Record* Bound(ULONG instance) {
    // An instance out of range and one that was never initialised look the same to callers: both
    // end in VIDEO_CORE1_BAD_INSTANCE.
    VideoCore1Record* record = VideoCore1_Record(instance);
    return record && record->Bus ? record : nullptr;
}

// The sharpness code for a working value: 0 at 8, mirrored around it.
UCHAR SharpnessCode(LONG working) {
    if (working == 8) return 0;
    // Below 8 the codes run from 15 (working 0) down to 8 (working 7); above it from 7 (working 9)
    // down to 1 (working 15). For 0 to 15 the code thus always fits in four bits.
    return (UCHAR)(working < 8 ? 15 - working : 16 - working);
}

// True when the composite path shows the standard the picture is softened
// for: forced value 5 while detection is forced, colour found otherwise.
RESULT MatchesSoftStandard(ULONG instance, bool* matches) {
    // The output means something only when RES_OK is returned. If the detection mode cannot be
    // read it is not written at all, so callers check the result first.
    UCHAR detection = 0, value = 0;
    RESULT result = VideoCore1_ReadField(instance, &kCore1DetectionMode, &detection);
    if (result != RES_OK) return result;
    if (detection == 0) {
        result = VideoCore1_ReadField(instance, &kCore1ForcedStandard, &value);
        *matches = value == FORCED_COMPOSITE_STANDARD;
    } else {
        result = VideoCore1_ReadField(instance, &kCore1DetectionStatus, &value);
        *matches = value == DETECTED_COLOUR;
    }
    return result;
}

} // namespace

VideoCore1Record* VideoCore1_Record(ULONG instance) {
    return instance < DECODER_MAX_INSTANCES ? &g_records[instance] : nullptr;
}

// Wipes the locks along with the rest and takes none of them, so no other call into the core may
// be running. Afterwards every instance is refused until it is initialised again.
void VideoCore1_ResetRecords() { RtlZeroMemory(g_records, sizeof(g_records)); }

RESULT VideoCore1_WriteField(ULONG instance, const RegisterFieldDescriptor* field, UCHAR value) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    ULONG word = value;
    // Without the lock, two writers of different fields in one register could both read the old
    // value, and the second write would undo the first.
    RESULT locked = ComponentOs_LockAcquire(&record->FieldLock);
    if (locked != RES_OK) return locked;
    RESULT result = RegisterField_Write(record->Bus, 0, field, &word);
    ComponentOs_LockRelease(&record->FieldLock);
    return result;
}

RESULT VideoCore1_ReadField(ULONG instance, const RegisterFieldDescriptor* field, UCHAR* value) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (!value) return VIDEO_CORE1_NULL_OUTPUT;
    ULONG word = 0;
    // Needs no field lock, as a read changes nothing and each transfer is whole on the bus. The
    // caller's value is written only when the read succeeds.
    RESULT result = RegisterField_Read(record->Bus, 0, field, &word);
    if (result == RES_OK) *value = (UCHAR)word;
    return result;
}

RESULT VideoCore1_ReadBlock(ULONG instance, USHORT address, ULONG count, UCHAR* buffer) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (!buffer) return VIDEO_CORE1_NULL_OUTPUT;
    return DecoderIo_Read(record->Bus, address, buffer, count);
}

RESULT VideoCore1_WriteBlock(ULONG instance, USHORT address, ULONG count, const UCHAR* buffer) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (!buffer) return VIDEO_CORE1_NULL_OUTPUT;
    return DecoderIo_Write(record->Bus, address, buffer, count);
}

RESULT VideoCore1_Init(ULONG instance, HalBusFunctionTable* bus, const VideoCore1Params* params) {
    VideoCore1Record* record = VideoCore1_Record(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (!bus || !params) return VIDEO_CORE1_NULL_OUTPUT;
    if (params->Revision == 0) return VIDEO_CORE1_BAD_VALUE;
    record->RevisionOne = params->Revision == 1 ? 1 : 0;
    // Has to come before the steps below: they go through VideoCore1_WriteField, which refuses a
    // record without a bus.
    record->Bus = bus;
    record->SavedSharpness = VIDEO_CORE1_DEFAULT_SHARPNESS;
    UCHAR select;
    if (params->ConfigId == VIDEO_CORE1_CONFIG_6000) select = 0;
    else if (params->ConfigId == VIDEO_CORE1_CONFIG_32110) select = 1;
    else return VIDEO_CORE1_BAD_VALUE;

    struct Step {
        const RegisterFieldDescriptor* Field;
        UCHAR Value;
    };
    // The detection mode must be written before the sharpness, because VideoCore1_SetSharpness
    // reads it back to decide which register tells the current standard.
    const Step before[] = {
        {&kCore1ConfigSelect, select},       {&kCore1AutoDetection, 1},
        {&kCore1DetectionMode, DETECTION_AUTOMATIC}, {&kCore1Brightness, INIT_BRIGHTNESS},
        {&kCore1Contrast, INIT_CONTRAST},
    };
    const Step middle[] = {
        {&kCore1Saturation, INIT_SATURATION}, {&kCore1Hue, 0},
        {&kCore1LockControl7, 1},             {&kCore1LockControl5, 1},
        {&kCore1ConfigLow, INIT_CONFIG_LOW},  {&kCore1InputBit6, 0},
        {&kCore1Control101, 5},               {&kCore1Control102Low, 1},
        {&kCore1Control102High, 3},           {&kCore1Control103, 1},
        {&kCore1Brightness2, INIT_BRIGHTNESS}, {&kCore1Contrast2, INIT_CONTRAST},
    };
    const Step after[] = {
        {&kCore1Saturation2, INIT_SATURATION}, {&kCore1Control99, 1},
        {&kCore1ControlB1, INIT_CONTROL_B1},
    };
    RESULT result = RES_OK;
    // The first failure ends the sequence: the remaining steps of this loop and the later ones are
    // skipped, and that first code is returned.
    for (const Step& step : before)
        if (result == RES_OK) result = VideoCore1_WriteField(instance, step.Field, step.Value);
    if (result == RES_OK) result = VideoCore1_SetSharpness(instance, VIDEO_CORE1_DEFAULT_SHARPNESS);
    for (const Step& step : middle)
        if (result == RES_OK) result = VideoCore1_WriteField(instance, step.Field, step.Value);
    // The table in VideoCore1_SetPeaking turns 8 into level 2 with the extra bit off.
    if (result == RES_OK) result = VideoCore1_SetPeaking(instance, INIT_PEAKING);
    for (const Step& step : after)
        if (result == RES_OK) result = VideoCore1_WriteField(instance, step.Field, step.Value);
    return result;
}

RESULT VideoCore1_SetSharpness(ULONG instance, UCHAR sharpness) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (sharpness > VIDEO_CORE1_SHARPNESS_MAX) return VIDEO_CORE1_BAD_VALUE;
    // A signed copy is lowered below, while the value asked for is kept for the record.
    LONG working = sharpness;
    UCHAR yc = 0;
    RESULT result = VideoCore1_ReadField(instance, &kCore1YcInput, &yc);
    if (result != RES_OK) return result;
    if (yc == 0) {
        // The composite picture of the soft standard gets four steps less.
        bool soft = false;
        result = MatchesSoftStandard(instance, &soft);
        if (result != RES_OK) return result;
        // On the soft standard a request of 8 becomes 4 and is written as code 11; requests of 4
        // and below all become 0, code 15. On other standards 8 is written as code 0.
        if (soft) working = working > 4 ? working - 4 : 0;
    }
    result = VideoCore1_WriteField(instance, &kCore1Sharpness, SharpnessCode(working));
    // Keeps the value asked for, not the lowered one; otherwise applying it again after an input
    // change would take off four steps each time. A failed write keeps the previous value.
    if (result == RES_OK) record->SavedSharpness = sharpness;
    return result;
}

RESULT VideoCore1_SetPeaking(ULONG instance, ULONG peaking) {
    UCHAR level, bit;
    switch (peaking) {
    case 7: level = 3; bit = 0; break;
    case 8: level = 2; bit = 0; break;
    case 9: level = 0; bit = 1; break;
    // No field is written on this path, so the instance is checked here to let a bad instance win
    // over a bad value, as in the other setters.
    default: return Bound(instance) ? (RESULT)VIDEO_CORE1_BAD_VALUE : (RESULT)VIDEO_CORE1_BAD_INSTANCE;
    }
    RESULT result = VideoCore1_WriteField(instance, &kCore1PeakingLevel, level);
    if (result == RES_OK) result = VideoCore1_WriteField(instance, &kCore1PeakingBit, bit);
    return result;
}

RESULT VideoCore1_SetYcInput(ULONG instance, ULONG on) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    if (on > 1) return VIDEO_CORE1_BAD_VALUE;
    RESULT result = VideoCore1_WriteField(instance, &kCore1YcInput, (UCHAR)on);
    UCHAR detection = 0;
    if (result == RES_OK) result = VideoCore1_ReadField(instance, &kCore1DetectionMode, &detection);
    // Under automatic detection the composite path, the filter and the sharpness are left as they
    // are; the rest is done only when detection is not automatic.
    if (result != RES_OK || detection == DETECTION_AUTOMATIC) return result;
    // The composite path is the inverse of the Y/C input: on = 1 writes 0, on = 0 writes 1.
    result = VideoCore1_WriteField(instance, &kCore1CompositePath, (UCHAR)(1 - on));
    if (result != RES_OK) return result;
    bool soft = false;
    result = MatchesSoftStandard(instance, &soft);
    if (result != RES_OK) return result;
    VideoCore1_WriteField(instance, &kCore1YcFilter, (UCHAR)(on && !soft ? 1 : 0));
    // Whether the four steps come off depends on the input just switched, so the stored sharpness
    // is applied again. On the soft standard a stored 8 gives code 11 with Y/C off and code 0 with
    // Y/C on.
    return VideoCore1_SetSharpness(instance, record->SavedSharpness);
}

RESULT VideoCore1_SetOutputMux(ULONG instance, ULONG mask, ULONG value) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    RESULT result = RES_OK;
    // On a revision 1 chip a request for the upper field is passed over without an error. With
    // mask 3 on later revisions both fields get the same value.
    if ((mask & 2) && !record->RevisionOne)
        result |= VideoCore1_WriteField(instance, &kCore1MuxUpper, (UCHAR)value);
    if (mask & 1) result |= VideoCore1_WriteField(instance, &kCore1MuxLower, (UCHAR)value);
    return result;
}

RESULT VideoCore1_SaveRegisters(ULONG instance) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    UCHAR* image = record->SavedRegisters;
    for (const SavedRun& run : kSavedRuns) {
        RESULT result = VideoCore1_ReadBlock(instance, run.Address, run.Count, image);
        // A failure leaves the image mixed: the runs before it are new, those after it still hold
        // the previous contents.
        if (result != RES_OK) return result;
        image += run.Count;
    }
    return RES_OK;
}

// Writes back whatever the image holds, so a VideoCore1_SaveRegisters that returned RES_OK has to
// come first. It stops at the first run that fails, with the earlier ones already on the chip.
RESULT VideoCore1_RestoreRegisters(ULONG instance) {
    VideoCore1Record* record = Bound(instance);
    if (!record) return VIDEO_CORE1_BAD_INSTANCE;
    const UCHAR* image = record->SavedRegisters;
    for (const SavedRun& run : kSavedRuns) {
        RESULT result = VideoCore1_WriteBlock(instance, run.Address, run.Count, image);
        if (result != RES_OK) return result;
        image += run.Count;
    }
    return RES_OK;
}
