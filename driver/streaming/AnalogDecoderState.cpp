#include "driver/streaming/AnalogDecoderState.h"

#include "driver/streaming/AnalogCaptureRanges.h"

#include "driver/frame/board/BoardConfig.h"
#include "driver/frame/os/OsVersion.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"
#include "driver/paths/PathRecord.h"
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frontends/FrontEnd.h"
#include "driver/tuning/TuningTypes.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/StreamingDevice.h"

namespace {


constexpr ULONG DECODER_COMPONENTS = 1; // COMPONENT_DECODER_CHIP
// The audio standard code read when the path has no audio decoder.
constexpr ULONG NO_AUDIO_STANDARD = 16;
// Front-end types whose analog lock comes from the front end itself.
bool LockFromFrontEnd(ULONG type) { return type == 41 || type == 62 || type == 63 || type == 64; }

// --- standard tables ------------------------------------------------------------------

// The lines of a preferred standard: one known bit of either family, else 0.
ULONG LinesOfPreferred(ULONG standard) {
    if (standard == 0 || (standard & (standard - 1)) != 0) return 0;
    if (standard & ANALOG_STANDARDS_525) return 525;
    if (standard & ANALOG_STANDARDS_625) return 625;
    return 0;
}

// The standard and refinement of a decoder standard code and audio code.
struct StandardPair {
    ULONG standard;   // 0: the preferred standard
    ULONG refinement; // 0: none
};

StandardPair MapStandard(ULONG video, ULONG audio) {
    switch (video) {
    case 1: {
        ULONG r = 0;
        if (audio <= 1) r = KS_AnalogVideo_PAL_B;
        else if (audio <= 5) r = KS_AnalogVideo_PAL_D;
        else if (audio == 7) r = KS_AnalogVideo_PAL_I;
        else if (audio == 15) r = KS_AnalogVideo_PAL_N;
        return {KS_AnalogVideo_PAL_B, r};
    }
    case 2: return {KS_AnalogVideo_PAL_M, 0};
    case 3: return {KS_AnalogVideo_NTSC_433, 0};
    case 4: {
        ULONG r = 0;
        if (audio == 8 || audio == 9) r = KS_AnalogVideo_NTSC_M;
        else if (audio == 10) r = KS_AnalogVideo_NTSC_M_J;
        return {KS_AnalogVideo_NTSC_M, r};
    }
    case 5: {
        ULONG r = 0;
        if (audio <= 1) r = KS_AnalogVideo_SECAM_B;
        else if (audio <= 5) r = KS_AnalogVideo_SECAM_D;
        else if (audio == 6) r = KS_AnalogVideo_SECAM_L;
        return {KS_AnalogVideo_SECAM_L, r};
    }
    case 8: return {KS_AnalogVideo_NTSC_M, 0};
    case 9: return {KS_AnalogVideo_PAL_B, 0};
    default: return {0, 0};
    }
}

// What STATUS reports for a detected standard code; lines 0 for a code with
// no detected standard.
struct DetectedStatus {
    ULONG standard;
    ULONG lines;
};

DetectedStatus StatusOf(ULONG video) {
    switch (video) {
    case 1: return {KS_AnalogVideo_PAL_B, 625};
    case 2: return {KS_AnalogVideo_PAL_60, 525};
    case 3: return {KS_AnalogVideo_NTSC_433, 625};
    case 4:
    case 8: return {KS_AnalogVideo_NTSC_M, 525};
    case 5: return {KS_AnalogVideo_SECAM_L, 625};
    case 9: return {KS_AnalogVideo_PAL_B, 625};
    case 10: return {0, 750};
    case 11: return {0, 1125};
    default: return {0, 0};
    }
}

} // namespace

void CAnalogDecoderState::Bind(PKSFILTER filter) {
    GetDevice(filter);
    ReadPreferredStandard();
}

void CAnalogDecoderState::ReadPreferredStandard() {
    CStreamingDevice* device = CachedDevice();
    CRegistrySettings* registry = device ? device->GetRegistry() : nullptr;
    ULONG preferred = ANALOG_DEFAULT_STANDARD;
    if (registry) registry->ReadDword("Preferred Video Standard", &preferred, "Decoder", ANALOG_DEFAULT_STANDARD);
    m_preferredStandard = preferred;
    m_preferredLines = LinesOfPreferred(preferred);
    m_preferredValid = m_preferredLines ? 1 : 0;
}

NTSTATUS CAnalogDecoderState::ApplyVbiStandard(PKSFILTER filter, ULONG standard) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL || !filter) return STATUS_UNSUCCESSFUL;
    CStreamingDevice* device = GetDevice(filter);
    PathRecord* path = GetPathFromFilter(filter);
    CRegistrySettings* registry = device ? device->GetRegistry() : nullptr;
    if (!device || !path || !registry) return STATUS_UNSUCCESSFUL;
    if (standard == 0) {
        ULONG preferred = 1;
        registry->ReadDword("Preferred VBI Standard", &preferred, "Decoder", 1);
        standard = m_vbiStandard ? m_vbiStandard : preferred;
    }

    // The first VBI pin with its three ranges.
    const KSFILTER_DESCRIPTOR* descriptor = filter->Descriptor;
    if (!descriptor || !descriptor->PinDescriptors) return STATUS_UNSUCCESSFUL;
    ULONG pinIndex = 0x100;
    for (UCHAR i = 0; i < descriptor->PinDescriptorsCount && i < 0xFF; ++i) {
        const GUID* category = descriptor->PinDescriptors[i].PinDescriptor.Category;
        if (category && IsEqualGUID(*category, PINNAME_VIDEO_VBI)) {
            pinIndex = i;
            break;
        }
    }
    if (pinIndex == 0x100 || descriptor->PinDescriptors[pinIndex].PinDescriptor.DataRangesCount < 3)
        return STATUS_UNSUCCESSFUL;

    // The range is made the filter's own before it is written: the filter's
    // descriptor, its pin table, the pin's range list and the first range.
    NTSTATUS status = STATUS_SUCCESS;
    KsAcquireControl(filter);
    status = KsEdit(filter, &filter->Descriptor, DRIVER_ALLOC_TAG);
    if (NT_SUCCESS(status)) {
        auto* own = const_cast<KSFILTER_DESCRIPTOR*>(filter->Descriptor);
        status = KsEditSized(filter, &own->PinDescriptors, own->PinDescriptorsCount * own->PinDescriptorSize,
                             own->PinDescriptorsCount * own->PinDescriptorSize, DRIVER_ALLOC_TAG);
        if (NT_SUCCESS(status)) {
            auto* pin = const_cast<KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
                reinterpret_cast<const UCHAR*>(own->PinDescriptors) + pinIndex * own->PinDescriptorSize));
            const ULONG listBytes = pin->PinDescriptor.DataRangesCount * sizeof(PKSDATARANGE);
            status = KsEditSized(filter, &pin->PinDescriptor.DataRanges, listBytes, listBytes, DRIVER_ALLOC_TAG);
            if (NT_SUCCESS(status)) {
                auto* ranges = const_cast<PKSDATARANGE*>(pin->PinDescriptor.DataRanges);
                status = KsEditSized(filter, &ranges[0], sizeof(KS_DATARANGE_VIDEO_VBI),
                                     sizeof(KS_DATARANGE_VIDEO_VBI), DRIVER_ALLOC_TAG);
                if (NT_SUCCESS(status)) {
                    auto* range = reinterpret_cast<KS_DATARANGE_VIDEO_VBI*>(ranges[0]);
                    const VbiTemplate& t = VbiTemplateFor(standard, OsVersion6OrLater);
                    range->ConfigCaps = t.configCaps;
                    range->VBIInfoHeader = t.header;
                }
            }
        }
    }
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
    registry->WriteDword("Preferred VBI Standard", standard, "Decoder");
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogDecoderState::GetStandard(PIRP irp, PKSFILTER filter, ULONG* standard) {
    m_filter = filter;
    SignalPathChange(irp, DECODER_COMPONENTS);
    GetDeviceFromIrp(irp);
    ReadPreferredStandard();
    return GetCurrentStandard(standard);
}

NTSTATUS CAnalogDecoderState::SetStandard(PIRP irp, PKSFILTER filter, ULONG standard) {
    m_filter = filter;
    m_currentStandard = standard;
    m_vbiStandard = standard;
    if (PathRecord* path = GetPathFromIrp(irp)) path->requestedStandard = standard;
    ApplyVbiStandard(filter, standard);
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogDecoderState::GetCurrentStandard(ULONG* standard) {
    if (!standard) return STATUS_UNSUCCESSFUL;
    if (!m_filter) {
        *standard = m_vbiStandard;
        return STATUS_SUCCESS;
    }
    PathRecord* path = GetPathFromFilter(m_filter);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    ULONG videoCode = 0;
    if (!video || video->GetVideoStandard(&videoCode) != RES_OK) return STATUS_UNSUCCESSFUL;
    ULONG audioCode = NO_AUDIO_STANDARD;
    if (path->audioAdapter && path->audioAdapter->GetStandard(&audioCode) != RES_OK) audioCode = NO_AUDIO_STANDARD;

    StandardPair pair = MapStandard(videoCode, audioCode);
    if (pair.standard == 0) {
        if (m_preferredStandard == 0) {
            *standard = m_vbiStandard;
            return STATUS_SUCCESS;
        }
        pair.standard = m_preferredStandard;
    }
    // The VBI template is rewritten only when the standard it is written for
    // changes: compared with the refined standard that is kept, not with the
    // decoder's family, which differs from it for every refinement (PAL I,
    // SECAM B, ...) and rewrote the range and the registry on every call,
    // from the pin scheduler's thread too.
    const ULONG wanted = pair.refinement ? pair.refinement : pair.standard;
    if (wanted != m_vbiStandard) {
        m_vbiStandard = wanted;
        ApplyVbiStandard(m_filter, m_vbiStandard);
    }
    *standard = wanted;
    return STATUS_SUCCESS;
}

NTSTATUS CAnalogDecoderState::GetStatus(PIRP irp, PKSFILTER filter, ULONG* lines, ULONG* locked) {
    m_filter = filter;
    PathRecord* path = GetPathFromIrp(irp);
    CVideoDecoderAdapter* video = path ? path->videoAdapter : nullptr;
    if (!video || !lines || !locked) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, DECODER_COMPONENTS);
    ULONG videoCode = 0;
    if (video->GetVideoStandard(&videoCode) != RES_OK) return STATUS_UNSUCCESSFUL;
    const DetectedStatus detected = StatusOf(videoCode);
    if (detected.lines) {
        m_currentStandard = detected.standard;
        *lines = detected.lines;
        *locked = 1;
        return STATUS_SUCCESS;
    }

    // No detected standard: the tuner input of some front ends reports its
    // own lock; otherwise the preferred standard answers.
    CStreamingDevice* device = GetDeviceFromIrp(irp);
    CBoardConfig* config = device ? device->GetBoardConfig() : nullptr;
    FrontEndConfig frontEnd = {};
    const bool haveType =
        config && config->Status == RES_OK && config->GetTunerConfig(&frontEnd, path->pathIndex) == RES_OK;
    ULONG input = 0xFFFFFFFF;
    video->GetInput(&input);
    if (haveType && input == 0 && LockFromFrontEnd(frontEnd.FrontEndType) && path->frontEnd) {
        ULONG strength = 0;
        if (path->frontEnd->GetStatus(FE_STATUS_SIGNAL_STRENGTH, TUNER_STANDARD_ANALOG_TV, &strength) != RES_OK)
            strength = 0;
        *lines = 0;
        *locked = strength;
        return STATUS_SUCCESS;
    }
    // The preferred standard gives the lines the pins will use; a lock is
    // reported only while the decoder holds one: a decoder without a signal
    // detects no standard, and the preferred standard alone is no picture.
    ULONG lock = VIDEO_LOCK_NONE;
    if (video->GetLockStatus(&lock) != RES_OK) lock = VIDEO_LOCK_NONE;
    m_currentStandard = m_preferredStandard;
    *lines = m_preferredLines;
    *locked = lock != VIDEO_LOCK_NONE ? m_preferredValid : 0;
    return STATUS_SUCCESS;
}
