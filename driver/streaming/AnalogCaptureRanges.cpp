/*
 * Builds the format tables of the analog capture pins from a few constexpr helpers, so that fields
 * common to several ranges are written once. A VBI template holds the caps and header of one line
 * family; MakeVbiRange wraps it into a full data range, and VbiTemplateFor hands out the same
 * constant templates for refilling a range at run time. The ranges themselves are writable
 * globals, so a change to one reaches all its users.
 */
#include "driver/streaming/AnalogCaptureRanges.h"

#include "driver/streaming/AnalogDecoderState.h"

namespace {

// --- VBI ------------------------------------------------------------------------------

constexpr ULONG VBI_SAMPLES = 1440;
// Bytes from one line to the next: 1440 one-byte samples plus 160 bytes of padding.
constexpr ULONG VBI_STRIDE = 1600;
constexpr ULONG VBI_SAMPLING = 27000000;
// Line times are in hundredths of a microsecond: 6356 - 1022 = 5334, or 53.34 us, which matches
// 1440 samples at 27 MHz. Change the sample count, rate and times together.
constexpr ULONG VBI_LINE_START = 1022;
constexpr ULONG VBI_LINE_END = 6356;

constexpr VbiTemplate MakeTemplate(ULONG standards, LONGLONG interval, LONG bitsPerSecond, ULONG startLine,
                                   ULONG endLine, ULONG standard, ULONG bufferSize) {
    VbiTemplate t = {};
    t.configCaps.guid = KSDATAFORMAT_SPECIFIER_VBI;
    t.configCaps.VideoStandard = standards;
    const SIZE size = {(LONG)VBI_SAMPLES, (LONG)(endLine - startLine + 1)};
    t.configCaps.InputSize = size;
    t.configCaps.MinCroppingSize = size;
    t.configCaps.MaxCroppingSize = size;
    t.configCaps.CropGranularityX = 1;
    t.configCaps.CropGranularityY = 1;
    t.configCaps.CropAlignX = 1;
    t.configCaps.CropAlignY = 1;
    t.configCaps.MinOutputSize = size;
    t.configCaps.MaxOutputSize = size;
    t.configCaps.OutputGranularityX = 1;
    t.configCaps.OutputGranularityY = 1;
    t.configCaps.MinFrameInterval = interval;
    t.configCaps.MaxFrameInterval = interval;
    t.configCaps.MinBitsPerSecond = bitsPerSecond;
    t.configCaps.MaxBitsPerSecond = bitsPerSecond;
    t.header = {startLine,      endLine,      VBI_SAMPLING, VBI_LINE_START, VBI_LINE_START, VBI_LINE_START,
                VBI_LINE_END,   standard,     VBI_SAMPLES,  VBI_STRIDE,     bufferSize};
    return t;
}

constexpr VbiTemplate kTemplate625Os6 =
    MakeTemplate(ANALOG_STANDARDS_625, 400000, 10368000, 6, 23, KS_AnalogVideo_PAL_B, 28800);
constexpr VbiTemplate kTemplate625 =
    MakeTemplate(ANALOG_STANDARDS_625, 400000, 9792000, 7, 23, KS_AnalogVideo_PAL_B, 27200);
// The buffer size is passed in, not derived: 12 lines at the stride take 19200 bytes, less than
// either 525-line template reserves.
constexpr VbiTemplate kTemplate525Os6 =
    MakeTemplate(ANALOG_STANDARDS_525, 333667, 8294400, 10, 21, KS_AnalogVideo_NTSC_M, 28800);
constexpr VbiTemplate kTemplate525 =
    MakeTemplate(ANALOG_STANDARDS_525, 333667, 8294400, 10, 21, KS_AnalogVideo_NTSC_M, 25600);

constexpr KS_DATARANGE_VIDEO_VBI MakeVbiRange(const VbiTemplate& t) {
    KS_DATARANGE_VIDEO_VBI range = {};
    range.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO_VBI);
    // The sample size repeats the header's buffer size, so the two must change together.
    range.DataRange.SampleSize = t.header.BufferSize;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    range.bFixedSizeSamples = TRUE;
    range.bTemporalCompression = FALSE;
    range.ConfigCaps = t.configCaps;
    range.VBIInfoHeader = t.header;
    return range;
}

// --- video ----------------------------------------------------------------------------

constexpr ULONG SCALABLE_STANDARDS = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_PAL_B | KS_AnalogVideo_SECAM_L;
constexpr VideoLimits kHdLimits = {SCALABLE_STANDARDS, {1920, 1080}, {720, 576}, {1920, 1080}, 333667, 400000,
                                   69120000,           995328000,    1920,       1080,         333667, 4147201};

// Takes the limits by value, so the constant passed in keeps its own mask.
constexpr VideoLimits WithStandards(VideoLimits limits, ULONG standards) {
    limits.standards = standards;
    return limits;
}

} // namespace

// The 625-line test comes first: a mask with bits of both families gets the 625 template, and zero
// gets the 525 one. The reference stays valid for the driver's lifetime.
const VbiTemplate& VbiTemplateFor(ULONG standard, ULONG os6OrLater) {
    if (standard & ANALOG_STANDARDS_625) return os6OrLater ? kTemplate625Os6 : kTemplate625;
    return os6OrLater ? kTemplate525Os6 : kTemplate525;
}

// The image size is one byte more than the YUY2 picture: 720 * 576 * 2 + 1 = 829441.
KS_DATARANGE_VIDEO VideoRange625 = MakeVideoRange({ANALOG_STANDARDS_625, {720, 576}, {720, 576}, {720, 576}, 400000,
                                                   400000, 165888000, 165888000, 720, 576, 400000, 829441});
KS_DATARANGE_VIDEO VideoRange525 = MakeVideoRange({ANALOG_STANDARDS_525, {720, 480}, {720, 480}, {720, 480}, 333667,
                                                   333667, 165888000, 165888000, 720, 480, 333667, 691201});
// The default picture is 768x480, and the image size follows it, not the 768x576 maximum.
KS_DATARANGE_VIDEO VideoRangeScalable =
    MakeVideoRange({SCALABLE_STANDARDS, {768, 576}, {160, 120}, {768, 576}, 333667, 400000, 36864000, 212336640, 768,
                    480, 333667, 737281});
KS_DATARANGE_VIDEO VideoRangeHd1 = MakeVideoRange(kHdLimits);
// Same limits as the first HD range, but with no analog standard set.
KS_DATARANGE_VIDEO VideoRangeHd2 = MakeVideoRange(WithStandards(kHdLimits, 0));

// First index is the operating-system flag. Entry 0 of each row starts out as the 525-line
// template.
KS_DATARANGE_VIDEO_VBI VbiRanges[2][3] = {
    {MakeVbiRange(kTemplate525),
     MakeVbiRange(MakeTemplate(ANALOG_STANDARDS_625, 400000, 9216000, 7, 22, KS_AnalogVideo_PAL_B, 25600)),
     MakeVbiRange(kTemplate625)},
    {MakeVbiRange(kTemplate525Os6),
     MakeVbiRange(MakeTemplate(ANALOG_STANDARDS_625, 400000, 9792000, 6, 22, KS_AnalogVideo_PAL_B, 28800)),
     MakeVbiRange(kTemplate625Os6)},
};

// Fixed at 16-bit stereo, so a sample frame is 2 * 2 = 4 bytes.
KSDATARANGE_AUDIO AnalogAudioRange = {
    {{sizeof(KSDATARANGE_AUDIO), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
    2,
    16,
    16,
    48000,
    48000};

KS_DATARANGE_ANALOGVIDEO AnalogVideoInRange = {
    {{sizeof(KS_DATARANGE_ANALOGVIDEO), 0, 0, 0, KSDATAFORMAT_TYPE_ANALOGVIDEO, KSDATAFORMAT_SUBTYPE_ANALOGVIDEO,
      KSDATAFORMAT_SPECIFIER_ANALOGVIDEO}},
    ANALOG_STANDARDS_525 | ANALOG_STANDARDS_625};

KSDATARANGE AnalogAudioInRange = {
    {sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE}};
