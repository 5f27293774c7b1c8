// The analog capture filter's property handlers: the picture controls
// (VIDEOPROCAMP), the video decoder (VIDEODECODER), the capture pins'
// dropped frames, and the private GPIO, noise-level and bus-access sets.
//
// Setters that change the hardware need the path's settings owner (resource
// class 9), and so do the GPIO sets and bus access, which reach the board's
// lines and chips directly. GPIO reads stay open to everyone.
#include "driver/streaming/AnalogCaptureFilter.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/components/decoders/DecoderCalls.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/LockedBuffer.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/paths/PathManager.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/streaming/AnalogDecoderState.h"
#include "driver/streaming/FilterEventSource.h"
#include "driver/streaming/StreamPin.h"

namespace {

constexpr ULONG DECODER_COMPONENTS = 1;    // COMPONENT_DECODER_CHIP
// Bit 0 is the decoder chip, as in DECODER_COMPONENTS, and 0x40 adds the tuner.
constexpr ULONG BUS_COMPONENTS = 0x41;     // the decoder chip and the tuner
// Reported with each value: the controls are set by hand, with no automatic mode offered.
constexpr ULONG PICTURE_CAPABILITIES = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
// VIDEODECODER caps.
constexpr ULONG DECODER_STANDARDS = 0xFFFF7;
constexpr ULONG DECODER_SETTLING_TIME = 150;
constexpr ULONG DECODER_HSYNC_PER_VSYNC = 6;

// --- VIDEOPROCAMP ---------------------------------------------------------------------

// Each picture control: its decoder operations and its range selector.
struct PictureControl {
    // A pointer to a member of the operations table, not to a function. The function is looked up
    // in the decoder of the path at call time, so one static row serves whichever decoder is
    // fitted. For row 0, decoder->*get is the same as decoder->GetBrightness.
    RESULT (*VideoDecoderOps::*get)(VideoDecoderOps*, ULONG*);
    RESULT (*VideoDecoderOps::*set)(VideoDecoderOps*, ULONG);
    // The decoder numbers its ranges in another order than the property ids: contrast is id 1 but
    // range 2, and saturation is id 3 but range 1.
    ULONG rangeSelector;
};

// Indexed directly by the property id, so the rows must stay in the order of the
// KSPROPERTY_VIDEOPROCAMP ids: brightness 0, contrast 1, hue 2, saturation 3, sharpness 4. The
// handlers refuse an id of 5 or more before they index.
const PictureControl kControls[] = {
    {&VideoDecoderOps::GetBrightness, &VideoDecoderOps::SetBrightness, 0},
    {&VideoDecoderOps::GetContrast, &VideoDecoderOps::SetContrast, 2},
    {&VideoDecoderOps::GetHue, &VideoDecoderOps::SetHue, 3},
    {&VideoDecoderOps::GetSaturation, &VideoDecoderOps::SetSaturation, 1},
    {&VideoDecoderOps::GetSharpness, &VideoDecoderOps::SetSharpness, 4},
};

// The path's video decoder table through the set's own context.
VideoDecoderOps* DecoderOf(CKsContext* context, PIRP irp) {
    // A missing context and a missing path both end as a null table, so callers have one case to
    // test.
    PathRecord* path = context ? context->GetPathFromIrp(irp) : nullptr;
    return path ? path->decoder.VideoDecoder : nullptr;
}

// Serves all five controls; the id picks the row. The output is written after the decoder has
// answered with RES_OK, so a failure leaves the caller's buffer untouched.
NTSTATUS ProcAmpGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data || request->Id >= SIZEOF_ARRAY(kControls)) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, DECODER_COMPONENTS);
    VideoDecoderOps* decoder = DecoderOf(filter->ProcAmpContext(), irp);
    // The subscript and the member access bind tighter than the ->* operator, so the row's member
    // pointer is found first and then applied to the decoder. The result can be null if the
    // decoder leaves that operation empty, hence the test before the call.
    auto get = decoder ? decoder->*kControls[request->Id].get : nullptr;
    ULONG value = 0;
    if (!get || get(decoder, &value) != RES_OK) return STATUS_UNSUCCESSFUL;
    auto* out = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data);
    out->Value = (LONG)value;
    out->Capabilities = PICTURE_CAPABILITIES;
    return STATUS_SUCCESS;
}

// Follows ProcAmpGet, with the ownership test placed before the path is signalled, so a caller
// that does not own the settings causes no change at all.
NTSTATUS ProcAmpSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data || request->Id >= SIZEOF_ARRAY(kControls)) return STATUS_UNSUCCESSFUL;
    CKsContext* context = filter->ProcAmpContext();
    if (!context || !context->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS)) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, DECODER_COMPONENTS);
    VideoDecoderOps* decoder = DecoderOf(context, irp);
    auto set = decoder ? decoder->*kControls[request->Id].set : nullptr;
    // The value goes to the decoder as given, and any result but RES_OK becomes a failure. A
    // negative value keeps its bits through the cast: -1 travels as 0xFFFFFFFF, and the cast back
    // to LONG in ProcAmpGet would turn that into -1 again.
    const LONG value = static_cast<KSPROPERTY_VIDEOPROCAMP_S*>(data)->Value;
    return set && set(decoder, (ULONG)value) == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Answers basic-support and default-value queries with the limits the path's own decoder reports,
// so they can differ from one decoder to another. It needs no ownership, since it changes nothing.
NTSTATUS ProcAmpSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !IsEqualGUID(request->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) ||
        request->Id >= SIZEOF_ARRAY(kControls))
        return STATUS_UNSUCCESSFUL;
    VideoDecoderOps* decoder = DecoderOf(filter->ProcAmpContext(), irp);
    ControlRange range = {};
    // The table's selector is passed here, not the property id. A range of another kind than
    // numeric has no minimum and maximum to describe and is refused.
    if (DECODER_CALL(decoder, GetControlRange, kControls[request->Id].rangeSelector, &range) != RES_OK ||
        range.Kind != CONTROL_RANGE_NUMERIC)
        return STATUS_UNSUCCESSFUL;
    // KSPROPERTY and KSIDENTIFIER are the same type, so the request passes straight on, and its
    // Flags choose which of the two answers is written.
    return WriteRangeDescription(irp, request, data, range.Values.Range.Minimum, range.Values.Range.Maximum,
                                 range.StepOrCount, range.Default);
}

// --- VIDEODECODER ---------------------------------------------------------------------

CAnalogDecoderState* StateOf(PIRP irp) {
    // Null covers both an IRP of another filter and a filter without decoder state; each handler
    // below turns it into STATUS_UNSUCCESSFUL.
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    return filter ? filter->DecoderState() : nullptr;
}

// The four answers are constants and do not depend on the decoder or on a signal. The state object
// is still required, because it is handed the filter here.
NTSTATUS DecoderCapsGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogDecoderState* state = StateOf(irp);
    if (!state || !request || !data) return STATUS_UNSUCCESSFUL;
    state->SetFilter(KsGetFilterFromIrp(irp));
    auto* caps = static_cast<KSPROPERTY_VIDEODECODER_CAPS_S*>(data);
    caps->StandardsSupported = DECODER_STANDARDS;
    caps->Capabilities = KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
    caps->SettlingTime = DECODER_SETTLING_TIME;
    caps->HSyncPerVSync = DECODER_HSYNC_PER_VSYNC;
    return STATUS_SUCCESS;
}

// The state object writes the standard directly into the caller's structure; nothing is converted
// on the way.
NTSTATUS StandardGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogDecoderState* state = StateOf(irp);
    if (!state || !request || !data) return STATUS_UNSUCCESSFUL;
    return state->GetStandard(irp, KsGetFilterFromIrp(irp), &static_cast<KSPROPERTY_VIDEODECODER_S*>(data)->Value);
}

// The state object is itself the context asked about ownership here, where the picture controls
// ask a separate one. Reading the standard or the status asks for no ownership.
NTSTATUS StandardSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogDecoderState* state = StateOf(irp);
    if (!state || !request || !data || !state->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS))
        return STATUS_UNSUCCESSFUL;
    return state->SetStandard(irp, KsGetFilterFromIrp(irp), static_cast<KSPROPERTY_VIDEODECODER_S*>(data)->Value);
}

NTSTATUS StatusGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogDecoderState* state = StateOf(irp);
    if (!state || !request || !data) return STATUS_UNSUCCESSFUL;
    auto* status = static_cast<KSPROPERTY_VIDEODECODER_STATUS_S*>(data);
    return state->GetStatus(irp, KsGetFilterFromIrp(irp), &status->NumberOfLines, &status->SignalLocked);
}

// The same query as StatusGet, placed in the larger structure that also has a chroma field.
NTSTATUS Status2Get(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogDecoderState* state = StateOf(irp);
    if (!state || !request || !data) return STATUS_UNSUCCESSFUL;
    auto* status = static_cast<KSPROPERTY_VIDEODECODER_STATUS2_S*>(data);
    const NTSTATUS result =
        state->GetStatus(irp, KsGetFilterFromIrp(irp), &status->NumberOfLines, &status->SignalLocked);
    // The state object gives one lock result, so the chroma lock repeats the signal lock. It is
    // filled in on success alone.
    if (NT_SUCCESS(result)) status->ChromaLock = status->SignalLocked;
    return result;
}

// --- dropped frames (capture pins) --------------------------------------------------------

NTSTATUS DroppedFramesGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    if (!irp || !request || !data) return STATUS_UNSUCCESSFUL;
    PKSPIN pin = KsGetPinFromIrp(irp);
    // OutputPin puts the table holding this handler on each pin it builds, so the context of such
    // a pin must be a CStreamPin pointer or null. A different class stored there would be misread
    // by this cast.
    auto* object = pin ? static_cast<CStreamPin*>(pin->Context) : nullptr;
    if (!object) return STATUS_SUCCESS;
    auto* out = static_cast<KSPROPERTY_DROPPEDFRAMES_CURRENT_S*>(data);
    // The counters belong to the pin object, so the answer describes this one open pin and not the
    // filter.
    out->PictureNumber = (LONGLONG)object->DeliveredFrames();
    out->DropCount = (LONGLONG)object->DroppedFrames();
    out->AverageFrameSize = object->FrameSize();
    return STATUS_SUCCESS;
}

// --- GPIO -------------------------------------------------------------------------------

// The path's GPIO through the set's context; null without one.
CGpio* GpioOf(CKsContext* context, PIRP irp) {
    PathRecord* path = context ? context->GetPathFromIrp(irp) : nullptr;
    return path ? path->gpio : nullptr;
}

// Chooses three things in GpioAccess: the context asked for the path, the layout of the request
// and the GPIO operation.
enum GpioSet { GPIO_PIN, GPIO_DATA, GPIO_DIRECTION };

// Each private set has a context of its own, used for both the ownership test and the path lookup.
// The default branch is the direction set.
CKsContext* GpioContext(CAnalogCaptureFilter* filter, GpioSet set) {
    switch (set) {
    case GPIO_PIN: return filter->GpioPinContext();
    case GPIO_DATA: return filter->GpioDataContext();
    default: return filter->GpioDirectionContext();
    }
}

// The common body of the six GPIO handlers. It finds the set's context, tests ownership for a
// write, fetches the path's GPIO and then calls the one operation that matches set and direction.
// Reads skip the ownership test but still need a context, because GpioOf gives null without one.
NTSTATUS GpioAccess(PIRP irp, PKSIDENTIFIER request, PVOID data, GpioSet set, bool write) {
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    CKsContext* context = GpioContext(filter, set);
    // A write changes the board's lines: the path's settings owner only.
    if (write && (!context || !context->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS))) return STATUS_UNSUCCESSFUL;
    CGpio* gpio = GpioOf(context, irp);
    // A path without GPIO gets a status of its own, so a caller can tell it from a refused or
    // failed access.
    if (!gpio) return STATUS_INSUFFICIENT_RESOURCES;
    RESULT result;
    if (set == GPIO_PIN) {
        // The pin number follows the 24-byte KSPROPERTY, and seven reserved bytes fill the request
        // up to 32. The cast relies on the minimum request size in kGpioPinItems, which makes KS
        // turn away shorter requests before the handler runs.
        const ULONG pin = reinterpret_cast<GpioPinRequest*>(request)->Pin;
        auto* level = static_cast<UCHAR*>(data);
        result = write ? gpio->SetPin(pin, *level) : gpio->GetPin(pin, level);
    } else {
        // The data and direction sets share one layout: the mask after the KSPROPERTY, and a ULONG
        // as data.
        const ULONG mask = reinterpret_cast<GpioMaskRequest*>(request)->Mask;
        auto* value = static_cast<ULONG*>(data);
        // Within the data set a get reads the input side and a set writes the output side, so a
        // value read need not be the value last written. A direction get takes no mask, so the
        // caller's mask has no effect on it.
        if (set == GPIO_DATA)
            result = write ? gpio->WriteOutput(mask, *value, 0) : gpio->ReadInput(mask, value, 0);
        else
            result = write ? gpio->WriteDirection(mask, *value, 0) : gpio->ReadDirection(value, 0);
    }
    return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// KS calls a property handler with three fixed arguments, so each of these six wrappers supplies
// the set and the direction that GpioAccess needs.
NTSTATUS GpioPinGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, GPIO_PIN, false); }
NTSTATUS GpioPinSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, GPIO_PIN, true); }
NTSTATUS GpioDataGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, GPIO_DATA, false); }
NTSTATUS GpioDataSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return GpioAccess(irp, request, data, GPIO_DATA, true); }
NTSTATUS GpioDirectionGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return GpioAccess(irp, request, data, GPIO_DIRECTION, false);
}
NTSTATUS GpioDirectionSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return GpioAccess(irp, request, data, GPIO_DIRECTION, true);
}

// --- noise level ------------------------------------------------------------------------

NTSTATUS NoiseGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // The noise level goes through the path's video adapter, not the decoder operations, and uses
    // the filter's own context since this set has no separate one.
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, DECODER_COMPONENTS);
    PathRecord* path = filter->GetPathFromIrp(irp);
    // The adapter reports a ULONG but the property carries one byte, so the low 8 bits are what
    // the caller gets: a level of 0x123 would arrive as 0x23.
    ULONG level = 0;
    if (!path || !path->videoAdapter || path->videoAdapter->GetValue(VIDEO_VALUE_NOISE_LEVEL, &level) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    *static_cast<UCHAR*>(data) = (UCHAR)(level & 0xFF);
    return STATUS_SUCCESS;
}

// The caller's single byte is widened for the adapter, so a set can ask for levels 0 to 255. As
// with the picture controls, ownership is tested before the path is signalled.
NTSTATUS NoiseSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data || !filter->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS))
        return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, DECODER_COMPONENTS);
    PathRecord* path = filter->GetPathFromIrp(irp);
    if (!path || !path->videoAdapter ||
        path->videoAdapter->SetValue(VIDEO_VALUE_NOISE_LEVEL, *static_cast<UCHAR*>(data)) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// --- bus access -------------------------------------------------------------------------

// A caller address: a 32-bit value sign-extended to a pointer.
PVOID CallerAddress(LONG value) { return reinterpret_cast<PVOID>(static_cast<LONG_PTR>(value)); }

// A device on the I2C bus of the path's index, read or written at a
// sub-address the caller gives most significant byte first.
NTSTATUS BusAccess(PIRP irp, PKSIDENTIFIER request, PVOID data, bool write) {
    // Runs in a fixed order: ownership, lengths, path and bus index, locking of the caller's
    // memory, and only then the signal and the transfer. A request refused in the earlier steps
    // therefore never reaches the bus.
    CAnalogCaptureFilter* filter = AnalogCaptureFilterOf(irp);
    if (!filter || !request || !data) return STATUS_UNSUCCESSFUL;
    CKsContext* context = filter->BusAccessContext();
    // A read can change a chip's state as much as a write can.
    if (!context || !context->IsPathOwnedByCaller(irp, RESOURCE_SETTINGS)) return STATUS_UNSUCCESSFUL;
    const auto* in = reinterpret_cast<const BusAccessRequest*>(request);
    const BusAccessData* out = static_cast<const BusAccessData*>(data);
    // Where the data lies depends on the direction. A write takes address and length from the data
    // buffer, a read takes them from the request, and the sub-address comes from the request in
    // both cases.
    const LONG dataAddress = write ? out->Data : in->Data;
    const ULONG dataLength = write ? out->DataLength : in->DataLength;
    // The first limit is also the size of the reversed array below: a length above 4 would write
    // past its end. Lengths of 0 pass, for a transfer without a sub-address or without data.
    if (in->SubAddressLength > BUS_ACCESS_MAX_SUBADDRESS || dataLength > BUS_ACCESS_MAX_DATA)
        return STATUS_INVALID_PARAMETER;
    PathRecord* path = context->GetPathFromIrp(irp);
    if (!path || !path->bridge) return STATUS_INSUFFICIENT_RESOURCES;
    // The path's index doubles as its bus number, so it must lie below the bus count: with two
    // buses, indexes 0 and 1 pass and 2 is refused.
    if (path->pathIndex >= path->bridge->I2cBusCount()) return STATUS_INVALID_PARAMETER;

    // Both objects stand at function scope because the pointers from Lock are used until the
    // transfer has ended. Moving them into the if statements below would end their lives too
    // early.
    CLockedBuffer subBuffer, dataBuffer;
    PVOID sub = CallerAddress(in->SubAddress);
    PVOID bytes = CallerAddress(dataAddress);
    // The locked pointer replaces the caller's address. With a length of 0 nothing is locked and
    // the pointer is still the raw caller address, which must not be read.
    if (in->SubAddressLength) sub = subBuffer.Lock(sub, in->SubAddressLength);
    if (dataLength) bytes = dataBuffer.Lock(bytes, dataLength);
    // A null pointer counts as a failed lock only where there was something to lock, so an empty
    // sub-address or empty data does not fail here.
    if ((in->SubAddressLength && !sub) || (dataLength && !bytes)) return STATUS_INSUFFICIENT_RESOURCES;

    SignalPathChange(irp, BUS_COMPONENTS);
    CBusInterface* bus = nullptr;
    // OpenBus takes a pointer to the address and a count, here 1, so the byte is copied to a local
    // first.
    const UCHAR device = in->DeviceAddress;
    if (path->bridge->OpenBus(path->pathIndex, &device, 1, &bus, nullptr) != RES_OK || !bus)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The bus takes the sub-address least significant byte first.
    UCHAR reversed[BUS_ACCESS_MAX_SUBADDRESS] = {};
    // Turns the byte order round: a two-byte sub-address given as 0x12, 0x34 goes out as 0x34,
    // 0x12, and the other two bytes stay 0. A length of 0 skips the loop, and a single byte is
    // copied as it is.
    for (ULONG i = 0; i < in->SubAddressLength; ++i)
        reversed[i] = static_cast<const UCHAR*>(sub)[in->SubAddressLength - 1 - i];
    const RESULT result = write ? bus->Write(reversed, in->SubAddressLength, bytes, dataLength, 0)
                                : bus->Read(reversed, in->SubAddressLength, bytes, dataLength, 0);
    // The bus object made by OpenBus belongs to this function. No return lies between opening it
    // and this line, so each opened bus is deleted once; a new early return in between would have
    // to delete it too.
    delete bus;
    return result == RES_OK ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BusAccessGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return BusAccess(irp, request, data, false); }
NTSTATUS BusAccessSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return BusAccess(irp, request, data, true); }

// --- tables -----------------------------------------------------------------------------

#define PROCAMP_ITEM(id)                                                                                             \
    DEFINE_KSPROPERTY_ITEM(id, ProcAmpGet, sizeof(KSPROPERTY_VIDEOPROCAMP_S), sizeof(KSPROPERTY_VIDEOPROCAMP_S),     \
                           ProcAmpSet, nullptr, 0, nullptr, ProcAmpSupport, 0)

// Offers the five ids that have a row in kControls. A new control needs an entry in both tables,
// and a row in the right place there.
const KSPROPERTY_ITEM kProcAmpItems[] = {
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS), PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_CONTRAST),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_HUE),        PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_SATURATION),
    PROCAMP_ITEM(KSPROPERTY_VIDEOPROCAMP_SHARPNESS),
};

#undef PROCAMP_ITEM

// The standard is the only item with a set handler; caps and both status items are read-only. The
// sizes are the minimums KS enforces, which is why the handlers cast the data without a length
// check.
const KSPROPERTY_ITEM kDecoderItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_CAPS, DecoderCapsGet, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_CAPS_S), nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STANDARD, StandardGet, sizeof(KSPROPERTY_VIDEODECODER_S),
                           sizeof(KSPROPERTY_VIDEODECODER_S), StandardSet, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STATUS, StatusGet, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S),
                           sizeof(KSPROPERTY_VIDEODECODER_STATUS_S), nullptr, nullptr, 0, nullptr, nullptr, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_VIDEODECODER_STATUS2, Status2Get, sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S),
                           sizeof(KSPROPERTY_VIDEODECODER_STATUS2_S), nullptr, nullptr, 0, nullptr, nullptr, 0),
};

const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, DroppedFramesGet,
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           nullptr, nullptr, 0, nullptr, nullptr, 0),
};

// Requires a 32-byte request and at least one data byte, which is exactly what the pin branch of
// GpioAccess reads and writes.
const KSPROPERTY_ITEM kGpioPinItems[] = {
    DEFINE_KSPROPERTY_ITEM(0, GpioPinGet, sizeof(GpioPinRequest), 1, GpioPinSet, nullptr, 0, nullptr, nullptr, 0)};
const KSPROPERTY_ITEM kGpioDataItems[] = {DEFINE_KSPROPERTY_ITEM(0, GpioDataGet, sizeof(GpioMaskRequest),
                                                                 sizeof(ULONG), GpioDataSet, nullptr, 0, nullptr,
                                                                 nullptr, 0)};
const KSPROPERTY_ITEM kGpioDirectionItems[] = {DEFINE_KSPROPERTY_ITEM(0, GpioDirectionGet, sizeof(GpioMaskRequest),
                                                                      sizeof(ULONG), GpioDirectionSet, nullptr, 0,
                                                                      nullptr, nullptr, 0)};
// The request is a bare KSPROPERTY and the data a single byte, matching the UCHAR access in
// NoiseGet and NoiseSet.
const KSPROPERTY_ITEM kNoiseItems[] = {
    DEFINE_KSPROPERTY_ITEM(0, NoiseGet, sizeof(KSPROPERTY), 1, NoiseSet, nullptr, 0, nullptr, nullptr, 0)};
// The 8-byte data minimum applies to a get as well, although a read takes its address and length
// from the request and returns its bytes through that address.
const KSPROPERTY_ITEM kBusAccessItems[] = {DEFINE_KSPROPERTY_ITEM(0, BusAccessGet, sizeof(BusAccessRequest),
                                                                  sizeof(BusAccessData), BusAccessSet, nullptr, 0,
                                                                  nullptr, nullptr, 0)};

// The full list, used by the standard variants. A private set added here also needs its GUID and
// request layout in the header.
const KSPROPERTY_SET kPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, SIZEOF_ARRAY(kProcAmpItems), kProcAmpItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, SIZEOF_ARRAY(kDecoderItems), kDecoderItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_GPIO_PIN, SIZEOF_ARRAY(kGpioPinItems), kGpioPinItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_GPIO_DATA, SIZEOF_ARRAY(kGpioDataItems), kGpioDataItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_GPIO_DIRECTION, SIZEOF_ARRAY(kGpioDirectionItems), kGpioDirectionItems, 0,
                          nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_NOISE_LEVEL, SIZEOF_ARRAY(kNoiseItems), kNoiseItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_BUS_ACCESS, SIZEOF_ARRAY(kBusAccessItems), kBusAccessItems, 0, nullptr),
};

// The HD variant exposes the picture controls and the decoder set only, so GPIO, noise level and
// bus access cannot be reached through it.
const KSPROPERTY_SET kPropertySetsHd[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEOPROCAMP, SIZEOF_ARRAY(kProcAmpItems), kProcAmpItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_VIDEODECODER, SIZEOF_ARRAY(kDecoderItems), kDecoderItems, 0, nullptr),
};

const KSPROPERTY_SET kPinPropertySets[] = {
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES, SIZEOF_ARRAY(kDroppedFramesItems), kDroppedFramesItems, 0,
                          nullptr),
};

// The item table lives with the event source, and the count must be the number of entries in it.
const KSEVENT_SET kEventSets[] = {
    DEFINE_KSEVENT_SET(&EVENTSETID_CAPTURE_FILTER, CAPTURE_FILTER_EVENT_COUNT, CaptureFilterEventItems),
};

// --- range descriptions ------------------------------------------------------------------

constexpr ULONG DESCRIPTION_ACCESS = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_DEFAULTVALUES;
// The variant type number of a four-byte unsigned integer.
constexpr ULONG VT_UI4_TYPE = 19;
// The members size the basic-support answer declares for its one stepping
// range (what applications of the card have always been given).
constexpr ULONG STEPPING_MEMBERS_SIZE = 32;

// The whole basic-support answer as it lies in the output buffer: 40 bytes of description, 16 of
// members header and 16 of stepping range, 72 in all.
struct SteppedRange {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG stepping;
};
// The default-value answer: the same two headers, 56 bytes, followed by one LONG.
struct DefaultValue {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    LONG value;
};
// Callers read these answers by offset, so a change of packing or of a KS structure must stop the
// build here.
static_assert(sizeof(SteppedRange) == 72 && sizeof(KSPROPERTY_DESCRIPTION) == 40, "description sizes");

// The size the caller gave for its output buffer, which decides how much of an answer
// WriteRangeDescription may write.
ULONG OutputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

} // namespace

// Both filter tables carry the same event set and differ only in their property sets; neither
// offers methods.
const KSAUTOMATION_TABLE AnalogCaptureAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL,
                                                    DEFINE_KSAUTOMATION_EVENTS(kEventSets), nullptr};
const KSAUTOMATION_TABLE AnalogCaptureAutomationHd = {DEFINE_KSAUTOMATION_PROPERTIES(kPropertySetsHd),
                                                      DEFINE_KSAUTOMATION_METHODS_NULL,
                                                      DEFINE_KSAUTOMATION_EVENTS(kEventSets), nullptr};
// Attached to pins and not to the filter, so its handler finds its target through KsGetPinFromIrp.
// It has no events.
const KSAUTOMATION_TABLE CapturePinAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kPinPropertySets),
                                                 DEFINE_KSAUTOMATION_METHODS_NULL, DEFINE_KSAUTOMATION_EVENTS_NULL,
                                                 nullptr};

// Writes the answer in stages, as far as the caller's buffer reaches. The 40-byte description is
// the least that is accepted; it states the full size of the answer, so a caller with a short
// buffer can learn how much to allocate and ask again.
NTSTATUS WriteRangeDescription(PIRP irp, PKSPROPERTY property, PVOID data, LONG minimum, LONG maximum, ULONG step,
                               LONG defaultValue) {
    if (!irp || !property) return STATUS_UNSUCCESSFUL;
    const ULONG length = OutputLength(irp);
    if (length < sizeof(KSPROPERTY_DESCRIPTION) || !data) return STATUS_BUFFER_TOO_SMALL;
    auto* description = static_cast<KSPROPERTY_DESCRIPTION*>(data);
    description->AccessFlags = DESCRIPTION_ACCESS;
    description->PropTypeSet.Set = KSPROPTYPESETID_General;
    description->PropTypeSet.Id = VT_UI4_TYPE;
    description->PropTypeSet.Flags = 0;
    // One members list follows the description in both kinds of answer.
    description->MembersListCount = 1;
    description->Reserved = 0;
    // Set before the kind of answer is chosen, so the early success returns below report the 40
    // bytes of the description. The complete answers raise it.
    irp->IoStatus.Information = sizeof(KSPROPERTY_DESCRIPTION);
    const ULONG header = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    // Tested first, so a request with both flags set gets the stepping range and not the default
    // value.
    if (property->Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
        auto* out = static_cast<SteppedRange*>(data);
        description->DescriptionSize = sizeof(SteppedRange);
        // Below 56 bytes the caller gets the description alone, and from 56 to 71 the members
        // header is written too. The range itself needs all 72.
        if (length < header) return STATUS_SUCCESS;
        out->members = {KSPROPERTY_MEMBER_RANGES, STEPPING_MEMBERS_SIZE, 1, 0};
        if (length < sizeof(SteppedRange)) return STATUS_SUCCESS;
        // A control from 0 to 255 in steps of 1, for example, gives a delta of 1 and bounds of 0
        // and 255. The default is not part of this answer; it has its own query below.
        out->stepping.SteppingDelta = step;
        out->stepping.Bounds.SignedMinimum = minimum;
        out->stepping.Bounds.SignedMaximum = maximum;
        irp->IoStatus.Information = sizeof(SteppedRange);
        return STATUS_SUCCESS;
    }
    if (property->Flags & KSPROPERTY_TYPE_DEFAULTVALUES) {
        auto* out = static_cast<DefaultValue*>(data);
        // 56 bytes of headers and 4 of value make 60. The sum is used because sizeof(DefaultValue)
        // would give 64, padded to the 8-byte alignment of the description.
        description->DescriptionSize = header + sizeof(LONG);
        if (length < header) return STATUS_SUCCESS;
        // The members size counts the header and its one value, 16 + 4 = 20 bytes.
        out->members = {KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG), 1, 0};
        if (length < header + 2 * sizeof(LONG)) return STATUS_SUCCESS;
        out->value = defaultValue;
        irp->IoStatus.Information = header + sizeof(LONG);
        return STATUS_SUCCESS;
    }
    // Reached when neither flag is set: plain gets and sets are not answered here.
    return STATUS_UNSUCCESSFUL;
}
