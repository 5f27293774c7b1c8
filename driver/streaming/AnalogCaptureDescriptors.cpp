// The descriptor variants of the analog capture filter and their pins.
#include "driver/streaming/AnalogCaptureFilter.h"

#include "driver/streaming/AnalogAudioPin.h"
#include "driver/streaming/AnalogCaptureRanges.h"
#include "driver/streaming/AnalogVideoPin.h"
#include "driver/streaming/ControlPin.h"
#include "driver/streaming/CrossbarFilter.h"
#include "driver/streaming/CustomStreamPin.h"
#include "driver/streaming/StreamPin.h"
#include "driver/streaming/VbiPin.h"

namespace {

// 720 pixels by 480 lines at two bytes a pixel make 691200 bytes. This is the frame size of the
// one framing that the video capture pins of all variants share, the HD pin included.
constexpr ULONG BYTES_525 = 720 * 480 * 2;

// Builds a framing with a single item whose minimum and maximum frame size are equal, which leaves
// an allocator no choice of size. Fields not set here stay zero through the value initialisation.
// MakeFraming(30, 28800), for example, asks for 30 frames of exactly 28800 bytes, 864000 bytes in
// all. Being constexpr, it yields constant data that needs no code to run at driver load.
constexpr KSALLOCATOR_FRAMING_EX MakeFraming(ULONG frames, ULONG frameSize) {
    KSALLOCATOR_FRAMING_EX framing{};
    framing.CountItems = 1;
    framing.FramingItem[0].Frames = frames;
    // The item carries the size twice, as the physical range and as the framing range; both must
    // be changed together to keep the size fixed.
    framing.FramingItem[0].PhysicalRange.MinFrameSize = frameSize;
    framing.FramingItem[0].PhysicalRange.MaxFrameSize = frameSize;
    framing.FramingItem[0].FramingRange.Range.MinFrameSize = frameSize;
    framing.FramingItem[0].FramingRange.Range.MaxFrameSize = frameSize;
    return framing;
}

constexpr KSALLOCATOR_FRAMING_EX kVideoFraming = MakeFraming(ANALOG_VIDEO_FRAME_COUNT, BYTES_525);
constexpr KSALLOCATOR_FRAMING_EX kVbiFraming = MakeFraming(30, 28800);

// --- ranges ---------------------------------------------------------------------------

const PKSDATARANGE kVideoRangesTwo[] = {&VideoRange625.DataRange, &VideoRange525.DataRange};
// The single range of the C and D variants, where A and B offer separate 625 and 525 ranges.
const PKSDATARANGE kVideoRangesOne[] = {&VideoRangeScalable.DataRange};
const PKSDATARANGE kVideoRangesHd[] = {&VideoRangeHd1.DataRange, &VideoRangeHd2.DataRange};
// Row 1 of VbiRanges goes to A1, B, C1 and D1, row 0 below to A2, C2 and D2. This row is the sole
// difference between the two variants of a pair.
const PKSDATARANGE kVbiRangesOs6[] = {&VbiRanges[1][0].DataRange, &VbiRanges[1][1].DataRange,
                                      &VbiRanges[1][2].DataRange};
const PKSDATARANGE kVbiRanges[] = {&VbiRanges[0][0].DataRange, &VbiRanges[0][1].DataRange,
                                   &VbiRanges[0][2].DataRange};
const PKSDATARANGE kAudioRanges[] = {&AnalogAudioRange.DataRange};
const PKSDATARANGE kVideoInRanges[] = {&AnalogVideoInRange.DataRange};
const PKSDATARANGE kAudioInRanges[] = {&AnalogAudioInRange};
const PKSDATARANGE kCustomRanges[] = {&CustomStreamRange};
const PKSDATARANGE kControlRanges[] = {&ControlPinRange};

// --- dispatch -------------------------------------------------------------------------

const KSPIN_DISPATCH kVideoDispatch = {AnalogVideoPinCreate,    StreamPinClose, StreamPinProcess, nullptr,
                                       VideoPinSetDataFormat,   StreamPinSetDeviceState, nullptr, nullptr,
                                       nullptr,                 nullptr};
// Differs from kVideoDispatch in the SetDataFormat entry alone, so a change to create, close,
// process or state handling reaches both kinds of video pin. The entries are positional and follow
// the field order of KSPIN_DISPATCH.
const KSPIN_DISPATCH kVideoDispatchHd = {AnalogVideoPinCreate,    StreamPinClose, StreamPinProcess, nullptr,
                                         VideoPinSetDataFormatHd, StreamPinSetDeviceState, nullptr, nullptr,
                                         nullptr,                 nullptr};

// The analog video input takes the tuner-change packets of the graph.
const KSPIN_DISPATCH kVideoInDispatch = {nullptr, nullptr, AnalogVideoInProcess, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr};

// The medium pairs this input with the pin that names the same GUID, Id 0 and Flags 0, which is
// how a graph builder finds the crossbar output belonging to it.
const KSPIN_MEDIUM kVideoInMedium = {{{CROSSBAR_VIDEO_OUTPUT_MEDIUM, 0, 0}}};

// With generated mappings AVStream hands the process routine scatter/gather entries for the
// buffers, as bus-master DMA needs. The second flag keeps processing from being called while the
// pin is merely paused.
constexpr ULONG CAPTURE_PIN_FLAGS = KSPIN_FLAG_GENERATE_MAPPINGS | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;

// Describes an output pin that may be opened once and need not be opened at all. N is deduced from
// the array, so the range count cannot drift from the list. The descriptor keeps the pointers it
// is given, so ranges, framing and GUIDs must have static storage. Dispatch, framing and intersect
// may be null, as the C variants' pin 3 shows.
template <size_t N>
constexpr KSPIN_DESCRIPTOR_EX OutputPin(const KSPIN_DISPATCH* dispatch, const PKSDATARANGE (&ranges)[N], const GUID* category,
                              const GUID* name, const KSALLOCATOR_FRAMING_EX* framing,
                              PFNKSINTERSECTHANDLEREX intersect) {
    // The initialisers are positional. No interfaces and no media are listed, and the 1 and 0
    // after the flags are the instances possible and the instances necessary.
    return {dispatch,
            &CapturePinAutomation,
            {0, nullptr, 0, nullptr, (ULONG)N, ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, category, name,
             {0}},
            CAPTURE_PIN_FLAGS,
            1,
            0,
            framing,
            intersect};
}

// Describes an input pin, which has no automation table, framing or intersect handler and uses its
// name as its category too. A null medium gives a medium count of 0, so count and pointer agree.
// Unlike an output pin, its one possible instance is also declared necessary.
template <size_t N>
constexpr KSPIN_DESCRIPTOR_EX InputPin(const KSPIN_DISPATCH* dispatch, const PKSDATARANGE (&ranges)[N],
                                       const KSPIN_MEDIUM* medium, const GUID* name) {
    // The flags keep the pin out of AVStream's standard transport and let processing go on while
    // no frame is queued on it.
    return {dispatch,
            nullptr,
            {0, nullptr, medium ? 1u : 0u, medium, (ULONG)N, ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_BOTH,
             name, name, {0}},
            KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING,
            1,
            1,
            nullptr,
            nullptr};
}

// The variants' video pins differ in their ranges alone. The HD pin is written out in its own
// table because its dispatch and intersect handler differ as well.
#define VIDEO_PIN(ranges)                                                                                            \
    OutputPin(&kVideoDispatch, ranges, &PINNAME_VIDEO_CAPTURE, &PINNAME_VIDEO_CAPTURE, &kVideoFraming,             \
              AnalogVideoIntersect)
#define VBI_PIN(ranges) OutputPin(&VbiPinDispatch, ranges, &PINNAME_VIDEO_VBI, &PINNAME_VIDEO_VBI, &kVbiFraming, VbiIntersect)
// Category and name differ on purpose here: a search by the capture category finds both the video
// and the audio pin, and the name tells them apart.
#define AUDIO_PIN                                                                                                    \
    OutputPin(&AnalogAudioPinDispatch, kAudioRanges, &PINNAME_VIDEO_CAPTURE, &PINNAME_ANALOG_AUDIO_CAPTURE,          \
              &AnalogAudioFraming, AnalogAudioIntersect)
// The null framing states no allocator requirements for this pin; its format still goes through an
// intersect handler.
#define CUSTOM_PIN                                                                                                   \
    OutputPin(&CustomStreamPinDispatch, kCustomRanges, &PINNAME_CUSTOM_STREAM, &PINNAME_CUSTOM_STREAM, nullptr,        \
              CustomStreamIntersect)
// Written out instead of using OutputPin because it needs other flags and no automation table. The
// fixed-format flag makes KS refuse a change of format on the open pin.
#define CONTROL_PIN                                                                                                  \
    {&ControlPinDispatch,                                                                                            \
     nullptr,                                                                                                        \
     {0, nullptr, 0, nullptr, 1, kControlRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH, &PINNAME_CONTROL,      \
      &PINNAME_CONTROL, {0}},                                                                                        \
     KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT | KSPIN_FLAG_FIXED_FORMAT |                                            \
         KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING,                                                              \
     1,                                                                                                              \
     0,                                                                                                              \
     nullptr,                                                                                                        \
     nullptr}
#define VIDEO_IN InputPin(&kVideoInDispatch, kVideoInRanges, &kVideoInMedium, &PINNAME_VIDEO_ANALOGVIDEOIN)
#define AUDIO_IN InputPin(nullptr, kAudioInRanges, nullptr, &PINNAME_BDA_ANALOG_AUDIO)

// A pin's position in its table is its pin number. Here 0 is video, 1 VBI, 2 audio capture, 3
// video in and 4 audio in. The connection tables below name pins by these numbers, so inserting or
// moving a pin means changing them too.
const KSPIN_DESCRIPTOR_EX kPinsA1[] = {VIDEO_PIN(kVideoRangesTwo), VBI_PIN(kVbiRangesOs6), AUDIO_PIN, VIDEO_IN,
                                       AUDIO_IN};
const KSPIN_DESCRIPTOR_EX kPinsA2[] = {VIDEO_PIN(kVideoRangesTwo), VBI_PIN(kVbiRanges), AUDIO_PIN, VIDEO_IN, AUDIO_IN};
// The custom pin at 3 moves the inputs to 4 and 5; audio capture stays at 2.
const KSPIN_DESCRIPTOR_EX kPinsB[] = {VIDEO_PIN(kVideoRangesTwo), VBI_PIN(kVbiRangesOs6), AUDIO_PIN, CUSTOM_PIN,
                                      VIDEO_IN, AUDIO_IN};
// Pin 3 has no dispatch, framing or intersect handler and borrows the audio input's range. With it
// and the control pin at 4, the inputs become 5 and 6.
const KSPIN_DESCRIPTOR_EX kPinsC1[] = {VIDEO_PIN(kVideoRangesOne), VBI_PIN(kVbiRangesOs6), AUDIO_PIN,
                                       OutputPin(nullptr, kAudioInRanges, &PINNAME_VIDEO_CAPTURE,
                                                 &PINNAME_VIDEO_CAPTURE, nullptr, nullptr),
                                       CONTROL_PIN, VIDEO_IN, AUDIO_IN};
const KSPIN_DESCRIPTOR_EX kPinsC2[] = {VIDEO_PIN(kVideoRangesOne), VBI_PIN(kVbiRanges), AUDIO_PIN,
                                       OutputPin(nullptr, kAudioInRanges, &PINNAME_VIDEO_CAPTURE,
                                                 &PINNAME_VIDEO_CAPTURE, nullptr, nullptr),
                                       CONTROL_PIN, VIDEO_IN, AUDIO_IN};
const KSPIN_DESCRIPTOR_EX kPinsD1[] = {VIDEO_PIN(kVideoRangesOne), VBI_PIN(kVbiRangesOs6), AUDIO_PIN, VIDEO_IN,
                                       AUDIO_IN};
const KSPIN_DESCRIPTOR_EX kPinsD2[] = {VIDEO_PIN(kVideoRangesOne), VBI_PIN(kVbiRanges), AUDIO_PIN, VIDEO_IN, AUDIO_IN};
// Three pins only: video capture 0, video in 1 and audio in 2. There is no audio capture pin for
// the audio input to feed, so this variant has no connection.
const KSPIN_DESCRIPTOR_EX kPinsHd[] = {
    OutputPin(&kVideoDispatchHd, kVideoRangesHd, &PINNAME_VIDEO_CAPTURE, &PINNAME_VIDEO_CAPTURE, &kVideoFraming,
              AnalogVideoIntersectHd),
    VIDEO_IN, AUDIO_IN};

#undef VIDEO_PIN
#undef VBI_PIN
#undef AUDIO_PIN
#undef CUSTOM_PIN
#undef CONTROL_PIN
#undef VIDEO_IN
#undef AUDIO_IN

// The audio input (the last pin) feeds the audio capture pin (pin 2).
const KSTOPOLOGY_CONNECTION kConnections5[] = {{KSFILTER_NODE, 4, KSFILTER_NODE, 2}};
// KSFILTER_NODE stands for the filter itself, so the entry reads from filter pin 5 to filter pin
// 2. The digit in each table's name is the pin count it fits, and the source is that count less
// one.
const KSTOPOLOGY_CONNECTION kConnections6[] = {{KSFILTER_NODE, 5, KSFILTER_NODE, 2}};
const KSTOPOLOGY_CONNECTION kConnections7[] = {{KSFILTER_NODE, 6, KSFILTER_NODE, 2}};

// Shared by all variants, and it must stay so: AnalogCaptureFilterOf recognises the filter by this
// Create entry. The filter has no process routine because the pins process for themselves.
const KSFILTER_DISPATCH kDispatch = {AnalogCaptureFilterCreate, AnalogCaptureFilterClose, nullptr, nullptr};
const GUID kCategories[] = {KSCATEGORY_CAPTURE, KSCATEGORY_VIDEO};
// Bytes 12-15 are written per card and path.
constexpr GUID kReferenceGuid = {0xBBEFB6C7, 0x2FC4, 0x4139, {0xBB, 0x8B, 0xA5, 0x8B, 0x00, 0x00, 0x00, 0x00}};
constexpr GUID kReferenceGuidHd = {0x1EFD5893, 0xFC95, 0x4F1F, {0x81, 0xF6, 0x38, 0x67, 0x00, 0x00, 0x00, 0x00}};

// Takes both counts from the arrays, so a descriptor cannot state a wrong number of pins or
// connections. It needs at least one connection, since C cannot be deduced from a null pointer.
template <size_t P, size_t C>
constexpr KSFILTER_DESCRIPTOR Filter(const KSPIN_DESCRIPTOR_EX (&pins)[P], const KSTOPOLOGY_CONNECTION (&connections)[C],
                                     const KSAUTOMATION_TABLE* automation, const GUID* reference) {
    // The size of a pin descriptor is the stride KS uses to step through the pins. The node count
    // is 0 with a null table, as the connection runs directly between filter pins.
    return {&kDispatch, automation, KSFILTER_DESCRIPTOR_VERSION, 0, reference, (ULONG)P, sizeof(KSPIN_DESCRIPTOR_EX),
            pins,       (ULONG)SIZEOF_ARRAY(kCategories), kCategories, 0, sizeof(KSNODE_DESCRIPTOR), nullptr,
            (ULONG)C,   connections, nullptr};
}

} // namespace

// The connection table must fit the pin table: five pins go with kConnections5, six with
// kConnections6 and seven with kConnections7. The compiler does not check this pairing.
const KSFILTER_DESCRIPTOR AnalogCaptureFilterA1 = Filter(kPinsA1, kConnections5, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterA2 = Filter(kPinsA2, kConnections5, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterB = Filter(kPinsB, kConnections6, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterC1 = Filter(kPinsC1, kConnections7, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterC2 = Filter(kPinsC2, kConnections7, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterD1 = Filter(kPinsD1, kConnections5, &AnalogCaptureAutomation, &kReferenceGuid);
const KSFILTER_DESCRIPTOR AnalogCaptureFilterD2 = Filter(kPinsD2, kConnections5, &AnalogCaptureAutomation, &kReferenceGuid);
// Spelled out because Filter cannot take an empty connection list. It has its own automation table
// and its own reference GUID, apart from the one the other variants share.
const KSFILTER_DESCRIPTOR AnalogCaptureFilterHd = {&kDispatch, &AnalogCaptureAutomationHd, KSFILTER_DESCRIPTOR_VERSION,
                                                   0, &kReferenceGuidHd, (ULONG)SIZEOF_ARRAY(kPinsHd),
                                                   sizeof(KSPIN_DESCRIPTOR_EX), kPinsHd,
                                                   (ULONG)SIZEOF_ARRAY(kCategories), kCategories, 0,
                                                   sizeof(KSNODE_DESCRIPTOR), nullptr, 0, nullptr, nullptr};
