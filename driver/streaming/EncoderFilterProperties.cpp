// The encoder filters' single-property sets: each maps an encoder-API
// parameter (or a private one) onto one of the encoder's numbered
// properties.
//
// Every handler first refuses the filter kinds its row names
// (STATUS_NOT_SUPPORTED); every write needs the path's settings owner
// (resource class 9) and checks the value against the encoder's description
// of the property before the encoder sees it. A write that changes the value
// while the filter's output pin runs has the pin scheduler restart the pin,
// so that the encoder starts again with the new setting.
#include "driver/streaming/EncoderFilter.h"

#include "driver/components/encoders/EncoderBase.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/PinScheduler.h"

namespace {

// Marks a row that no filter kind refuses; 0 cannot equal a stream kind, since those are the
// single bits 1 to 16. BeginCall tests for this value before it compares the kinds.
constexpr ULONG NO_KIND = 0;
// A support request must carry at least one of these two flags. SupportPrologue lets either
// through, and WantsDefault then picks the kind of answer; when both are set, the default values
// win.
constexpr ULONG SUPPORT_FLAGS = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_DEFAULTVALUES;
// Access flags of the short (4-byte) and the full support answers.
constexpr ULONG SUPPORT_ACCESS_SHORT = 0x10203;
constexpr ULONG SUPPORT_ACCESS_FULL = 0x10200;
// The variant type VT_UI4. Under KSPROPTYPESETID_General the Id of a property type is a variant
// type. The picture sizes use it too, although each of their members is a pair of such words.
constexpr ULONG VARTYPE_UI4 = 19;
// The fixed part of a full answer: the 40-byte description and the 16-byte header of its one
// member list, so the values start at byte 56. One default value makes 60 bytes in all, a stepped
// range or four list values 72. DescriptionSize is computed from this, and the assertion below
// stops the build if the structures take another size.
constexpr ULONG DESCRIPTION_BYTES = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40 && DESCRIPTION_BYTES == 56);
// A list longer than this is not believed.
constexpr ULONG MAX_LIST_COUNT = 1024;
// The value written for a mode or picture size the encoder does not offer.
constexpr ULONG ENCODER_VALUE_NOT_OFFERED = 16;

// What the rows with a numbered property share.
struct PropertyRow {
    const GUID* set;
    // 0 in the two presence rows, whose get handler answers without the encoder; the number is not
    // passed on for them.
    ULONG propertyId;
    ULONG refusedKind; // the filter kind that refuses the set, NO_KIND for none
    // The bytes ValueGet clears and reports in the caller's buffer. It must not exceed the size
    // that the set's property item demands further down, or the clearing would run past a buffer
    // that just meets that demand.
    ULONG dataSize;
};

// One row for each set whose handlers go through BeginCall; a set without a row fails there. The
// program and transport stream filters are refused by no row. The presence rows are refused by the
// filter of their own kind: the video filter refuses video-present, while the audio filter answers
// it. The no-set, no-get and capability sets have handlers that do not look here.
const PropertyRow kRows[] = {
    {&ENCAPIPARAM_BITRATE, ENCODER_PROPERTY_BITRATE, MPEG_STREAM_AES, 4},
    {&ENCAPIPARAM_PEAK_BITRATE, ENCODER_PROPERTY_PEAK_BITRATE, MPEG_STREAM_AES, 4},
    {&ENCAPIPARAM_BITRATE_MODE, ENCODER_PROPERTY_BITRATE_MODE, MPEG_STREAM_AES, 4},
    {&ENCODER_SET_VIDEO_PRESENT, 0, MPEG_STREAM_VES, 4},
    {&ENCODER_SET_AUDIO_PRESENT, 0, MPEG_STREAM_AES, 4},
    {&ENCODER_SET_RESOLUTION, ENCODER_PROPERTY_PICTURE_SIZE, MPEG_STREAM_AES, 8},
    {&ENCODER_SET_AUDIO_BITRATE, ENCODER_PROPERTY_AUDIO_BITRATE, MPEG_STREAM_VES, 4},
    {&ENCODER_SET_FILTER, ENCODER_PROPERTY_FILTER, MPEG_STREAM_AES, 4},
    {&ENCODER_SET_STRUCTURE_FLAG, ENCODER_PROPERTY_STRUCTURE_FLAG, MPEG_STREAM_AES, 8},
    {&ENCODER_SET_STRUCTURE_N, ENCODER_PROPERTY_STRUCTURE_N, MPEG_STREAM_AES, 4},
    {&ENCODER_SET_STRUCTURE_M, ENCODER_PROPERTY_STRUCTURE_M, MPEG_STREAM_AES, 8},
};

// The call's context: the filter, its row and the path's encoder.
struct Call {
    CEncoderFilter* filter;
    // Points into kRows, so it needs no release and outlives the call.
    const PropertyRow* row;
    // Null when the path or its encoder is missing, although BeginCall succeeds then.
    CEncoderBase* encoder;
};

// STATUS_SUCCESS with the call filled; STATUS_NOT_SUPPORTED for the row's
// refused kind; STATUS_UNSUCCESSFUL for a missing argument, filter or row.
NTSTATUS BeginCall(PIRP irp, PKSIDENTIFIER request, Call* call) {
    *call = {};
    call->filter = EncoderFilterOf(irp);
    if (!call->filter || !request) return STATUS_UNSUCCESSFUL;
    // The GUIDs in the table differ, so at most one row matches and the scan can run to its end
    // without a break.
    for (const PropertyRow& row : kRows)
        if (IsEqualGUID(request->Set, *row.set)) call->row = &row;
    if (!call->row) return STATUS_UNSUCCESSFUL;
    // The kind is tested before the path is looked up, so a refused filter gets
    // STATUS_NOT_SUPPORTED whether or not its path has an encoder.
    if (call->row->refusedKind != NO_KIND && call->filter->StreamKind() == call->row->refusedKind)
        return STATUS_NOT_SUPPORTED;
    // A missing path or encoder is no failure here, because AlwaysOneGet answers without one. A
    // handler that needs the encoder must test call->encoder itself or go through FetchInfo, which
    // does.
    PathRecord* path = call->filter->GetPathFromIrp(irp);
    call->encoder = path ? path->encoder : nullptr;
    return STATUS_SUCCESS;
}

// BeginCall for a write: the caller must also own the path's settings.
NTSTATUS BeginWrite(PIRP irp, PKSIDENTIFIER request, PVOID data, Call* call) {
    NTSTATUS status = BeginCall(irp, request, call);
    if (status != STATUS_SUCCESS) return status;
    // Ownership is settled before the set handlers ask the encoder anything, so a caller without
    // it causes neither a description query nor a write. After success data and encoder are not
    // null, which the set handlers and WriteValue rely on when they use both without a test.
    if (!data || !call->encoder || !call->filter->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

ULONG OutputLength(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength; }

// An encoder property's description, with a list's values in a pool block.
struct PropertyInfo {
    EncoderPropertyInfo info = {};
    // Owned by this object and released by its destructor, on the early returns of the handlers
    // too. Pass the struct by pointer or reference: a copy would release the same block twice.
    ULONG* list = nullptr;
    // The entries of list that hold values; 0 for a range, a mask and an empty list.
    ULONG count = 0;
    ~PropertyInfo() { FreeMemory(list); }
};

// A range or a mask is complete after one query; a list takes a second one with a buffer of the
// size the first one named. The callers turn every result other than RES_OK into
// STATUS_UNSUCCESSFUL, because a small positive RESULT would read as success if it were returned
// as an NTSTATUS.
RESULT FetchInfo(CEncoderBase* encoder, ULONG propertyId, PropertyInfo* out) {
    if (!encoder) return RES_NOT_INITIALIZED;
    RESULT result = encoder->GetPropertyInfo(0, propertyId, ENCODER_PROPERTY_INFO_SIZE, &out->info);
    if (result != RES_OK || out->info.Kind != ENCODER_PROPERTY_LIST) return result;
    // A list: the first answer gives the count, the second the values.
    const ULONG count = out->info.Step;
    // An empty list is a valid description: list stays null and count 0, and ValueAllowed then
    // refuses every value.
    if (count == 0) return RES_OK;
    // The limit is tested before the allocation, so a count of 1025 is refused and at most 1024 *
    // 4 = 4096 bytes are asked for.
    if (count > MAX_LIST_COUNT) return RES_INVALID_ARG;
    out->list = static_cast<ULONG*>(AllocZeroed((SIZE_T)count * sizeof(ULONG)));
    if (!out->list) return RES_NO_MEMORY;
    // The second query uses its own structure, so out->info keeps the first answer until the
    // values have arrived.
    EncoderPropertyInfo again = {};
    again.SetListPointer(out->list);
    again.Step = count;
    result = encoder->GetPropertyInfo(0, propertyId, ENCODER_PROPERTY_INFO_SIZE, &again);
    if (result != RES_OK) return result;
    // From here on Current and Default are those of the second answer, too.
    out->info = again;
    // The encoder may name another count the second time, and the smaller one is kept. More
    // entries would not fit the block; with fewer, the rest of the block still holds the zeros of
    // the allocation, which must not pass for offered values.
    out->count = again.Step < count ? again.Step : count;
    return RES_OK;
}

// Whether the encoder's description allows the value. A range also bounds
// it: a value beyond the maximum that lies on the step grid is refused.
bool ValueAllowed(const PropertyInfo& described, ULONG value) {
    const EncoderPropertyInfo& info = described.info;
    switch (info.Kind) {
    case ENCODER_PROPERTY_RANGE:
        // The bounds come first because the subtraction below is unsigned. With a minimum of 1 and
        // a step of 1, the value 0 would give the difference 0xFFFFFFFF, which lies on the grid of
        // step 1.
        if (value < info.Minimum || value > info.Maximum) return false;
        // Both bounds are allowed in their own right, even when the steps from the minimum do not
        // land on the maximum.
        if (value == info.Minimum || value == info.Maximum) return true;
        // The test for 0 guards the division, and leaves only the bounds allowed when there is no
        // step. From 1500000 in steps of 100000, the value 1800000 leaves 300000 % 100000 = 0 and
        // passes, while 1650000 leaves 50000 and is refused.
        return info.Step != 0 && (value - info.Minimum) % info.Step == 0;
    case ENCODER_PROPERTY_LIST:
        for (ULONG i = 0; i < described.count; ++i)
            if (described.list[i] == value) return true;
        return false;
    case ENCODER_PROPERTY_MASK:
        // For a mask, Minimum holds the offered bits. One common bit is enough, and the value 0 is
        // refused. The mode and picture-size handlers do not come this way; they test their single
        // bit themselves.
        return (value & info.Minimum) != 0;
    default:
        return false;
    }
}

// After a write that changed the value: the running output pin restarts.
NTSTATUS RestartIfRunning(PIRP irp, CEncoderFilter* filter, bool changed) {
    // Writing the current value again still reaches the encoder, but it does not interrupt a
    // running stream.
    if (!changed) return STATUS_SUCCESS;
    PKSPIN pin = GetFirstChildPin(irp);
    if (!pin || pin->DeviceState != KSSTATE_RUN) return STATUS_SUCCESS;
    CPinScheduler* scheduler = filter->GetPinScheduler();
    // The handler only asks for the restart and hands the scheduler's answer to the caller as the
    // result of the property write.
    return scheduler ? scheduler->RequestRestart() : STATUS_UNSUCCESSFUL;
}

// The common last step of the set handlers. The argument current has to come from a description
// fetched before the write; read afterwards it would equal the new value, and no restart would
// follow.
NTSTATUS WriteValue(PIRP irp, const Call& call, ULONG value, ULONG current) {
    if (call.encoder->SetProperty(call.row->propertyId, sizeof(value), &value) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    return RestartIfRunning(irp, call.filter, value != current);
}

// --- support answers ----------------------------------------------------------------

// The members of a support answer.
struct Members {
    ULONG flags;       // KSPROPERTY_MEMBER_*
    // Read only while WriteSupport runs, so the callers can point it at their locals.
    const void* data;
    // The bytes of all members together, not of one: four picture sizes of 8 bytes give 32 here
    // and 4 in count.
    ULONG size;
    ULONG count;
    bool isDefault;
};

// The short answer and the steps before the encoder is asked: neither flag
// gives ENCODER_SUPPORT_NO_FLAG; a 4-byte output the access flags. Returns
// STATUS_PENDING when the caller goes on.
NTSTATUS SupportPrologue(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The output length used below is a parameter of device-control requests, so other requests
    // are turned away before it is read. The request pointer needs no test here, because the
    // callers have passed BeginCall.
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_DEVICE_CONTROL) return STATUS_UNSUCCESSFUL;
    if (!(request->Flags & SUPPORT_FLAGS)) return ENCODER_SUPPORT_NO_FLAG;
    // Exactly four bytes ask for the access flags alone. The encoder is not queried for them, so
    // this answer also works on a path without one.
    if (OutputLength(irp) == sizeof(ULONG)) {
        if (!data) return STATUS_UNSUCCESSFUL;
        *static_cast<ULONG*>(data) = SUPPORT_ACCESS_SHORT;
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // STATUS_PENDING is only a mark between this function and its callers. It must not leave a
    // support handler, because the framework would then take the IRP as still in progress.
    return STATUS_PENDING;
}

// Answers in two sizes. A buffer of at least 40 bytes gets the description, whose DescriptionSize
// names the full length; the members follow only if the buffer holds all of it. A caller can thus
// ask with 40 bytes, read 72 for a list of four values (56 + 16), and ask again with 72. A length
// between the two gets the description alone, and one below 40 fails.
NTSTATUS WriteSupport(PIRP irp, PVOID data, const Members& members) {
    const ULONG length = OutputLength(irp);
    if (length < sizeof(KSPROPERTY_DESCRIPTION) || !data) return STATUS_BUFFER_TOO_SMALL;
    auto* description = static_cast<KSPROPERTY_DESCRIPTION*>(data);
    description->AccessFlags = SUPPORT_ACCESS_FULL;
    description->DescriptionSize = DESCRIPTION_BYTES + members.size;
    description->PropTypeSet.Set = KSPROPTYPESETID_General;
    description->PropTypeSet.Id = VARTYPE_UI4;
    description->PropTypeSet.Flags = 0;
    description->MembersListCount = 1;
    description->Reserved = 0;
    // This is the length for the description alone; the full length replaces it once the members
    // are copied.
    irp->IoStatus.Information = sizeof(KSPROPERTY_DESCRIPTION);
    if (length < description->DescriptionSize) return STATUS_SUCCESS;
    auto* header = reinterpret_cast<KSPROPERTY_MEMBERSHEADER*>(description + 1);
    header->MembersFlags = members.flags;
    header->MembersSize = members.size;
    header->MembersCount = members.count;
    header->Flags = members.isDefault ? KSPROPERTY_MEMBER_FLAG_DEFAULT : 0;
    RtlCopyMemory(header + 1, members.data, members.size);
    irp->IoStatus.Information = description->DescriptionSize;
    return STATUS_SUCCESS;
}

bool WantsDefault(PKSIDENTIFIER request) { return (request->Flags & KSPROPERTY_TYPE_DEFAULTVALUES) != 0; }

// --- the rows with a plain value ----------------------------------------------------------

NTSTATUS ValueGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    if (!data || !call.encoder) return STATUS_UNSUCCESSFUL;
    // The 8-byte rows carry the encoder's u32 in their first word.
    ULONG value = 0;
    // The value goes to a local first, so a failed read leaves the caller's buffer as it was.
    if (call.encoder->GetProperty(call.row->propertyId, sizeof(value), &value) != RES_OK) return STATUS_UNSUCCESSFUL;
    // All bytes of the row are cleared before the value goes in, so the second word of an 8-byte
    // row reads as 0 and not as what the buffer held before.
    RtlZeroMemory(data, call.row->dataSize);
    *static_cast<ULONG*>(data) = value;
    irp->IoStatus.Information = call.row->dataSize;
    return STATUS_SUCCESS;
}

// The write for the rows whose value goes to the encoder unchanged. It reads only the first word
// of the data, also for ENCODER_SET_STRUCTURE_M, whose item demands eight bytes. The description
// that checks the value also supplies the current value for the restart decision.
NTSTATUS TestedSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginWrite(irp, request, data, &call);
    if (status != STATUS_SUCCESS) return status;
    PropertyInfo described;
    const ULONG value = *static_cast<const ULONG*>(data);
    if (FetchInfo(call.encoder, call.row->propertyId, &described) != RES_OK || !ValueAllowed(described, value))
        return STATUS_UNSUCCESSFUL;
    return WriteValue(irp, call, value, described.info.Current);
}

// Describes a plain row by the encoder's own limits: a range becomes one stepped range, a list its
// values, and a default request one value. A mask gets no answer here, since it needs a mapping
// such as the mode and picture-size handlers have. The steps are ordered so that a refused filter
// kind and the short answer never reach the encoder.
NTSTATUS GenericSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    status = SupportPrologue(irp, request, data);
    if (status != STATUS_PENDING) return status;
    PropertyInfo described;
    if (FetchInfo(call.encoder, call.row->propertyId, &described) != RES_OK) return STATUS_UNSUCCESSFUL;
    const EncoderPropertyInfo& info = described.info;
    if (WantsDefault(request)) {
        if (info.Kind != ENCODER_PROPERTY_RANGE && info.Kind != ENCODER_PROPERTY_LIST) return STATUS_UNSUCCESSFUL;
        const ULONG value = info.Default;
        return WriteSupport(irp, data, {KSPROPERTY_MEMBER_VALUES, &value, sizeof(value), 1, true});
    }
    if (info.Kind == ENCODER_PROPERTY_RANGE) {
        // Sixteen bytes: the step, a reserved word that stays 0, the minimum and the maximum. With
        // the 56 bytes before them the answer is 72 bytes long.
        KSPROPERTY_STEPPING_LONG stepping = {};
        stepping.SteppingDelta = info.Step;
        stepping.Bounds.UnsignedMinimum = info.Minimum;
        stepping.Bounds.UnsignedMaximum = info.Maximum;
        return WriteSupport(irp, data, {KSPROPERTY_MEMBER_STEPPEDRANGES, &stepping, sizeof(stepping), 1, false});
    }
    if (info.Kind == ENCODER_PROPERTY_LIST)
        return WriteSupport(irp, data,
                            {KSPROPERTY_MEMBER_VALUES, described.list, described.count * (ULONG)sizeof(ULONG),
                             described.count, false});
    return STATUS_UNSUCCESSFUL;
}

// --- bit-rate mode (encoder modes 1, 2, 4 as 0, 1, 2) ----------------------------------------

constexpr ULONG kModeBits[] = {1, 2, 4};

// Turns the encoder's single mode bit into its index in kModeBits: a mode of 4 reads as 2. A
// current value that is none of the three bits, such as the 16 that ModeSet writes for a mode not
// offered, makes the read fail.
NTSTATUS ModeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    ULONG mode = 0;
    if (!data || !call.encoder || call.encoder->GetProperty(ENCODER_PROPERTY_BITRATE_MODE, sizeof(mode), &mode) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < SIZEOF_ARRAY(kModeBits); ++i) {
        if (mode != kModeBits[i]) continue;
        *static_cast<ULONG*>(data) = i;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS ModeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginWrite(irp, request, data, &call);
    if (status != STATUS_SUCCESS) return status;
    const ULONG mode = *static_cast<const ULONG*>(data);
    PropertyInfo described;
    // The caller's mode is checked first, because it becomes an index into kModeBits below.
    if (mode >= SIZEOF_ARRAY(kModeBits) || FetchInfo(call.encoder, ENCODER_PROPERTY_BITRATE_MODE, &described) != RES_OK ||
        described.info.Kind != ENCODER_PROPERTY_MASK)
        return STATUS_UNSUCCESSFUL;
    const ULONG bit = kModeBits[mode];
    // A mode the mask lacks does not fail here. With the mask 3, mode 2 stands for bit 4, 3 & 4 is
    // 0, and 16 is written instead; the call then succeeds if the encoder takes it.
    return WriteValue(irp, call, (described.info.Minimum & bit) ? bit : ENCODER_VALUE_NOT_OFFERED,
                      described.info.Current);
}

NTSTATUS ModeSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    status = SupportPrologue(irp, request, data);
    if (status != STATUS_PENDING) return status;
    PropertyInfo described;
    if (FetchInfo(call.encoder, ENCODER_PROPERTY_BITRATE_MODE, &described) != RES_OK) return STATUS_UNSUCCESSFUL;
    if (WantsDefault(request)) {
        // The encoder's default 1 gives 0 and 4 gives 2; everything else, 2 included, gives 1. A
        // default request therefore gets a valid mode even when the encoder's default is not one
        // of the three bits.
        const ULONG value = described.info.Default == 1 ? 0 : described.info.Default == 4 ? 2 : 1;
        return WriteSupport(irp, data, {KSPROPERTY_MEMBER_VALUES, &value, sizeof(value), 1, true});
    }
    ULONG values[SIZEOF_ARRAY(kModeBits)] = {};
    ULONG count = 0;
    // The entries are indexes, packed without gaps: the mask 5 gives {0, 2} with a count of 2.
    for (ULONG i = 0; i < SIZEOF_ARRAY(kModeBits); ++i)
        if (described.info.Minimum & kModeBits[i]) values[count++] = i;
    // A mask with none of the three bits succeeds with no bytes returned, not even the
    // description.
    if (count == 0) {
        irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;
    }
    return WriteSupport(irp, data, {KSPROPERTY_MEMBER_VALUES, values, count * (ULONG)sizeof(ULONG), count, false});
}

// --- picture size (mask bits 1, 2, 4, 8) -------------------------------------------------------

struct PictureSize {
    ULONG width;
    ULONG height;
};

// One bit of the encoder's mask with its size in both line families. The width is the same in
// both, which ResolutionSet relies on when it compares it with of625 alone; only the heights
// differ.
struct SizeRow {
    ULONG bit;
    PictureSize of625;
    PictureSize of525;
};

const SizeRow kSizes[] = {
    {1, {352, 288}, {352, 240}},
    {2, {480, 576}, {480, 480}},
    {4, {352, 576}, {352, 480}},
    {8, {720, 576}, {720, 480}},
};

// The input's line family from the decoder's standard: codes 2, 4 and 7
// have 525 lines.
bool Is525Lines(CEncoderFilter* filter, PIRP irp) {
    PathRecord* path = filter->GetPathFromIrp(irp);
    ULONG code = 0;
    // Without a path, a decoder or a readable standard the input counts as 625 lines, so the
    // picture-size handlers can still answer.
    if (!path || !path->videoAdapter || path->videoAdapter->GetVideoStandard(&code) != RES_OK) return false;
    return code == 2 || code == 4 || code == 7;
}

// Finds a row for exactly one of the four bits. 0, a combination such as 3, and the 16 for a size
// not offered give null, which the callers report as a failure.
const SizeRow* SizeOfBit(ULONG bit) {
    for (const SizeRow& row : kSizes)
        if (row.bit == bit) return &row;
    return nullptr;
}

// The encoder's value is one bit without a line count, so the height comes from the present input.
// Bit 8 reads as 720 x 480 on a 525-line input and as 720 x 576 otherwise, whichever of the two
// heights was written.
NTSTATUS ResolutionGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    ULONG bit = 0;
    if (!data || !call.encoder || call.encoder->GetProperty(ENCODER_PROPERTY_PICTURE_SIZE, sizeof(bit), &bit) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    const SizeRow* row = SizeOfBit(bit);
    if (!row) return STATUS_UNSUCCESSFUL;
    *static_cast<PictureSize*>(data) = Is525Lines(call.filter, irp) ? row->of525 : row->of625;
    irp->IoStatus.Information = sizeof(PictureSize);
    return STATUS_SUCCESS;
}

NTSTATUS ResolutionSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginWrite(irp, request, data, &call);
    if (status != STATUS_SUCCESS) return status;
    // Either family's height names the size, whatever the input is.
    const PictureSize size = *static_cast<const PictureSize*>(data);
    const SizeRow* match = nullptr;
    // At most one row fits. The width 352 occurs twice, but with the heights 288 and 240 in one
    // row and 576 and 480 in the other. 720 x 288 fits by its width only, so it finds no row and
    // nothing is written.
    for (const SizeRow& row : kSizes)
        if (size.width == row.of625.width && (size.height == row.of625.height || size.height == row.of525.height))
            match = &row;
    PropertyInfo described;
    if (!match || FetchInfo(call.encoder, ENCODER_PROPERTY_PICTURE_SIZE, &described) != RES_OK ||
        described.info.Kind != ENCODER_PROPERTY_MASK)
        return STATUS_UNSUCCESSFUL;
    // As with the modes, a known size that the mask lacks is written as 16: with the mask 5, 720 x
    // 480 stands for bit 8, and 5 & 8 is 0.
    return WriteValue(irp, call, (described.info.Minimum & match->bit) ? match->bit : ENCODER_VALUE_NOT_OFFERED,
                      described.info.Current);
}

NTSTATUS ResolutionSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    status = SupportPrologue(irp, request, data);
    if (status != STATUS_PENDING) return status;
    PropertyInfo described;
    if (FetchInfo(call.encoder, ENCODER_PROPERTY_PICTURE_SIZE, &described) != RES_OK) return STATUS_UNSUCCESSFUL;
    const bool lines525 = Is525Lines(call.filter, irp);
    PictureSize sizes[SIZEOF_ARRAY(kSizes)] = {};
    ULONG count = 0;
    if (WantsDefault(request)) {
        // The default has to be one of the four bits, since it is answered as a width and a height
        // and not as the bit.
        const SizeRow* row = SizeOfBit(described.info.Default);
        if (!row) return STATUS_UNSUCCESSFUL;
        sizes[count++] = lines525 ? row->of525 : row->of625;
    } else {
        for (const SizeRow& row : kSizes)
            if (described.info.Minimum & row.bit) sizes[count++] = lines525 ? row.of525 : row.of625;
    }
    // A member takes 8 bytes here, so one default size gives an answer of 64 bytes and all four
    // sizes one of 56 + 32 = 88.
    return WriteSupport(irp, data,
                        {KSPROPERTY_MEMBER_VALUES, sizes, count * (ULONG)sizeof(PictureSize), count,
                         WantsDefault(request)});
}

// --- property 151 (a flag) --------------------------------------------------------------------

NTSTATUS FlagSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginWrite(irp, request, data, &call);
    if (status != STATUS_SUCCESS) return status;
    PropertyInfo described;
    // The mask only tells whether the encoder offers the flag at all. A mask of 0 stops the write,
    // but the bits of any other mask are not compared with the value.
    if (!call.filter->GetDeviceFromIrp(irp) ||
        FetchInfo(call.encoder, ENCODER_PROPERTY_STRUCTURE_FLAG, &described) != RES_OK ||
        described.info.Kind != ENCODER_PROPERTY_MASK || described.info.Minimum == 0)
        return STATUS_UNSUCCESSFUL;
    // The value goes to the encoder unchecked; a refused write is reported.
    return WriteValue(irp, call, *static_cast<const ULONG*>(data), described.info.Current);
}

NTSTATUS FlagSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    status = SupportPrologue(irp, request, data);
    if (status != STATUS_PENDING) return status;
    PropertyInfo described;
    if (FetchInfo(call.encoder, ENCODER_PROPERTY_STRUCTURE_FLAG, &described) != RES_OK ||
        described.info.Kind != ENCODER_PROPERTY_MASK)
        return STATUS_UNSUCCESSFUL;
    // An empty mask means that the encoder lacks the flag, which a support request reports as not
    // supported. FlagSet fails with STATUS_UNSUCCESSFUL in the same case.
    if (described.info.Minimum == 0) return STATUS_NOT_SUPPORTED;
    if (WantsDefault(request)) {
        const ULONG value = described.info.Default;
        return WriteSupport(irp, data, {KSPROPERTY_MEMBER_VALUES, &value, sizeof(value), 1, true});
    }
    // The two values are fixed and do not follow the mask's bits. They make an answer of 56 + 8 =
    // 64 bytes.
    const ULONG values[] = {0, 1};
    return WriteSupport(irp, data, {KSPROPERTY_MEMBER_VALUES, values, sizeof(values), 2, false});
}

// --- the fixed rows ----------------------------------------------------------------------------

NTSTATUS AlwaysOneGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    Call call;
    NTSTATUS status = BeginCall(irp, request, &call);
    if (status != STATUS_SUCCESS) return status;
    if (!data) return STATUS_UNSUCCESSFUL;
    *static_cast<ULONG*>(data) = 1;
    return STATUS_SUCCESS;
}

// Serves as a set handler in one set and as a get handler in another. It does not use BeginCall,
// where these sets would end in STATUS_UNSUCCESSFUL because they have no row in kRows.
NTSTATUS NotSupportedHandler(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(data);
    if (!irp || !request || !EncoderFilterOf(irp)) return STATUS_UNSUCCESSFUL;
    return STATUS_NOT_SUPPORTED;
}

// The capability block: these words at these byte offsets; the rest of the
// caller's buffer is left as it was.
struct CapabilityWord {
    USHORT offset;
    ULONG value;
};

// No two entries share an offset, so their order does not matter. The entries from 576 to 724
// repeat those from 56 to 204, each 520 bytes further on, with 30 in place of 25, 480 in place of
// 576 and 240 in place of 288. Whoever changes a word in one group should look at its partner.
const CapabilityWord kCapabilities[] = {
    {4, 1},          {8, 8},          {48, 2},          {52, 0},          {56, 1},         {76, 16},
    {80, 1500000},   {84, 15000000},  {88, 100000},     {92, 6000000},    {96, 1},         {100, 19},
    {104, 14},       {108, 1},        {112, 1},         {116, 3},         {120, 1},        {124, 0},
    {128, 25},       {168, 4},        {172, 0},         {176, 720},       {180, 576},      {188, 576},
    {196, 576},      {184, 480},      {192, 352},       {200, 352},       {204, 288},      {576, 1},
    {596, 1},        {600, 1500000},  {604, 15000000},  {608, 100000},    {612, 6000000},  {616, 1},
    {620, 19},       {624, 14},       {628, 1},         {632, 1},         {636, 3},        {640, 1},
    {644, 0},        {648, 30},       {688, 1},         {692, 0},         {696, 720},      {700, 480},
    {704, 480},      {708, 480},      {716, 480},       {712, 352},       {720, 352},      {724, 240},
    {5256, 1},       {5260, 0},       {5264, 2},        {5284, 1},        {5288, 0},       {5292, 48000},
    {5332, 1},       {5336, 0},       {5340, 0},        {5344, 2},        {5348, 2},       {5352, 0},
    {5356, 384000},  {5360, 256000},
};

NTSTATUS CapabilitiesGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(request);
    // The property item demands no size, so this check alone keeps the writes inside the buffer;
    // the last word ends at byte 5364 of 11784. The words are fixed, so neither a path nor an
    // encoder is needed and every filter kind gets them.
    if (!irp || !EncoderFilterOf(irp) || !data || OutputLength(irp) < ENCODER_CAPABILITY_BLOCK_SIZE)
        return STATUS_UNSUCCESSFUL;
    auto* block = static_cast<PUCHAR>(data);
    for (const CapabilityWord& word : kCapabilities)
        RtlCopyMemory(block + word.offset, &word.value, sizeof(word.value));
    irp->IoStatus.Information = ENCODER_CAPABILITY_BLOCK_SIZE;
    return STATUS_SUCCESS;
}

// --- the table -------------------------------------------------------------------------------

#define ENCODER_ITEM(get, size, set, support) \
    DEFINE_KSPROPERTY_ITEM(0, get, sizeof(KSPROPERTY), size, set, nullptr, 0, nullptr, support, 0)

// A set holds one item with id 0, so the set's GUID alone tells the shared handlers which property
// is meant. The size is the minimum that the framework demands before it calls the get or set
// handler; the support handlers check their lengths themselves.
const KSPROPERTY_ITEM kBitRate[] = {ENCODER_ITEM(ValueGet, 4, TestedSet, GenericSupport)};
const KSPROPERTY_ITEM kPeakBitRate[] = {ENCODER_ITEM(ValueGet, 4, TestedSet, GenericSupport)};
const KSPROPERTY_ITEM kBitRateMode[] = {ENCODER_ITEM(ModeGet, 4, ModeSet, ModeSupport)};
// Without a set and a support handler the presence sets can only be read.
const KSPROPERTY_ITEM kVideoPresent[] = {ENCODER_ITEM(AlwaysOneGet, 4, nullptr, nullptr)};
const KSPROPERTY_ITEM kAudioPresent[] = {ENCODER_ITEM(AlwaysOneGet, 4, nullptr, nullptr)};
const KSPROPERTY_ITEM kNoSet[] = {ENCODER_ITEM(nullptr, 0, NotSupportedHandler, nullptr)};
const KSPROPERTY_ITEM kNoGet[] = {ENCODER_ITEM(NotSupportedHandler, 0, nullptr, nullptr)};
const KSPROPERTY_ITEM kResolution[] = {ENCODER_ITEM(ResolutionGet, 8, ResolutionSet, ResolutionSupport)};
const KSPROPERTY_ITEM kAudioBitRate[] = {ENCODER_ITEM(ValueGet, 4, TestedSet, GenericSupport)};
// The size is checked by the handler (a short buffer fails, not overflows).
const KSPROPERTY_ITEM kCapabilityBlock[] = {ENCODER_ITEM(CapabilitiesGet, 0, nullptr, nullptr)};
const KSPROPERTY_ITEM kFilterLevel[] = {ENCODER_ITEM(ValueGet, 4, TestedSet, GenericSupport)};
// The size 8 here and in kRows belong together, because ValueGet clears as many bytes as the row
// says.
const KSPROPERTY_ITEM kStructureFlag[] = {ENCODER_ITEM(ValueGet, 8, FlagSet, FlagSupport)};
const KSPROPERTY_ITEM kStructureN[] = {ENCODER_ITEM(ValueGet, 4, TestedSet, GenericSupport)};
const KSPROPERTY_ITEM kStructureM[] = {ENCODER_ITEM(ValueGet, 8, TestedSet, GenericSupport)};

#define ENCODER_SET(guid, items) DEFINE_KSPROPERTY_SET(&guid, SIZEOF_ARRAY(items), items, 0, nullptr)

// The filter kind plays no part in this table; BeginCall sorts that out. A new set whose handlers
// use BeginCall needs an entry here and a row in kRows.
const KSPROPERTY_SET kSets[] = {
    ENCODER_SET(ENCAPIPARAM_BITRATE, kBitRate),
    ENCODER_SET(ENCAPIPARAM_PEAK_BITRATE, kPeakBitRate),
    ENCODER_SET(ENCAPIPARAM_BITRATE_MODE, kBitRateMode),
    ENCODER_SET(ENCODER_SET_VIDEO_PRESENT, kVideoPresent),
    ENCODER_SET(ENCODER_SET_AUDIO_PRESENT, kAudioPresent),
    ENCODER_SET(ENCODER_SET_NO_SET, kNoSet),
    ENCODER_SET(ENCODER_SET_NO_GET, kNoGet),
    ENCODER_SET(ENCODER_SET_RESOLUTION, kResolution),
    ENCODER_SET(ENCODER_SET_AUDIO_BITRATE, kAudioBitRate),
    ENCODER_SET(ENCODER_SET_CAPABILITIES, kCapabilityBlock),
    ENCODER_SET(ENCODER_SET_FILTER, kFilterLevel),
    ENCODER_SET(ENCODER_SET_STRUCTURE_FLAG, kStructureFlag),
    ENCODER_SET(ENCODER_SET_STRUCTURE_N, kStructureN),
    ENCODER_SET(ENCODER_SET_STRUCTURE_M, kStructureM),
};

} // namespace

const KSAUTOMATION_TABLE EncoderFilterAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kSets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL,
                                                    DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
