// The variant-1 video decoder's inputs, standards, status queries and
// outputs.
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/DecoderConstants.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/components/decoders/VideoOutputFormat.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/variant1/VideoCore1Registers.h"
#include "driver/components/decoders/variant1/VideoDecoder1Internal.h"
#include "driver/components/decoders/variant1/VideoOutput1.h"
#include "driver/components/decoders/variant1/VideoPort1.h"

namespace {

using namespace video_decoder1;

// Passed as the field choice of VideoCore1_SetOutputMux. With it an input change sets both mux
// fields at once, while blanking and mute touch only the upper one.
constexpr ULONG MUX_BOTH = 3;
// Lies outside the mux values 0 to 2 that MuxValueOf can return, so SetInput can tell "leave the
// mux alone" from a real value.
constexpr ULONG NO_MUX_CHANGE = 0xFFFFFFFF;

// What an input selects: the output ports' source code and the class that
// sets the output mux field.
enum InputClass : UCHAR { CLASS_NONE = 0, CLASS_COMPOSITE = 1, CLASS_YC = 2, CLASS_COMPONENT = 3 };

// Source is written to both output ports by SetInput and looked up again by GetInput. It is not
// the input number itself: from input 9 on the two differ.
struct InputEntry {
    UCHAR Source;
    UCHAR Class;
};

// Indexed by input number. The sources must stay distinct, because GetInput searches this table
// backwards from a source and takes the first match. Source 9 belongs to no input: input 9 has
// source 10 and input 10 has source 11.
constexpr InputEntry kInputs[VIDEO_DECODER1_INPUTS] = {
    {0, CLASS_COMPOSITE}, {1, CLASS_COMPOSITE}, {2, CLASS_COMPOSITE}, {3, CLASS_COMPOSITE},
    {4, CLASS_COMPOSITE}, {5, CLASS_COMPONENT}, {6, CLASS_COMPONENT}, {7, CLASS_YC},
    {8, CLASS_YC},        {10, CLASS_NONE},     {11, CLASS_NONE},
};

// The output mux value an input writes, or NO_MUX_CHANGE.
ULONG MuxValueOf(const VideoDecoder1State* s, ULONG input) {
    // The index is not checked here. The caller must have refused numbers from
    // VIDEO_DECODER1_INPUTS up, as SetInput does before it calls.
    switch (kInputs[input].Class) {
    case CLASS_COMPOSITE: return 0;
    case CLASS_COMPONENT: return 1;
    case CLASS_YC:
        // Inputs 7 and 8 follow the setting: 0 gives mux 1, 1 gives mux 2, and another value keeps
        // whatever mux the previous input left.
        if (s->Settings.ycModeInputs78 == 0) return 1;
        if (s->Settings.ycModeInputs78 == 1) return 2;
        return NO_MUX_CHANGE;
    default: return NO_MUX_CHANGE;
    }
}

// Standard numbers to force: the line family (0: 625 lines, 1: 525 lines)
// and the chip's code. Number 3 is the 50-field member of the pair (3, 4).
constexpr VideoCore1Standard kForcedStandards[] = {
    {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 7}, {1, 2}, {1, 3}, {1, 9}, {1, 8},
};
// Duration of one scan line in nanoseconds, chosen by the line family of a forced standard and
// handed to the scaler: 64000 ns is a line rate of 15625 Hz.
constexpr ULONG LINE_PERIOD_625_NS = 64000, LINE_PERIOD_525_NS = 63556;

// Lock status by the chip's signal status 0..7.
constexpr ULONG kLockStatus[8] = {0, 3, 1, 4, 0, 0, 2, 5};
// Standard numbers by the component standard 0..6.
constexpr ULONG kComponentStandards[7] = {0, 4, 1, 8, 9, 10, 11};

constexpr ULONG DETECTION_FORCED = 0, DETECTION_AUTOMATIC = 1;
constexpr UCHAR FORCED_FIELD_MODE_2 = 5;
// Weight of the high noise field: high 2 and low 5 give a level of 2 * 64 + 5 = 133.
constexpr ULONG NOISE_HIGH_SCALE = 64;
constexpr ULONG STATUS_FIELD_A = 0, STATUS_FIELD_B = 1;

// Output format kinds of SetOutputFormat.
enum : ULONG { FORMAT_VIDEO = 0, FORMAT_VBI = 1, FORMAT_STREAM_PORT = 2, FORMAT_TEST = 3 };
constexpr ULONG OUTPUT_STREAM_PORT = 2;
constexpr ULONG PORT_MODE_VIDEO = 2, PORT_MODE_VBI = 0;
constexpr ULONG PAN_OFFSET = 40, PAN_FACTOR = 1200;
// A window of fewer lines than this takes the 12-line VBI table: 240 lines still do, 241 take the
// full one.
constexpr ULONG SHORT_WINDOW_LINES = 241;

// The value is cut to its low byte before it reaches the field, so callers must pass values that
// fit one.
RESULT WriteCore(const VideoDecoder1State* s, const RegisterFieldDescriptor& field, ULONG value) {
    return VideoCore1_WriteField(s->Instance, &field, (UCHAR)value);
}

// Returns the core to automatic detection and then sets what the forced-standard field holds. The
// two detection writes come before the mode is looked at, so they are made for whatever mode is
// passed.
RESULT SetMode(VideoDecoderOps* table, ULONG mode) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    result = WriteCore(s, kCore1AutoDetection, 1);
    if (result == RES_OK) result = WriteCore(s, kCore1DetectionMode, DETECTION_AUTOMATIC);
    if (result != RES_OK) return result;
    switch (mode) {
    case 0:
    case 1: return WriteCore(s, kCore1ForcedStandard, 0);
    case 2: return WriteCore(s, kCore1ForcedStandard, FORCED_FIELD_MODE_2);
    // Mode 3 keeps the forced-standard field as the last call left it; modes 0 and 1 clear it.
    case 3: return RES_OK;
    default: return RES_INVALID_ARG;
    }
}

// Every number the table maps is one the core can force, so the standard is
// known to be taken before automatic detection goes off.
RESULT SetVideoStandard(VideoDecoderOps* table, ULONG standard) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // Refused before the first register write, so a bad number leaves the current standard and the
    // detection untouched. Callers see RES_NULL_ARG here, not RES_INVALID_ARG.
    if (standard >= ARRAYSIZE(kForcedStandards)) return RES_NULL_ARG;
    const VideoCore1Standard& forced = kForcedStandards[standard];
    // Detection goes off before the standard is forced. A failing step returns at once, and the
    // scaler then keeps its old timing.
    result = WriteCore(s, kCore1AutoDetection, 0);
    if (result == RES_OK) result = WriteCore(s, kCore1DetectionMode, DETECTION_FORCED);
    if (result == RES_OK) result = VideoCore1_ForceStandard(s->Instance, &forced);
    if (result != RES_OK) return result;
    // ScalerTiming is shared state, so the change and its hand-over to the scaler happen under one
    // hold of StateLock. Standard 3 has family 0 and gets 64000 ns; standard 5 has family 1 and
    // gets 63556 ns.
    return UnderStateLock(s, [&] {
        s->ScalerTiming.LinePeriodNs = forced.Family == 1 ? LINE_PERIOD_525_NS : LINE_PERIOD_625_NS;
        return VideoScaler1_SetTiming(s->Instance, &s->ScalerTiming);
    });
}

RESULT GetVideoStandard(VideoDecoderOps* table, ULONG* standard) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!standard) return RES_NULL_ARG;
    // Inputs below this limit report what the core detected; the rest read the separate component
    // standard, which has its own table of numbers.
    if (Input(s) < VIDEO_DECODER1_REGISTRY_INPUTS) {
        ULONG sixty = 0, code = 0;
        result = VideoCore1_GetDetectedStandard(s->Instance, &sixty, &code);
        if (result != RES_OK) return result;
        // Several detected codes share a result, and the field rate picks the member of the pair:
        // code 2 gives 2 at 60 fields and 1 at 50. Code 1 is a lock without a colour system,
        // reported as 7 or 6. An unknown code leaves the caller's word unwritten.
        switch (code) {
        case 0: *standard = 0; break;
        case 1: *standard = sixty ? 7 : 6; break;
        case 2: case 4: case 9: *standard = sixty ? 2 : 1; break;
        case 3: case 5: case 7: case 8: *standard = sixty ? 4 : 3; break;
        case 6: *standard = 5; break;
        default: return RES_INVALID_ARG;
        }
        return RES_OK;
    }
    ULONG component = 0;
    result = VideoCore1_GetComponentStandard(s->Instance, &component);
    if (result != RES_OK) return result;
    // Guards the table index. Component standard 3, for example, is reported as 8.
    if (component >= ARRAYSIZE(kComponentStandards)) return RES_INVALID_ARG;
    *standard = kComponentStandards[component];
    return RES_OK;
}

RESULT GetLockStatus(VideoDecoderOps* table, ULONG* status) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!status) return RES_NULL_ARG;
    *status = VIDEO_LOCK_NONE;
    // Out of the on state the chip is not read. The caller gets the "none" stored just before,
    // with a success code; the same value stays in place if the status read below fails.
    if (ReadAcquire(&s->PowerState) != DECODER_POWER_ON) return RES_OK;
    ULONG signal = 0;
    result = VideoCore1_GetSignalStatus(s->Instance, &signal);
    if (result != RES_OK) return result;
    // Only 0 to 7 index the table; signal status 7 becomes lock status 5, for example.
    if (signal >= ARRAYSIZE(kLockStatus)) return RES_NOT_SUPPORTED;
    *status = kLockStatus[signal];
    return RES_OK;
}

RESULT GetNoiseLevel(VideoDecoderOps* table, ULONG* level) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    // The core's record is checked before the output pointer, and both failures use the core's own
    // error codes, unlike the other getters here.
    const VideoCore1Record* core = VideoCore1_Record(s->Instance);
    if (!core || !core->Bus) return VIDEO_CORE1_BAD_INSTANCE;
    if (!level) return VIDEO_CORE1_NULL_OUTPUT;
    UCHAR high = 0, low = 0;
    result = VideoCore1_ReadField(s->Instance, &kCore1NoiseHigh, &high);
    if (result == RES_OK) result = VideoCore1_ReadField(s->Instance, &kCore1NoiseLow, &low);
    // Written only when both halves were read, so the caller never sees a level made from one
    // half.
    if (result == RES_OK) *level = high * NOISE_HIGH_SCALE + low;
    return result;
}

// Only the low byte of the caller's word is written; a failing core leaves
// it as it was.
RESULT GetFieldRate(VideoDecoderOps* table, ULONG* sixtyFields) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!sixtyFields) return RES_NULL_ARG;
    ULONG rate = 0;
    // The first byte of the word is its low byte on this little-endian platform: a caller's 0xAB00
    // becomes 0xAB01 for rate 1.
    if (VideoCore1_GetFieldRate(s->Instance, &rate) == RES_OK) *reinterpret_cast<UCHAR*>(sixtyFields) = (UCHAR)rate;
    return RES_OK;
}

// The same word carries the selector in and the field's value out, so a caller must set it again
// before the next call. An unknown selector or a failed read leaves the word as it was and still
// returns RES_OK.
RESULT GetStatusField(VideoDecoderOps* table, ULONG* selectorInOut) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!selectorInOut) return RES_NULL_ARG;
    if (s->Instance >= DECODER_MAX_INSTANCES) return RES_INVALID_ARG;
    const RegisterFieldDescriptor* field = *selectorInOut == STATUS_FIELD_A   ? &kCore1StatusFieldA
                                           : *selectorInOut == STATUS_FIELD_B ? &kCore1StatusFieldB
                                                                              : nullptr;
    UCHAR value = 0;
    if (field && VideoCore1_ReadField(s->Instance, field, &value) == RES_OK) *selectorInOut = value;
    return RES_OK;
}

// Video and VBI kinds on ports 1 and 2: the port's mode, then the scaler's
// windows when the output is to be programmed, or the short VBI line table
// when it is not; the enable mask of the unit follows the decoder's. Runs
// under StateLock (see UnderStateLock).
RESULT SetPortFormat(VideoDecoder1State* s, UCHAR output, ULONG kind, const VideoOutputFormat* format) {
    if (output > 1) return RES_INVALID_ARG;
    if (!format) return RES_NULL_ARG;
    // Ports count from 1 but mask bits from 0: output 1 is port 2 and bit value 2.
    const ULONG port = output + 1u;
    RESULT result = VideoOutput1_SetPortMode(s->OutputUnit, port, kind == FORMAT_VIDEO ? PORT_MODE_VIDEO : PORT_MODE_VBI);
    if (result != RES_OK) return result;
    const ULONG bit = 1u << output;
    // Only the exact value 1 programs the output; any other value takes the switched-off path
    // below.
    if (format->enable == 1) {
        // The mask holds the bits of both ports, so changing one bit keeps the other port's state
        // for the write at the end.
        s->OutputEnableMask |= bit;
        const VideoScaler1Window window = {format->x0, format->y0, format->x1, format->y1};
        const VideoScaler1Window vbi = {format->vbiX0, format->vbiY0, format->vbiX1, format->vbiY1};
        // The scaler calls form a chain in which the first failure skips the rest and is returned.
        // The output size takes the height before the width.
        result = VideoScaler1_SetInputWindow(s->Instance, &window);
        if (result == RES_OK) result = VideoScaler1_SetOutputSize(s->Instance, format->outputHeight, format->outputWidth);
        if (result == RES_OK) result = VideoScaler1_SetPan(s->Instance, format->panOn, PAN_OFFSET, PAN_FACTOR);
        if (result == RES_OK) result = VideoScaler1_SetVbiWindow(s->Instance, format->vbiOn, &vbi, format->vbiWidth);
        if (result == RES_OK && format->vbiOn == 1) result = VideoOutput1_SelectVbiPort(s->Instance, port);
    } else {
        s->OutputEnableMask &= ~bit;
        // The line table is written through a bus and not by instance number, so the scaler's
        // record must be found first.
        const VideoScaler1Record* scaler = VideoScaler1_Find(s->Instance);
        if (!scaler) return VIDEO_SCALER1_NOT_FOUND;
        const ULONG kind12 = format->y1 - format->y0 < SHORT_WINDOW_LINES ? VIDEO_SCALER1_VBI_LINES_12
                                                                          : VIDEO_SCALER1_VBI_LINES_FULL;
        result = VideoScaler1_SetVbiLines(scaler->Bus, VIDEO_SCALER1_VBI_FILL, kind12);
    }
    if (result != RES_OK) return result;
    // The unit gets the new mask last, so a port is enabled only after its mode and the scaler
    // have been set.
    return VideoOutput1_SetEnableMask(s->OutputUnit, s->OutputEnableMask);
}

} // namespace

namespace video_decoder1 {

// Switches ports, mux, picture record and registers to a new input, in that order. The poll timer
// also switches inputs above PASSIVE_LEVEL, so nothing added here may need passive level without a
// check like the one in SaveInput.
RESULT SetInput(VideoDecoderOps* table, ULONG input) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (input >= VIDEO_DECODER1_INPUTS) return RES_NOT_SUPPORTED;
    const ULONG source = kInputs[input].Source;
    // Both ports get the source under one hold of StateLock, so a reader using that lock does not
    // find them on different inputs.
    result = UnderStateLock(s, [s, source] {
        RESULT r = VideoOutput1_SetPortSource(s->OutputUnit, 1, source);
        return r == RES_OK ? VideoOutput1_SetPortSource(s->OutputUnit, 2, source) : r;
    });
    if (result != RES_OK) return result;
    const ULONG mux = MuxValueOf(s, input);
    if (mux != NO_MUX_CHANGE) {
        result = VideoCore1_SetOutputMux(s->Instance, MUX_BOTH, mux);
        if (result != RES_OK) return result;
        // Kept because unblanking writes this value back to the upper mux field. It changes only
        // after the core took the new mux.
        s->MuxValue = mux;
    }
    // Must run before the next input is stored: Input(s) still names the input being left, whose
    // record is saved. The second call writes inputs that were marked while the registry could not
    // be called.
    SaveInput(s, Input(s));
    SaveMarkedInputs(s);
    // The old record stays current here. ApplyInput moves to the new input's record only when
    // registry values are in use; otherwise the inputs share one record and the picture registers
    // are not rewritten.
    SetInputAndPicture(s, input, Current(s));
    ApplyInput(s, input);
    Dispatch(s, DECODER1_EVENT_INPUT_CHANGED);
    // Asks the poll timer for an output strobe, as EnableOutput does.
    InterlockedIncrement(&s->PendingStrobes);
    return RES_OK;
}

// The input whose source port 1 shows; nothing when the unit is closed or
// the source is no input's.
RESULT GetInput(VideoDecoderOps* table, ULONG* input) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    if (!input) return RES_NULL_ARG;
    ULONG source = 0;
    // Reads the source remembered in the unit's record under the lock, so the answer follows the
    // port and not the decoder's own Input field.
    const RESULT open = UnderStateLock(s, [s, &source] {
        const VideoOutput1Unit* unit = VideoOutput1_Unit(s->OutputUnit);
        if (!unit || !unit->Open) return (RESULT)RES_NOT_OPEN;
        source = unit->Source[0];
        return (RESULT)RES_OK;
    });
    // The call still succeeds and the caller's word stays unwritten, so callers should preset it.
    if (open != RES_OK) return RES_OK;
    for (ULONG i = 0; i < VIDEO_DECODER1_INPUTS; ++i) {
        if (kInputs[i].Source == source) {
            *input = i;
            break;
        }
    }
    return RES_OK;
}

// Outputs 0 and 1 are the output unit's ports, output 2 the stream port.
// Every call asks the poll timer for an output strobe.
RESULT EnableOutput(VideoDecoderOps* table, UCHAR output, ULONG on) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    result = UnderStateLock(s, [s, output, on] {
        if (output <= 1) {
            const ULONG port = output + 1u;
            // The ports are enabled by exactly 1 and disabled by anything else, while the stream
            // port below takes any nonzero value as on.
            return on == 1 ? VideoOutput1_EnablePort(s->OutputUnit, port) : VideoOutput1_DisablePort(s->OutputUnit, port);
        }
        if (output == OUTPUT_STREAM_PORT) return VideoPort1_SetFlag(s->Instance, on != 0 ? 1 : 0);
        return (RESULT)RES_NOT_SUPPORTED;
    });
    // Counted whatever the result above, even for an unsupported output number.
    InterlockedIncrement(&s->PendingStrobes);
    return result;
}

RESULT SetOutputFormat(VideoDecoderOps* table, UCHAR output, ULONG kind, const VideoOutputFormat* format) {
    VideoDecoder1State* s;
    RESULT result = OpenStateOf(table, &s);
    if (result != RES_OK) return result;
    switch (kind) {
    case FORMAT_VIDEO:
    case FORMAT_VBI:
        // SetPortFormat changes the shared enable mask and expects StateLock to be held, so it is
        // taken here.
        return UnderStateLock(s, [&] { return SetPortFormat(s, output, kind, format); });
    case FORMAT_STREAM_PORT: {
        if (output != OUTPUT_STREAM_PORT) return RES_INVALID_ARG;
        if (!format) return RES_NULL_ARG;
        // For the stream port x0 carries a mode instead of a window edge: 0 selects
        // VIDEO_PORT1_MODE_1, 1 selects VIDEO_PORT1_MODE_2, and larger values are refused.
        const ULONG mode = format->x0;
        if (mode > 1) return RES_NOT_SUPPORTED;
        return UnderStateLock(
            s, [s, mode] { return VideoPort1_SetMode(s->Instance, mode == 0 ? VIDEO_PORT1_MODE_1 : VIDEO_PORT1_MODE_2); });
    }
    case FORMAT_TEST:
        // This kind uses neither the output number nor the format, so a null format is accepted.
        return VideoOutput1_SetFormatterTest(s->Bus);
    default:
        return RES_NOT_SUPPORTED;
    }
}

// SetInput, GetInput, EnableOutput and SetOutputFormat are not among the slots set here; they are
// declared outside the unnamed namespace, within reach of other code.
void FillStatusSlots(VideoDecoderOps* t) {
    t->SetMode = SetMode;
    t->GetVideoStandard = GetVideoStandard;
    t->SetVideoStandard = SetVideoStandard;
    t->GetLockStatus = GetLockStatus;
    t->GetFieldRate = GetFieldRate;
    t->GetNoiseLevel = GetNoiseLevel;
    t->GetStatusField = GetStatusField;
}

} // namespace video_decoder1
