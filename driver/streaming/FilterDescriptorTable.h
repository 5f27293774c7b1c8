// The static filter descriptors (and BDA templates) of every filter kind the
// card can offer, looked up by kind when Start makes the filter factories.
//
// The device object never hands a static descriptor to the framework: it makes
// a private copy per card and path whose reference GUID and pin mediums carry
// the card and the path (see CDeviceObject::CreateFilterFactory). A kind whose
// filter is not built yet has no descriptor here; Start then makes no factory
// for it and goes on with the next one.
//
// The crossbar is not listed: each path's CCrossbar builds its own descriptor.
#pragma once

#include "platform/bda.h"

enum FilterKind : ULONG {
    FILTER_KIND_MAIN_DEVICE,          // without the infrared interface category
    FILTER_KIND_MAIN_DEVICE_IR,       // with it (cards with an infrared port)
    FILTER_KIND_ANALOG_TV_TUNER,
    FILTER_KIND_ATSC_TUNER,
    FILTER_KIND_ATSC_DC_TUNER,
    FILTER_KIND_DVBT_TUNER,
    FILTER_KIND_DMBTH_TUNER,
    FILTER_KIND_DVBC_TUNER,
    FILTER_KIND_DVBS_TUNER,
    FILTER_KIND_ISDBT_TUNER,
    FILTER_KIND_TV_AUDIO,
    FILTER_KIND_AUDIO_CAPTURE,        // in the audio category as well
    FILTER_KIND_AUDIO_CAPTURE_PLAIN,  // in the capture category only
    FILTER_KIND_DIGITAL_CAPTURE,      // one descriptor for every standard
    FILTER_KIND_CAM_DEVICE,
    FILTER_KIND_RENDER_DEVICE,
    // The analog capture variants that Start chooses between by the video
    // decoder's sub-type, the bridge, the path's encoder and pin interrupt,
    // and OsVersion6OrLater.
    FILTER_KIND_CAPTURE_A1,
    FILTER_KIND_CAPTURE_A2,
    FILTER_KIND_CAPTURE_B,
    FILTER_KIND_CAPTURE_C1,
    FILTER_KIND_CAPTURE_C2,
    FILTER_KIND_CAPTURE_D1,
    FILTER_KIND_CAPTURE_D2,
    FILTER_KIND_CAPTURE_HD,           // the analog capture filter's HD variant ("UseHD")
    FILTER_KIND_HDMI_CAPTURE,         // the HD capture filter of HDMI paths
    FILTER_KIND_ENCODER_AES,
    FILTER_KIND_ENCODER_VES,
    FILTER_KIND_ENCODER_PS,
    FILTER_KIND_ENCODER_TS,
    FILTER_KIND_COUNT
};

struct FilterDescriptorEntry {
    const KSFILTER_DESCRIPTOR* descriptor; // null while the kind's filter is not built
    const BDA_FILTER_TEMPLATE* bdaTemplate; // the broadcast tuners' template, else null
};

// The kind's entry; both pointers null for a kind without a descriptor and for
// a value beyond the kinds.
FilterDescriptorEntry FilterDescriptorOf(ULONG kind);
