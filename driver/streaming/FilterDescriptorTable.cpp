/*
 * Maps a filter kind to the addresses of its static descriptor and, for the digital broadcast
 * tuners, its BDA template. It is a single switch without state, so a lookup reports an unknown
 * kind only through two null pointers, and the caller has to test the descriptor before using it.
 * The entry is returned by value, but the objects it points to are shared by all callers.
 */
#include "driver/streaming/FilterDescriptorTable.h"

#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogTunerFilter.h"
#include "driver/streaming/AudioCaptureFilter.h"
#include "driver/streaming/BdaTunerTemplates.h"
#include "driver/streaming/EncoderFilter.h"
#include "driver/streaming/HdCaptureFilter.h"
#include "driver/streaming/MainDeviceFilter.h"
#include "driver/streaming/TsFilters.h"
#include "driver/streaming/TvAudioFilter.h"

// One case per kind whose filter is built; every other kind has no
// descriptor yet.
FilterDescriptorEntry FilterDescriptorOf(ULONG kind) {
    // The order of the cases carries no meaning and differs from the enum, where the digital
    // capture kind stands before the analog variants. A kind added to the enum gets null pointers
    // until it has a case here.
    switch (kind) {
    case FILTER_KIND_MAIN_DEVICE:
        return {&MainDeviceFilterDescriptor, nullptr};
    case FILTER_KIND_MAIN_DEVICE_IR:
        return {&MainDeviceFilterDescriptorIr, nullptr};
    case FILTER_KIND_ANALOG_TV_TUNER:
        return {&AnalogTvTunerFilterDescriptor, nullptr};
    // From here to the ISDB-T case an entry has two parts, which must name the same standard: kind
    // 7, FILTER_KIND_DVBC_TUNER, gives the DVB-C descriptor together with the DVB-C template.
    case FILTER_KIND_ATSC_TUNER:
        return {&AtscTunerFilterDescriptor, &AtscTunerTemplate};
    case FILTER_KIND_ATSC_DC_TUNER:
        return {&AtscDcTunerFilterDescriptor, &AtscDcTunerTemplate};
    case FILTER_KIND_DVBT_TUNER:
        return {&DvbtTunerFilterDescriptor, &DvbtTunerTemplate};
    case FILTER_KIND_DMBTH_TUNER:
        return {&DmbthTunerFilterDescriptor, &DmbthTunerTemplate};
    case FILTER_KIND_DVBC_TUNER:
        return {&DvbcTunerFilterDescriptor, &DvbcTunerTemplate};
    case FILTER_KIND_DVBS_TUNER:
        return {&DvbsTunerFilterDescriptor, &DvbsTunerTemplate};
    case FILTER_KIND_ISDBT_TUNER:
        return {&IsdbtTunerFilterDescriptor, &IsdbtTunerTemplate};
    case FILTER_KIND_TV_AUDIO:
        return {&TvAudioFilterDescriptor, nullptr};
    case FILTER_KIND_AUDIO_CAPTURE:
        return {&AudioCaptureFilterDescriptor, nullptr};
    case FILTER_KIND_AUDIO_CAPTURE_PLAIN:
        return {&AudioCaptureFilterDescriptorPlain, nullptr};
    case FILTER_KIND_CAPTURE_A1:
        return {&AnalogCaptureFilterA1, nullptr};
    case FILTER_KIND_CAPTURE_A2:
        return {&AnalogCaptureFilterA2, nullptr};
    case FILTER_KIND_CAPTURE_B:
        return {&AnalogCaptureFilterB, nullptr};
    case FILTER_KIND_CAPTURE_C1:
        return {&AnalogCaptureFilterC1, nullptr};
    case FILTER_KIND_CAPTURE_C2:
        return {&AnalogCaptureFilterC2, nullptr};
    case FILTER_KIND_CAPTURE_D1:
        return {&AnalogCaptureFilterD1, nullptr};
    case FILTER_KIND_CAPTURE_D2:
        return {&AnalogCaptureFilterD2, nullptr};
    // Easily confused with the next case: this descriptor belongs to the analog capture family,
    // while HDMI paths have one of their own.
    case FILTER_KIND_CAPTURE_HD:
        return {&AnalogCaptureFilterHd, nullptr};
    case FILTER_KIND_HDMI_CAPTURE:
        return {&HdCaptureFilterDescriptor, nullptr};
    case FILTER_KIND_DIGITAL_CAPTURE:
        return {&DigitalCaptureFilterDescriptor, nullptr};
    case FILTER_KIND_CAM_DEVICE:
        return {&CamDeviceFilterDescriptor, nullptr};
    case FILTER_KIND_RENDER_DEVICE:
        return {&RenderDeviceFilterDescriptor, nullptr};
    case FILTER_KIND_ENCODER_AES:
        return {&EncoderFilterAes, nullptr};
    case FILTER_KIND_ENCODER_VES:
        return {&EncoderFilterVes, nullptr};
    case FILTER_KIND_ENCODER_PS:
        return {&EncoderFilterPs, nullptr};
    case FILTER_KIND_ENCODER_TS:
        return {&EncoderFilterTs, nullptr};
    // Kinds 0 to 28 each have a case above, so what arrives here is FILTER_KIND_COUNT (29) or a
    // larger value.
    default:
        return {nullptr, nullptr};
    }
}
