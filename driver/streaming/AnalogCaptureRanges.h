// The data ranges of the analog capture filter's pins: the YUY2 ranges of
// the video capture pin (625 lines, 525 lines, scalable, and the two HD
// ranges), the VBI ranges (three per operating-system flag, the first of
// which the filter rewrites for the current line family from a VBI
// template), the 48 kHz PCM range of the audio capture pin and the ranges of
// the two input pins.
#pragma once

#include "platform/ks.h"

// A VBI template: the config caps and VBI header of a line family, which the
// decoder state writes into its filter's first VBI range.
struct VbiTemplate {
    KS_VIDEO_STREAM_CONFIG_CAPS configCaps;
    KS_VBIINFOHEADER header;
};

// The template of the standard's family (625 lines when it has a bit of
// 0x1FF5F4, else 525) for the operating-system flag.
const VbiTemplate& VbiTemplateFor(ULONG standard, ULONG os6OrLater);

extern KS_DATARANGE_VIDEO VideoRange625;
extern KS_DATARANGE_VIDEO VideoRange525;
extern KS_DATARANGE_VIDEO VideoRangeScalable;
extern KS_DATARANGE_VIDEO VideoRangeHd1;
extern KS_DATARANGE_VIDEO VideoRangeHd2;

// The VBI ranges; [1] from Windows major version 6 on, [0] before.
extern KS_DATARANGE_VIDEO_VBI VbiRanges[2][3];
extern KSDATARANGE_AUDIO AnalogAudioRange;
extern KS_DATARANGE_ANALOGVIDEO AnalogVideoInRange;
extern KSDATARANGE AnalogAudioInRange;
