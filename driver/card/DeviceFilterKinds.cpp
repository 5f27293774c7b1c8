// The creator of each filter kind: which descriptor, standard value, proxy
// class, name suffix and tuner instance number its factory gets. What the
// kinds share (the checks, the factory, the name, the interface values) is
// one routine; the table below holds their differences.
#include "driver/card/DeviceObject.h"

#include "driver/components/encoders/EncoderBase.h"
#include "driver/frame/os/WideString.h"
#include "driver/frame/registry/Registry.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/Crossbar.h"
#include "driver/streaming/EncoderFilter.h"
#include "driver/streaming/FilterDescriptorTable.h"

namespace {

// Buffers are declared one larger, so a name holds up to 260 characters and its terminator.
constexpr ULONG NAME_CHARS = 260;
// The path takes one byte of the copied reference GUID and the low byte of the medium's Id, so 256
// would look like path 0.
constexpr ULONG MAX_PATH_INDEX = 255;

// The proxy classes written as "CLSID": the kernel-streaming proxy, and the
// published ones of the analog TV tuner, TV audio and crossbar filters.
OCQ_DEFINE_GUID(CLSID_KsProxy, 0x17CCA71B, 0xECD7, 0x11D0, 0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
OCQ_DEFINE_GUID(CLSID_AnalogTvTunerProxy, 0x266EEE40, 0x6C63, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB,
                0x65);
OCQ_DEFINE_GUID(CLSID_TvAudioProxy, 0x71F96462, 0x78F3, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
OCQ_DEFINE_GUID(CLSID_CrossbarProxy, 0x71F96460, 0x78F3, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
// The interface every encoder filter registers.
OCQ_DEFINE_GUID(ENCODER_INTERFACE_GUID, 0xB43C4EEC, 0x8C32, 0x4791, 0x91, 0x02, 0x50, 0x8A, 0xDA, 0x5E, 0xE8,
                0xE7);

// A kind's differences: its standard value, proxy class, suffix and whether
// its interfaces carry a tuner instance number (path + 1).
struct KindNames {
    // The lookup key. NamesOf returns the first match, so a second row with the same kind would
    // never be used.
    ULONG kind;
    // Goes to CreateFilterFactory, which puts it into the copied reference GUID; 0 marks a kind
    // tied to no broadcast standard.
    ULONG standard;
    // Must not be null: CreateKindFactory dereferences it without a check.
    const GUID* proxyClass;
    // Starts with a space because it is appended straight to the prefix: "5500" gives "5500 BDA
    // ATSC Tuner".
    PCSTR suffix;
    bool tunerInstance;
};

// Digital capture, crossbar and analog or HD capture have no row, since their creators pass these
// values themselves. The encoder rows serve CreateEncoderFactories, which reads just their suffix.
const KindNames kKinds[] = {
    {FILTER_KIND_MAIN_DEVICE, 0, &CLSID_KsProxy, " BDA Main Device", false},
    {FILTER_KIND_MAIN_DEVICE_IR, 0, &CLSID_KsProxy, " BDA Main Device", false},
    {FILTER_KIND_ANALOG_TV_TUNER, 0, &CLSID_AnalogTvTunerProxy, " BDA Analog TV Tuner", true},
    {FILTER_KIND_ATSC_TUNER, TUNER_STANDARD_ATSC, &CLSID_KsProxy, " BDA ATSC Tuner", true},
    {FILTER_KIND_DVBT_TUNER, TUNER_STANDARD_DVBT, &CLSID_KsProxy, " BDA DVBT Tuner", true},
    {FILTER_KIND_DMBTH_TUNER, TUNER_STANDARD_DMBTH, &CLSID_KsProxy, " BDA DMB-TH Tuner", true},
    {FILTER_KIND_DVBC_TUNER, TUNER_STANDARD_DVBC, &CLSID_KsProxy, " BDA DVBC Tuner", true},
    {FILTER_KIND_DVBS_TUNER, TUNER_STANDARD_DVBS, &CLSID_KsProxy, " BDA DVBS Tuner", true},
    {FILTER_KIND_ISDBT_TUNER, TUNER_STANDARD_ISDBT, &CLSID_KsProxy, " BDA ISDBT Tuner", true},
    {FILTER_KIND_ATSC_DC_TUNER, TUNER_STANDARD_ATSC_DC, &CLSID_KsProxy, " BDA ATSC DC Tuner", true},
    {FILTER_KIND_TV_AUDIO, 0, &CLSID_TvAudioProxy, " BDA Analog TV Audio", false},
    {FILTER_KIND_AUDIO_CAPTURE, 0, &CLSID_KsProxy, " BDA Audio Capture", false},
    {FILTER_KIND_AUDIO_CAPTURE_PLAIN, 0, &CLSID_KsProxy, " BDA Audio Capture", false},
    {FILTER_KIND_CAM_DEVICE, 0, &CLSID_KsProxy, " BDA Dgtl CAM Device", false},
    {FILTER_KIND_RENDER_DEVICE, 0, &CLSID_KsProxy, " BDA Render Device", false},
    {FILTER_KIND_ENCODER_AES, 0, &CLSID_KsProxy, " BDA MPEG AES Encoder", false},
    {FILTER_KIND_ENCODER_VES, 0, &CLSID_KsProxy, " BDA MPEG VES Encoder", false},
    {FILTER_KIND_ENCODER_PS, 0, &CLSID_KsProxy, " BDA MPEG PS Encoder", false},
    {FILTER_KIND_ENCODER_TS, 0, &CLSID_KsProxy, " BDA MPEG TS Encoder", false},
};

// Null means the kind has no row. CreateKindFactory turns that into a failure, but
// CreateMainDeviceFactory and CreateEncoderFactories dereference the result directly, so the main
// device and encoder rows have to stay in the table.
const KindNames* NamesOf(ULONG kind) {
    for (const KindNames& names : kKinds)
        if (names.kind == kind) return &names;
    return nullptr;
}

// Compares the whole value and does not test bits, so a mask of several standards gets the general
// name. StartPathFilters passes one standard at a time.
PCSTR DigitalCaptureSuffix(ULONG standard) {
    switch (standard) {
    case TUNER_STANDARD_ATSC: return " BDA Digital Capture ATSC";
    case TUNER_STANDARD_DVBT: return " BDA Digital Capture DVBT";
    case TUNER_STANDARD_DVBC: return " BDA Digital Capture DVBC";
    case TUNER_STANDARD_DVBS: return " BDA Digital Capture DVBS";
    case TUNER_STANDARD_ATSC_DC: return " BDA Digital Capture DCABLE";
    case TUNER_STANDARD_ISDBT: return " BDA Digital Capture ISDBT";
    case TUNER_STANDARD_ISDBC: return " BDA Digital Capture ISDBC";
    case TUNER_STANDARD_ISDBS: return " BDA Digital Capture ISDBS";
    case TUNER_STANDARD_DMBTH: return " BDA Digital Capture DMBTH";
    default: return " BDA Digital Capture";
    }
}

// The audio capture filter's name is kept short: the whole name while it is
// below 26 characters; otherwise a prefix of at most 23 characters with the
// start of the suffix up to 23 characters, a prefix of 24 or 25 characters
// alone, and a longer prefix cut to 26 characters.
void LimitAudioCaptureName(PCHAR name, size_t size, PCSTR namePrefix) {
    // Measured apart from the name, which already has the suffix attached when this runs.
    const ULONG prefixLength = BoundedLength(namePrefix, NAME_CHARS);
    const ULONG nameLength = BoundedLength(name, NAME_CHARS);
    // A prefix of 7 characters with the 18 of " BDA Audio Capture" makes 25, and the name stays
    // whole.
    if (nameLength < 26) return;
    // With a prefix of 8 the name has 26 characters and is cut to 23: "12345678 BDA Audio Capt".
    ULONG keep = 23;
    // A prefix of 24 keeps 24, which drops the whole suffix; one of 30 keeps its first 26
    // characters.
    if (prefixLength > 23) keep = prefixLength <= 25 ? prefixLength : 26;
    // The name has at least 26 characters here and keep is at most 26, so this write shortens it
    // or lands on its terminator.
    if (keep < size) name[keep] = '\0';
}

// What every kind's creator does once its descriptor, standard and names are
// known: the checks, the factory, the name and the interface values. A kind
// without a descriptor makes nothing.
NTSTATUS CreateNamedFactory(CDeviceObject& device, PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path,
                            const KSFILTER_DESCRIPTOR* descriptor, const BDA_FILTER_TEMPLATE* bdaTemplate,
                            ULONG standard, const GUID& proxyClass, PCSTR suffix, ULONG tunerInstance,
                            bool audioCaptureName) {
    // Tested before the descriptor, so bad arguments fail even for a kind that has nothing to
    // create.
    if (!namePrefix || path > MAX_PATH_INDEX) return STATUS_UNSUCCESSFUL;
    // Success, because StartPathFilters ends Start on a failed status and a kind without a
    // descriptor must not stop the filters after it.
    if (!descriptor) return STATUS_SUCCESS;
    PKSFILTERFACTORY factory = nullptr;
    const KSFILTER_DESCRIPTOR* copy = nullptr;
    // Once this succeeds the factory belongs to the device. A later failure in this routine
    // returns without removing it.
    NTSTATUS status =
        device.CreateFilterFactory(&factory, &copy, path, ksDevice, descriptor, bdaTemplate, standard);
    if (!NT_SUCCESS(status)) return status;
    if (!factory || !copy) return STATUS_UNSUCCESSFUL;

    // RtlStringFromGUID allocates the buffer, which this routine has to free once the values are
    // written.
    UNICODE_STRING proxyText = {};
    if (!NT_SUCCESS(RtlStringFromGUID(proxyClass, &proxyText))) return STATUS_UNSUCCESSFUL;
    CHAR name[NAME_CHARS + 1];
    // The results of both string calls are ignored: they truncate to the buffer and still
    // terminate it, so an overlong prefix gives a shortened name and no error.
    RtlStringCbCopyA(name, sizeof(name), namePrefix);
    RtlStringCbCatA(name, sizeof(name), suffix);
    // Has to follow the append, since the limit depends on the length of prefix and suffix
    // together.
    if (audioCaptureName) LimitAudioCaptureName(name, sizeof(name), namePrefix);
    // The status is held until the GUID text is freed, so a failed write does not leak the buffer.
    // An instance of 0 stands for a filter without a tuner number.
    status = device.WriteInterfaceValues(factory, proxyText.Buffer, name, tunerInstance);
    RtlFreeUnicodeString(&proxyText);
    return status;
}

// Joins the two tables for a kind: names from kKinds, descriptor and BDA template from
// FilterDescriptorOf. The range check on the path is left to CreateNamedFactory.
NTSTATUS CreateKindFactory(CDeviceObject& device, ULONG kind, PKSDEVICE ksDevice, PCSTR namePrefix,
                           ULONG path) {
    const KindNames* names = NamesOf(kind);
    // A kind without a row is an error, unlike a kind with a row but no descriptor, which
    // CreateNamedFactory reports as success.
    if (!names) return STATUS_UNSUCCESSFUL;
    const FilterDescriptorEntry entry = FilterDescriptorOf(kind);
    // Tuner instances count from 1: path 0 gives 1 and path 1 gives 2, which keeps 0 free for
    // kinds without a number.
    return CreateNamedFactory(device, ksDevice, namePrefix, path, entry.descriptor, entry.bdaTemplate,
                              names->standard, *names->proxyClass, names->suffix,
                              names->tunerInstance ? path + 1 : 0,
                              kind == FILTER_KIND_AUDIO_CAPTURE || kind == FILTER_KIND_AUDIO_CAPTURE_PLAIN);
}

} // namespace

// The caller chooses the descriptor, with or without the infrared port. Both variants share proxy
// and suffix, so one row serves them. The filter belongs to the card as a whole and is made as
// path 0.
NTSTATUS CDeviceObject::CreateMainDeviceFactory(PCSTR namePrefix, PKSDEVICE ksDevice,
                                                const KSFILTER_DESCRIPTOR* descriptor) {
    const KindNames& names = *NamesOf(FILTER_KIND_MAIN_DEVICE);
    return CreateNamedFactory(*this, ksDevice, namePrefix, 0, descriptor, nullptr, 0, *names.proxyClass,
                              names.suffix, 0, false);
}

// The standard is 0 here, so the tuners of two paths differ by the path in their reference GUID
// and by their instance number.
NTSTATUS CDeviceObject::CreateAnalogTvTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_ANALOG_TV_TUNER, ksDevice, namePrefix, path);
}

// The broadcast tuner creators must keep this exact signature, because kBroadcastTuners in
// StartPathFilters calls them through member pointers.
NTSTATUS CDeviceObject::CreateAtscTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_ATSC_TUNER, ksDevice, namePrefix, path);
}

// Does not check the Windows version itself; StartPathFilters skips this tuner before major
// version 6.
NTSTATUS CDeviceObject::CreateAtscDcTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_ATSC_DC_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateDvbtTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_DVBT_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateDmbthTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_DMBTH_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateDvbcTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_DVBC_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateDvbsTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_DVBS_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateIsdbtTunerFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    return CreateKindFactory(*this, FILTER_KIND_ISDBT_TUNER, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateTvAudioFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    // The filter answers from the path's audio timer and cannot open without
    // one (a tuner path without an audio decoder): none is offered there.
    PathRecord* record = paths.Get(path);
    // Bad arguments deliberately miss this early success and go on to CreateKindFactory, which
    // refuses them. A valid path without an audio timer gets no filter, and Start continues.
    if (namePrefix && path <= MAX_PATH_INDEX && (!record || !record->audioTimer)) return STATUS_SUCCESS;
    return CreateKindFactory(*this, FILTER_KIND_TV_AUDIO, ksDevice, namePrefix, path);
}

// The descriptor comes from the path's own crossbar object and not from the descriptor table, so
// that object must exist and report RES_OK first.
NTSTATUS CDeviceObject::CreateCrossbarFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    if (!namePrefix || path > MAX_PATH_INDEX) return STATUS_UNSUCCESSFUL;
    PathRecord* record = paths.Get(path);
    CPathCrossbar* crossbar = record ? record->crossbar : nullptr;
    // A missing crossbar is a failure here, not a skipped filter; StartPathFilters therefore calls
    // this just for paths that have one.
    if (!crossbar || crossbar->GetStatus() != RES_OK) return STATUS_UNSUCCESSFUL;
    auto* descriptor = reinterpret_cast<const KSFILTER_DESCRIPTOR*>(crossbar->GetFilterDescriptor());
    // Checked here because CreateNamedFactory would take a null descriptor as success and the
    // missing crossbar filter would go unnoticed.
    if (!descriptor) return STATUS_UNSUCCESSFUL;
    return CreateNamedFactory(*this, ksDevice, namePrefix, path, descriptor, nullptr, 0, CLSID_CrossbarProxy,
                              " BDA Analog Xbar", 0, false);
}

NTSTATUS CDeviceObject::CreateAudioCaptureFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    // In the audio category too unless "RegisterAudioCaptureCategory" says
    // otherwise; systems from major version 6 on leave it out by default.
    ULONG audioCategory = OsVersion6OrLater ? 0 : 1;
    // The variable already holds the default, so the choice also stands when there is no registry
    // object.
    if (registry) registry->ReadDword("RegisterAudioCaptureCategory", &audioCategory, "Parameters", audioCategory);
    // Both kinds have the same name and proxy and both get the shortened name; they differ in the
    // descriptor looked up.
    return CreateKindFactory(*this, audioCategory ? FILTER_KIND_AUDIO_CAPTURE : FILTER_KIND_AUDIO_CAPTURE_PLAIN,
                             ksDevice, namePrefix, path);
}

// Has no kKinds row because the suffix depends on the standard. The instance number is path + 1,
// the same as that of the tuner made just before it for this path and standard.
NTSTATUS CDeviceObject::CreateDigitalCaptureFactory(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path,
                                                    ULONG standard) {
    const FilterDescriptorEntry entry = FilterDescriptorOf(FILTER_KIND_DIGITAL_CAPTURE);
    return CreateNamedFactory(*this, ksDevice, namePrefix, path, entry.descriptor, nullptr, standard,
                              CLSID_KsProxy, DigitalCaptureSuffix(standard), path + 1, false);
}

// Takes the prefix and path before the device, unlike the tuner creators; the render device
// creator below shares this order.
NTSTATUS CDeviceObject::CreateCamDeviceFactory(PCSTR namePrefix, ULONG path, PKSDEVICE ksDevice) {
    return CreateKindFactory(*this, FILTER_KIND_CAM_DEVICE, ksDevice, namePrefix, path);
}

NTSTATUS CDeviceObject::CreateRenderDeviceFactory(PCSTR namePrefix, ULONG path, PKSDEVICE ksDevice) {
    return CreateKindFactory(*this, FILTER_KIND_RENDER_DEVICE, ksDevice, namePrefix, path);
}

// The caller supplies the descriptor variant, and a null one yields success with no filter. It
// serves analog capture as well as the HDMI and HD capture filters.
NTSTATUS CDeviceObject::CreateCaptureFactory(PCSTR namePrefix, ULONG hd, ULONG path, PKSDEVICE ksDevice,
                                             const KSFILTER_DESCRIPTOR* descriptor) {
    PCSTR suffix = " BDA Analog Capture";
    // Any path other than 0 is named for path 1, so path 2 also becomes " HD Capture (Path 1)".
    if (hd) suffix = path == 0 ? " HD Capture (Path 0)" : " HD Capture (Path 1)";
    return CreateNamedFactory(*this, ksDevice, namePrefix, path, descriptor, nullptr, 0, CLSID_KsProxy, suffix, 0,
                              false);
}

// Makes up to four factories for one path. It does not go through CreateNamedFactory because it
// needs the descriptor copy for the path record and writes a second GUID text. A failure stops the
// loop, and the factories made before it remain.
NTSTATUS CDeviceObject::CreateEncoderFactories(PKSDEVICE ksDevice, PCSTR namePrefix, ULONG path) {
    if (!namePrefix || path > MAX_PATH_INDEX) return STATUS_UNSUCCESSFUL;
    PathRecord* record = paths.Get(path);
    CEncoderBase* encoder = record ? record->encoder : nullptr;
    if (!encoder) return STATUS_UNSUCCESSFUL;
    // Both texts are the same for every encoder filter, so they are made once and shared by the
    // loop.
    UNICODE_STRING proxyText = {}, interfaceText = {};
    if (!NT_SUCCESS(RtlStringFromGUID(CLSID_KsProxy, &proxyText))) return STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(RtlStringFromGUID(ENCODER_INTERFACE_GUID, &interfaceText))) {
        // This early return bypasses the cleanup at the end, so the first text is freed here.
        RtlFreeUnicodeString(&proxyText);
        return STATUS_UNSUCCESSFUL;
    }
    // From here on failures are kept in status and not returned, so that both texts are freed at
    // the end.
    NTSTATUS status = STATUS_SUCCESS;
    EncoderPropertyInfo info = {};
    // The reply must be of the mask kind, since the loop reads Minimum as a set of stream bits.
    if (encoder->GetPropertyInfo(0, ENCODER_PROPERTY_STREAM_KIND, sizeof(info), &info) != RES_OK ||
        info.Kind != ENCODER_PROPERTY_MASK)
        status = STATUS_UNSUCCESSFUL;

    // The streams the encoder offers (the record's mask), in this order.
    struct EncoderFilter {
        ULONG stream;
        ULONG kind;
        // Address of the path record's field that receives the filter's reference GUID pointer.
        const GUID** guidField;
    };
    const EncoderFilter filters[] = {
        {MPEG_STREAM_AES, FILTER_KIND_ENCODER_AES, &record->aesEncoderGuid},
        {MPEG_STREAM_VES, FILTER_KIND_ENCODER_VES, &record->vesEncoderGuid},
        {ENCODER_STREAM_PS, FILTER_KIND_ENCODER_PS, &record->psEncoderGuid},
        {ENCODER_STREAM_TS, FILTER_KIND_ENCODER_TS, &record->tsEncoderGuid},
    };
    for (const EncoderFilter& filter : filters) {
        // Also catches a failed property query, in which case no factory is made.
        if (!NT_SUCCESS(status)) break;
        if (!(info.Minimum & filter.stream)) continue;
        const FilterDescriptorEntry entry = FilterDescriptorOf(filter.kind);
        // A stream without a descriptor is passed over; its GUID field stays as it was and the
        // remaining streams are still tried.
        if (!entry.descriptor) continue;
        PKSFILTERFACTORY factory = nullptr;
        // Its ReferenceGuid pointer is stored in the path record, so that field points to the
        // copy's GUID with card and path filled in, not to the static one.
        const KSFILTER_DESCRIPTOR* copy = nullptr;
        status = CreateFilterFactory(&factory, &copy, path, ksDevice, entry.descriptor, nullptr, 0);
        if (!NT_SUCCESS(status)) break;
        if (!factory || !copy) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        *filter.guidField = copy->ReferenceGuid;
        CHAR name[NAME_CHARS + 1];
        RtlStringCbCopyA(name, sizeof(name), namePrefix);
        RtlStringCbCatA(name, sizeof(name), NamesOf(filter.kind)->suffix);
        // Nothing from this call reaches status, so the loop goes on to the next stream whatever
        // happens to the values.
        WriteEncoderInterfaceValues(factory, proxyText.Buffer, interfaceText.Buffer, name);
    }
    // Every way out of the loop arrives here, including the breaks on failure.
    RtlFreeUnicodeString(&interfaceText);
    RtlFreeUnicodeString(&proxyText);
    return status;
}
