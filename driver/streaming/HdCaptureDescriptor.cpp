// The HD capture filter's descriptor: the HDMI video pin with its ten YUY2
// ranges (one per receiver format family, each naming its formats by their
// standard bits) and the HDMI audio pin with its PCM range.
#include "driver/streaming/HdCaptureFilter.h"

#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/AnalogCaptureFilter.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/AnalogVideoPin.h"
#include "driver/streaming/HdmiAudioPin.h"
#include "driver/streaming/HdmiVideoPin.h"
#include "driver/streaming/StreamPin.h"

namespace {

// A range of one fixed size, rate and standard set, with a range of bit
// rates; crop is the crop granularity.
constexpr VideoLimits Fixed(LONG width, LONG height, LONGLONG interval, ULONG standards, LONG minBits, LONG maxBits,
                            ULONG sizeImage, bool cropWhole) {
    const SIZE size = {width, height};
    // The one size and the one interval are each repeated, so minimum and maximum coincide; the
    // bit rate alone gets two separate ends.
    VideoLimits limits = {standards, size,      size,   size,     interval, interval, minBits,
                          maxBits,   width,     height, interval, sizeImage};
    if (cropWhole) limits.cropGranularity = size;
    return limits;
}

// Bit rates are bytes per frame x 8 x frames per second: 720 x 480 x 2 = 691200 bytes, x 8 x 60 =
// 331776000 at interval 166833 (100-ns units), half that at 333667. Where the lower bound differs,
// it is the upper one divided by 12 (1920 x 1080: 995328000 / 12 = 82944000) or by 8 (1280 x 720:
// 884736000 / 8 = 110592000). Each image size is the frame's bytes plus one. A standards value can
// combine bits: 0x80800000 is 0x80000000 and 0x00800000.
KS_DATARANGE_VIDEO kVideoRanges[] = {
    MakeVideoRange(Fixed(720, 480, 166833, 0x2000000, 331776000, 331776000, 691201, true)),
    MakeVideoRange(Fixed(720, 480, 333667, 0x1000000, 165888000, 165888000, 691201, false)),
    MakeVideoRange(Fixed(720, 576, 200000, 0x8000000, 331776000, 331776000, 829441, true)),
    MakeVideoRange(Fixed(720, 576, 400000, 0x4000000, 165888000, 165888000, 829441, false)),
    MakeVideoRange(Fixed(640, 480, 166833, 0x80000, 294912000, 294912000, 614401, true)),
    MakeVideoRange(Fixed(1920, 1080, 333667, 0x80800000, 82944000, 995328000, 4147201, false)),
    MakeVideoRange(Fixed(1920, 1080, 400000, 0x40400000, 69120000, 829440000, 4147201, false)),
    MakeVideoRange(Fixed(1920, 1080, 416667, 0x200000, 66355200, 796262400, 4147201, false)),
    MakeVideoRange(Fixed(1280, 720, 166833, 0x20000000, 110592000, 884736000, 1843201, false)),
    MakeVideoRange(Fixed(1280, 720, 200000, 0x10000000, 92160000, 737280000, 1843201, false)),
};
// The pin descriptor sees only these pointers, so a range added to the table above is offered only
// once its address is listed here. PKSDATARANGE points to non-const data, hence the ranges
// themselves are not const.
const PKSDATARANGE kVideoRangeList[] = {
    &kVideoRanges[0].DataRange, &kVideoRanges[1].DataRange, &kVideoRanges[2].DataRange, &kVideoRanges[3].DataRange,
    &kVideoRanges[4].DataRange, &kVideoRanges[5].DataRange, &kVideoRanges[6].DataRange, &kVideoRanges[7].DataRange,
    &kVideoRanges[8].DataRange, &kVideoRanges[9].DataRange,
};

// The sample size of 4 is one stereo sample: 2 channels x 16 bits / 8. The last two values bound
// the sampling rate in Hz, so 44100 fits and 22050 does not.
KSDATARANGE_AUDIO kAudioRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 4, 0, KSDATAFORMAT_TYPE_AUDIO,
                                   KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                                 2,
                                 16,
                                 16,
                                 32000,
                                 48000};
const PKSDATARANGE kAudioRangeList[] = {&kAudioRange.DataRange};

// The pins' framing before SetDataFormat sizes a private copy.
constexpr ULONG FRAMING_MAX_BYTES = 230400;
// Frame sizes and addresses are given as minimum, maximum and step. One 720 x 480 YUY2 frame takes
// 691200 bytes, three times FRAMING_MAX_BYTES, so the video pin depends on the later private copy.
constexpr KSALLOCATOR_FRAMING_EX MakeFraming(ULONG frames) {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    KS_FRAMING_ITEM& item = framing.FramingItem[0];
    item.MemoryType = KSMEMORY_TYPE_KERNEL_NONPAGED;
    item.Flags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY | KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY;
    item.Frames = frames;
    item.PhysicalRange = {0, 0xFFFFFFFF, 1};
    item.FramingRange.Range = {0, FRAMING_MAX_BYTES, 1};
    return framing;
}
constexpr KSALLOCATOR_FRAMING_EX kVideoFraming = MakeFraming(ANALOG_VIDEO_FRAME_COUNT);
constexpr KSALLOCATOR_FRAMING_EX kAudioFraming = MakeFraming(AUDIO_PIN_FRAME_COUNT);

// Entries are positional: Create, Close, Process, Reset, SetDataFormat, SetDeviceState, Connect,
// Disconnect, Clock, Allocator. The two pins differ only in Create and SetDataFormat.
const KSPIN_DISPATCH kVideoDispatch = {HdmiVideoPinCreate,      StreamPinClose, StreamPinProcess, nullptr,
                                       VideoPinSetDataFormatHd, StreamPinSetDeviceState, nullptr, nullptr,
                                       nullptr,                 nullptr};
const KSPIN_DISPATCH kAudioDispatch = {HdmiAudioPinCreate,     StreamPinClose, StreamPinProcess, nullptr,
                                       HdmiAudioSetDataFormat, StreamPinSetDeviceState, nullptr, nullptr,
                                       nullptr,                nullptr};

constexpr ULONG PIN_FLAGS = KSPIN_FLAG_GENERATE_MAPPINGS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

// N is deduced from the range array, so the descriptor's range count cannot drift from the list:
// 10 for video, 1 for audio.
template <size_t N>
constexpr KSPIN_DESCRIPTOR_EX OutputPin(const KSPIN_DISPATCH* dispatch, const KSAUTOMATION_TABLE* automation,
                                        const PKSDATARANGE (&ranges)[N], const GUID* name,
                                        const KSALLOCATOR_FRAMING_EX* framing, PFNKSINTERSECTHANDLEREX intersect) {
    // The 1 and 0 after the flags are InstancesPossible and InstancesNecessary: a pin can be open
    // once at a time, and neither pin has to be.
    return {dispatch,
            automation,
            {0, nullptr, 0, nullptr, (ULONG)N, ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH,
             &PINNAME_VIDEO_CAPTURE, name, {0}},
            PIN_FLAGS,
            1,
            0,
            framing,
            intersect};
}

// The position is the pin ID clients connect with: 0 is video, 1 is audio. Reordering the entries
// would swap them.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    OutputPin(&kVideoDispatch, &CapturePinAutomation, kVideoRangeList, &PINNAME_VIDEO_CAPTURE, &kVideoFraming,
              HdmiVideoIntersect),
    OutputPin(&kAudioDispatch, nullptr, kAudioRangeList, &PINNAME_ANALOG_AUDIO_CAPTURE, &kAudioFraming,
              HdmiAudioIntersect),
};

// HdCaptureFilterOf recognises the filter by this Create pointer; with another function here it
// would answer null for every request.
const KSFILTER_DISPATCH kDispatch = {HdCaptureFilterCreate, HdCaptureFilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};
// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0x1EFD5893, 0xFC95, 0x4F1F, {0x81, 0xF6, 0x38, 0x67, 0x00, 0x00, 0x00, 0x00}};

} // namespace

// The header's extern declaration gives this const object external linkage. With no nodes and no
// connections the filter shows just its pins.
const KSFILTER_DESCRIPTOR HdCaptureFilterDescriptor = {&kDispatch,
                                                       &HdCaptureAutomation,
                                                       KSFILTER_DESCRIPTOR_VERSION,
                                                       0,
                                                       &kReferenceGuid,
                                                       (ULONG)SIZEOF_ARRAY(kPins),
                                                       sizeof(KSPIN_DESCRIPTOR_EX),
                                                       kPins,
                                                       (ULONG)SIZEOF_ARRAY(kCategories),
                                                       kCategories,
                                                       0,
                                                       sizeof(KSNODE_DESCRIPTOR),
                                                       nullptr,
                                                       0,
                                                       nullptr,
                                                       nullptr};
