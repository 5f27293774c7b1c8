// The HD capture filter's property handlers: brightness and contrast of the
// receiver's picture (VIDEOPROCAMP), the detected format as a standard bit
// (VIDEODECODER STANDARD), the receiver option and the probe set.
//
// Picture-control sets need the path's settings owner (resource class 9). A
// receiver that refuses a request fails it: the option and picture-control
// gets report no value the receiver did not give.
#include "driver/streaming/HdCaptureFilter.h"

#include "driver/components/hdmi/HdmiReceiverOps.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/FilterEventSource.h"

namespace {

// Manual is the only mode offered: PictureGet reports this flag with each value it returns, and no
// automatic mode is announced.
constexpr ULONG PICTURE_CAPABILITIES = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;

// The standard bit of each format index; every other index (4, 10, 15 and
// above, none) reports the "other format" bit.
constexpr ULONG HD_STANDARD_OTHER = 0x00100000;
// The receiver's format index is the position in this table, so the order must not change and the
// filler entries at 4 and 10 must stay. Without them, 1080p30 at index 5 would report the bit of
// 576p50.
constexpr ULONG kStandardBits[] = {
    0x02000000,        // 0 480p60
    0x20000000,        // 1 720p60
    0x80000000,        // 2 1080i60
    0x01000000,        // 3 480i60
    HD_STANDARD_OTHER, // 4
    0x00800000,        // 5 1080p30
    0x08000000,        // 6 576p50
    0x10000000,        // 7 720p50
    0x40000000,        // 8 1080i50
    0x04000000,        // 9 576i50
    HD_STANDARD_OTHER, // 10
    0x00400000,        // 11 1080p25
    0x00200000,        // 12 1080p24
    0x00080000,        // 13 640 x 480p60
    0x00080000,        // 14
};

// The path of the request's filter through the video state, with its
// receiver reference; null when either is missing.
HdmiReceiverOps* ReceiverOfState(PIRP irp, CHdCaptureFilter** context) {
    CHdCaptureFilter* filter = HdCaptureFilterOf(irp);
    CHdVideoState* state = filter ? filter->VideoState() : nullptr;
    // The filter is handed out before the checks below, so a caller can still look at it when no
    // receiver is found. OptionGet relies on this.
    if (context) *context = filter;
    if (!state) return nullptr;
    PKSFILTER ks = KsGetFilterFromIrp(irp);
    state->SetFilter(ks);
    PathRecord* path = state->GetPathFromFilter(ks);
    return path ? path->hdmiReceiverRef : nullptr;
}

// The path's receiver table through the picture-control context.
HdmiReceiverOps* ReceiverOfPictureControl(PIRP irp, CKsContext** context) {
    CHdCaptureFilter* filter = HdCaptureFilterOf(irp);
    CKsContext* picture = filter ? filter->PictureControlContext() : nullptr;
    // The context goes out even when no path is found, because PictureSet needs it for the
    // ownership check. It is null when the filter has none.
    if (context) *context = picture;
    PathRecord* path = picture ? picture->GetPathFromIrp(irp) : nullptr;
    // This reads a different field of the path record than ReceiverOfState does, so the two
    // helpers are not interchangeable.
    return path ? path->hdmi.receiver : nullptr;
}

// --- VIDEODECODER STANDARD ------------------------------------------------------------

NTSTATUS StandardGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Only a missing receiver fails this request. A receiver without GetVideoFormat, or one whose
    // query fails, still gives success, with the bit that HdStandardOf picks for the index left in
    // place.
    if (!irp || !request || !data) return STATUS_UNSUCCESSFUL;
    HdmiReceiverOps* receiver = ReceiverOfState(irp, nullptr);
    if (!receiver) return STATUS_UNSUCCESSFUL;
    ULONG index = HDMI_FORMAT_NONE;
    // A receiver that cannot tell leaves the index at none.
    if (receiver->GetVideoFormat) (void)receiver->GetVideoFormat(receiver, &index);
    static_cast<KSPROPERTY_VIDEODECODER_S*>(data)->Value = HdStandardOf(index);
    return STATUS_SUCCESS;
}

// --- VIDEOPROCAMP ---------------------------------------------------------------------

bool IsPictureControl(ULONG id) {
    // Gate for all three picture handlers. Both accepted ids are small, so the later casts of the
    // id to UCHAR lose nothing.
    return id == KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS || id == KSPROPERTY_VIDEOPROCAMP_CONTRAST;
}

NTSTATUS PictureGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data || !IsPictureControl(request->Id)) return STATUS_UNSUCCESSFUL;
    HdmiReceiverOps* receiver = ReceiverOfPictureControl(irp, nullptr);
    if (!receiver || !receiver->GetPictureControl) return STATUS_UNSUCCESSFUL;
    // The receiver answers in one byte, so the reported value lies between 0 and 255. It goes to a
    // local first, and the caller's buffer is written only after the receiver has accepted the
    // request.
    UCHAR value = 0;
    if (receiver->GetPictureControl(receiver, (UCHAR)request->Id, &value) != RES_OK) return STATUS_UNSUCCESSFUL;
    auto* out = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data);
    out->Value = value;
    out->Capabilities = PICTURE_CAPABILITIES;
    return STATUS_SUCCESS;
}

NTSTATUS PictureSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data || !IsPictureControl(request->Id)) return STATUS_UNSUCCESSFUL;
    CKsContext* context = nullptr;
    HdmiReceiverOps* receiver = ReceiverOfPictureControl(irp, &context);
    // Ownership is settled before the receiver is touched, so a caller that does not own the
    // path's settings cannot change the picture. The null test must come first, as the check is a
    // method of the context.
    if (!context || !context->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS)) return STATUS_UNSUCCESSFUL;
    if (!receiver || !receiver->SetPictureControl) return STATUS_UNSUCCESSFUL;
    const LONG value = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data)->Value;
    // Only the low byte of the LONG reaches the receiver: 128 passes unchanged, 300 arrives as 44
    // and -1 as 255.
    return receiver->SetPictureControl(receiver, (UCHAR)request->Id, (UCHAR)(value & 0xFF)) == RES_OK
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

NTSTATUS PictureSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Unlike the get and set handlers, this one does not reject null data; the pointer goes on to
    // WriteRangeDescription as it came.
    if (!irp || !request || !IsEqualGUID(request->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) ||
        !IsPictureControl(request->Id))
        return STATUS_UNSUCCESSFUL;
    HdmiReceiverOps* receiver = ReceiverOfPictureControl(irp, nullptr);
    if (!receiver || !receiver->GetPictureControlRange) return STATUS_UNSUCCESSFUL;
    HdmiPictureControlRange range = {};
    // Two conditions must hold: the call succeeds and the receiver marks the range as valid.
    // Otherwise the request fails and no range is described.
    if (receiver->GetPictureControlRange(receiver, (UCHAR)request->Id, &range) != RES_OK ||
        range.Valid != HDMI_RANGE_VALID)
        return STATUS_UNSUCCESSFUL;
    return WriteRangeDescription(irp, request, data, (LONG)range.Minimum, (LONG)range.Maximum, range.Step,
                                 (LONG)range.Default);
}

// --- receiver option ------------------------------------------------------------------

NTSTATUS OptionGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data) return STATUS_UNSUCCESSFUL;
    CHdCaptureFilter* filter = nullptr;
    HdmiReceiverOps* receiver = ReceiverOfState(irp, &filter);
    auto* value = static_cast<UCHAR*>(data);
    // Once the filter has a video state, the byte is cleared before the receiver is tried, so a
    // missing receiver or GetOption leaves 0 there along with the failure status. Without a state
    // the buffer stays untouched.
    if (filter && filter->VideoState()) *value = 0;
    if (!receiver || !receiver->GetOption) return STATUS_UNSUCCESSFUL;
    // The option calls take the instance index first and the receiver last, unlike the other
    // receiver calls here, which take the receiver first. The receiver writes straight into the
    // caller's byte.
    return receiver->GetOption((ULONG)receiver->InstanceIndex, value, receiver) == RES_OK ? STATUS_SUCCESS
                                                                                          : STATUS_UNSUCCESSFUL;
}

NTSTATUS OptionSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data) return STATUS_UNSUCCESSFUL;
    HdmiReceiverOps* receiver = ReceiverOfState(irp, nullptr);
    if (!receiver || !receiver->SetOption) return STATUS_UNSUCCESSFUL;
    // The caller's buffer itself is passed on; the item table below demands at least one byte of
    // data, which is what makes the pointer usable.
    return receiver->SetOption((ULONG)receiver->InstanceIndex, static_cast<UCHAR*>(data), receiver) == RES_OK
               ? STATUS_SUCCESS
               : STATUS_UNSUCCESSFUL;
}

// --- probe ----------------------------------------------------------------------------

NTSTATUS Probe(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Serves both get and set. The answer is the status alone: success means that the request's
    // filter has a video state, whether or not a receiver is present.
    if (!irp || !request || !data) return STATUS_UNSUCCESSFUL;
    CHdCaptureFilter* filter = HdCaptureFilterOf(irp);
    return filter && filter->VideoState() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// --- tables ---------------------------------------------------------------------------

#define PICTURE_ITEM(id)                                                                                             \
    DEFINE_KSPROPERTY_ITEM(id, PictureGet, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S),     \
                           PictureSet, nullptr, 0, nullptr, PictureSupport, 0)

// Both minimum sizes are the full KSPROPERTY_VIDEOPROCAMP_S. KS turns away shorter buffers before
// a handler runs, which the casts in PictureGet and PictureSet depend on.
const KSPROPERTY_ITEM kPictureItems[] = {PICTURE_ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS),
                                         PICTURE_ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST)};

#undef PICTURE_ITEM

// There is no set handler, so the standard can be read but not chosen by the caller.
const KSPROPERTY_ITEM kDecoderItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STANDARD, StandardGet, sizeof(KSPROPERTY_VIDEODECODER_S),
                           sizeof(KSPROPERTY_VIDEODECODER_S), nullptr, nullptr, 0, nullptr, nullptr, 0),
};
// The minimum of one data byte matches the single UCHAR that OptionGet and OptionSet work on; a
// wider option would need this size raised too.
const KSPROPERTY_ITEM kOptionItems[] = {
    DEFINE_KSPROPERTY_ITEM(0, OptionGet, sizeof(KSPROPERTY), 1, OptionSet, nullptr, 0, nullptr, nullptr, 0)};
const KSPROPERTY_ITEM kProbeItems[] = {
    DEFINE_KSPROPERTY_ITEM(0, Probe, sizeof(KSPROPERTY), 1, Probe, nullptr, 0, nullptr, nullptr, 0)};

// KS finds the handler by set GUID and then by item id. The item counts come from the arrays, so a
// new item needs no change here.
const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, SIZEOF_ARRAY(kPictureItems), kPictureItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, SIZEOF_ARRAY(kDecoderItems), kDecoderItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_HDMI_RECEIVER_OPTION, SIZEOF_ARRAY(kOptionItems), kOptionItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_HD_CAPTURE_PROBE, SIZEOF_ARRAY(kProbeItems), kProbeItems, 0, nullptr),
};

// The count and the item array are defined outside this table and must agree, since KS walks the
// array by that count.
const KSEVENT_SET kEventSets[] = {
    DEFINE_KSEVENT_SET(&EVENTSETID_CAPTURE_FILTER, CAPTURE_FILTER_EVENT_COUNT, CaptureFilterEventItems),
};

} // namespace

// The index is unsigned, so one comparison covers every value outside the table: 14 is the last
// index looked up, and 15 gives the "other format" bit.
ULONG HdStandardOf(ULONG formatIndex) {
    return formatIndex < SIZEOF_ARRAY(kStandardBits) ? kStandardBits[formatIndex] : HD_STANDARD_OTHER;
}

// The handlers above have internal linkage and are reached only through this table. It offers
// properties and events, but no methods.
const KSAUTOMATION_TABLE HdCaptureAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets),
                                                DEFINE_KSAUTOMATION_METHODS_NULL,
                                                DEFINE_KSAUTOMATION_EVENTS(kEventSets), nullptr};
