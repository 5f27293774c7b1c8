// The data ranges of the analog capture filter's pins: the YUY2 ranges of
// the video capture pin (625 lines, 525 lines, scalable, and the two HD
// ranges), the VBI ranges (three per operating-system flag, the first of
// which the filter rewrites for the current line family from a VBI
// template), the 48 kHz PCM range of the audio capture pin and the ranges of
// the two input pins.
#pragma once

#include "platform/ks.h"

// The limits of a YUY2 video range (FORMAT_VideoInfo, 16 bits per pixel)
// and the range they make, shared by the analog and the HDMI video pins.
constexpr ULONG YUY2_FOURCC = 0x32595559;

struct VideoLimits {
    ULONG standards;
    SIZE input, minOutput, maxOutput;
    LONGLONG minInterval, maxInterval;
    LONG minBits, maxBits;
    LONG width, height;
    LONGLONG interval;
    ULONG sizeImage;
    SIZE cropGranularity = {1, 1};
};

constexpr KS_DATARANGE_VIDEO MakeVideoRange(const VideoLimits& l) {
    KS_DATARANGE_VIDEO range = {};
    range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
    range.DataRange.SampleSize = l.sizeImage;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_YUY2;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    range.bFixedSizeSamples = TRUE;
    range.bTemporalCompression = TRUE;
    KS_VIDEO_STREAM_CONFIG_CAPS& c = range.ConfigCaps;
    c.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    c.VideoStandard = l.standards;
    c.InputSize = l.input;
    c.MinCroppingSize = l.minOutput;
    c.MaxCroppingSize = l.maxOutput;
    c.CropGranularityX = l.cropGranularity.cx;
    c.CropGranularityY = l.cropGranularity.cy;
    c.CropAlignX = 1;
    c.CropAlignY = 1;
    c.MinOutputSize = l.minOutput;
    c.MaxOutputSize = l.maxOutput;
    c.OutputGranularityX = 1;
    c.OutputGranularityY = 1;
    c.MinFrameInterval = l.minInterval;
    c.MaxFrameInterval = l.maxInterval;
    c.MinBitsPerSecond = l.minBits;
    c.MaxBitsPerSecond = l.maxBits;
    KS_VIDEOINFOHEADER& h = range.VideoInfoHeader;
    h.rcSource = {0, 0, l.width, l.height};
    h.rcTarget = {0, 0, l.width, l.height};
    h.AvgTimePerFrame = l.interval;
    h.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    h.bmiHeader.biWidth = l.width;
    h.bmiHeader.biHeight = l.height;
    h.bmiHeader.biPlanes = 1;
    h.bmiHeader.biBitCount = 16;
    h.bmiHeader.biCompression = YUY2_FOURCC;
    h.bmiHeader.biSizeImage = l.sizeImage;
    return range;
}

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
