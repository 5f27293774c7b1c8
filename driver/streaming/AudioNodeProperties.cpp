// The KSPROPSETID_Audio handlers of the audio capture filter's nodes: mux
// (no source to choose), volume per channel, mute, and bass and treble.
// Values travel as LONGs in property units; the decoder works in steps of
// one unit of its range (1 dB), so a value is divided by the node state's
// scale and clamped to the decoder's range before it is written.
#include "driver/streaming/AudioCaptureFilter.h"

#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/ControlRange.h"
#include "driver/paths/PathRecord.h"
#include "driver/streaming/FilterContext.h"
#include "driver/streaming/GenericFilter.h"

namespace {

// The path's components a node request powers: the decoder chip.
constexpr ULONG NODE_COMPONENTS = 1;
// Audio decoder range selectors.
constexpr ULONG RANGE_VOLUME = 0, RANGE_BASS = 2, RANGE_TREBLE = 3;
// The variant type of the node values.
constexpr ULONG VT_I4_TYPE = 3;
// Get, set and basic support.
constexpr ULONG NODE_ACCESS = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG DESCRIPTION_BYTES = sizeof(KSPROPERTY_DESCRIPTION); // 40
// The members list carries one entry per channel and the entries are identical, which is how the
// loop in AudioNodeRangeDescription fills them.
constexpr ULONG MEMBERS_FLAGS = KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL |
                                KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM;
// The sizes reported to the caller are summed from these structures, so a packing change that
// moved the layout stops the build here.
static_assert(DESCRIPTION_BYTES == 40 && sizeof(KSPROPERTY_MEMBERSHEADER) == 16 &&
                  sizeof(KSPROPERTY_STEPPING_LONG) == 16,
              "description, members header and stepping sizes");

// The node state and the path's audio decoder of the request's filter.
struct NodeTarget {
    // Both pointers are borrowed from the filter and its path. They are filled in only when
    // TargetOf returns true, and neither is null then.
    CAudioNodeState* state;
    AudioDecoderOps* decoder;
};

// Walks from the request to its filter, the filter's context, the node state it owns, the path and
// the decoder, and stops at the first null. The two casts are unchecked, so the filter's context
// must be a CGenericFilterContext whose owned object is a CAudioNodeState. On false the target is
// left as the caller set it.
bool TargetOf(PIRP irp, NodeTarget* target) {
    PKSFILTER filter = irp ? KsGetFilterFromIrp(irp) : nullptr;
    auto* context = filter ? static_cast<CGenericFilterContext*>(filter->Context) : nullptr;
    auto* state = context ? static_cast<CAudioNodeState*>(context->OwnedObject()) : nullptr;
    PathRecord* path = state ? state->GetPathFromFilter(filter) : nullptr;
    if (!path || !path->decoder.AudioDecoder) return false;
    *target = {state, path->decoder.AudioDecoder};
    return true;
}

// The decoder's numeric range of a selector; false for a failure or another
// kind of range.
bool NumericRange(AudioDecoderOps* decoder, ULONG selector, ControlRange* range) {
    *range = {};
    // The ops entry may be null, and the kind has to be checked before a caller reads
    // Values.Range, which is meaningful for numeric ranges only.
    return decoder->GetControlRange && decoder->GetControlRange(decoder, selector, range) == RES_OK &&
           range->Kind == CONTROL_RANGE_NUMERIC;
}

// Both ends are inclusive: for a range of -84 to 24, a value of 30 gives 24 and -84 stays as it
// is.
LONG Clamp(LONG value, const ControlRange& range) {
    if (value < range.Values.Range.Minimum) return range.Values.Range.Minimum;
    if (value > range.Values.Range.Maximum) return range.Values.Range.Maximum;
    return value;
}

// Pairs a channel with its cached volume and its bit in the decoder's channel mask: channel 0 is
// left with mask 1, channel 1 is right with mask 2. Another channel number, -1 included, gives
// null and leaves the mask untouched, which both volume handlers turn into a failure.
LONG* VolumeCache(CAudioNodeState* state, LONG channel, ULONG* mask) {
    if (channel == 0) {
        *mask = 1;
        return &state->leftVolume;
    }
    if (channel == 1) {
        *mask = 2;
        return &state->rightVolume;
    }
    return nullptr;
}

// --- mux ------------------------------------------------------------------------------

NTSTATUS MuxSourceGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(irp);
    UNREFERENCED_PARAMETER(request);
    // The value is cleared although the request fails, so the buffer holds a defined 0 next to the
    // error status.
    if (data) *static_cast<ULONG*>(data) = 0;
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS MuxSourceSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    UNREFERENCED_PARAMETER(irp);
    UNREFERENCED_PARAMETER(request);
    UNREFERENCED_PARAMETER(data);
    return STATUS_UNSUCCESSFUL;
}

// --- volume ---------------------------------------------------------------------------

NTSTATUS VolumeGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NodeTarget target = {};
    if (!request || !data || !TargetOf(irp, &target)) return STATUS_UNSUCCESSFUL;
    ULONG mask = 0;
    // The cast relies on the item table asking for CHANNEL_REQUEST bytes: the framework turns down
    // a shorter request before the handler runs, so Channel lies within the buffer.
    LONG* cache = VolumeCache(target.state, reinterpret_cast<PKSNODEPROPERTY_AUDIO_CHANNEL>(request)->Channel, &mask);
    if (!cache) return STATUS_UNSUCCESSFUL;
    // Signalled before the decoder is asked, and also when the cache alone answers.
    SignalPathChange(irp, NODE_COMPONENTS);
    // The first get of a channel reads the decoder and later ones are answered from the cache. A
    // failed read leaves the marker in place, so the next get asks the decoder again.
    if (*cache == AUDIO_NODE_NOT_READ) {
        LONG level = 0;
        if (!target.decoder->GetVolume || target.decoder->GetVolume(target.decoder, mask, &level) != RES_OK)
            return STATUS_UNSUCCESSFUL;
        *cache = target.state->scale * level;
    }
    *static_cast<LONG*>(data) = *cache;
    return STATUS_SUCCESS;
}

NTSTATUS VolumeSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    SignalPathChange(irp, NODE_COMPONENTS);
    // Without a filter there is no decoder to write to, and the request is reported as done. Once
    // a filter is found, a missing state, path or decoder is a failure.
    if (!irp || !KsGetFilterFromIrp(irp)) return STATUS_SUCCESS;
    NodeTarget target = {};
    // The scale is the divisor below, so zero has to be turned away here.
    if (!request || !data || !TargetOf(irp, &target) || target.state->scale == 0) return STATUS_UNSUCCESSFUL;
    const LONG value = *static_cast<const LONG*>(data);
    ControlRange range;
    if (!NumericRange(target.decoder, RANGE_VOLUME, &range)) return STATUS_UNSUCCESSFUL;
    // The division truncates toward zero and comes before the clamp, because the range is in
    // decoder steps. With a scale of 100, for example, -1250 becomes -12, and 3000 becomes 30,
    // which a maximum of 24 then cuts to 24.
    const LONG level = Clamp(value / target.state->scale, range);
    ULONG mask = 0;
    LONG* cache = VolumeCache(target.state, reinterpret_cast<PKSNODEPROPERTY_AUDIO_CHANNEL>(request)->Channel, &mask);
    if (!cache) return STATUS_UNSUCCESSFUL;
    // Cleared before the decoder is called, so it is zero even when the decoder refuses the
    // volume.
    target.state->reserved[1] = 0;
    if (!target.decoder->SetVolume || target.decoder->SetVolume(target.decoder, mask, level) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    // Kept only once the decoder took it: a refused volume would otherwise
    // be reported by the next get as the decoder's.
    *cache = value;
    return STATUS_SUCCESS;
}

// --- mute -----------------------------------------------------------------------------

NTSTATUS MuteGet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    // Mute has no cached copy: a get asks the decoder, so it reports the decoder's present state
    // and fails if the decoder has no GetMute.
    NodeTarget target = {};
    if (!request || !data || !TargetOf(irp, &target)) return STATUS_UNSUCCESSFUL;
    ULONG on = 0;
    if (!target.decoder->GetMute || target.decoder->GetMute(target.decoder, &on) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    *static_cast<LONG*>(data) = (LONG)on;
    return STATUS_SUCCESS;
}

NTSTATUS MuteSet(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NodeTarget target = {};
    if (!request || !data || !TargetOf(irp, &target)) return STATUS_UNSUCCESSFUL;
    const ULONG on = (ULONG)*static_cast<const LONG*>(data);
    if (!target.decoder->SetMute || target.decoder->SetMute(target.decoder, on, DECODER_REQUESTER_STREAMING) != RES_OK)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// Describes a single entry running from 0 to 1 in steps of 1. The complete answer takes 40 + 16 +
// 16 = 72 bytes.
NTSTATUS MuteSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return AudioNodeRangeDescription(irp, request, data, 0, 1, 1, 1);
}

// --- bass and treble -----------------------------------------------------------------

struct ToneKind {
    // Holds what differs between bass and treble: the range selector, the cached field and the two
    // decoder entries. Member pointers let ToneGet, ToneSet and ToneSupport serve both controls
    // with the same code.
    ULONG selector;
    LONG CAudioNodeState::*cache;
    RESULT (*AudioDecoderOps::*get)(AudioDecoderOps*, LONG*);
    RESULT (*AudioDecoderOps::*set)(AudioDecoderOps*, LONG);
};
constexpr ToneKind kBass = {RANGE_BASS, &CAudioNodeState::bass, &AudioDecoderOps::GetBass, &AudioDecoderOps::SetBass};
constexpr ToneKind kTreble = {RANGE_TREBLE, &CAudioNodeState::treble, &AudioDecoderOps::GetTreble,
                              &AudioDecoderOps::SetTreble};

// A decoder without tone control (19) counts as success.
bool ToneResultOk(RESULT result) { return result == RES_OK || result == RES_NOT_SUPPORTED; }

NTSTATUS ToneGet(const ToneKind& kind, PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NodeTarget target = {};
    if (!request || !data || !TargetOf(irp, &target)) return STATUS_UNSUCCESSFUL;
    SignalPathChange(irp, NODE_COMPONENTS);
    // A reference, so the assignment further down updates the node state itself. Both channels
    // share this one value, and the channel in the request is not looked at.
    LONG& cache = target.state->*kind.cache;
    if (cache == AUDIO_NODE_NOT_READ) {
        LONG level = 0;
        auto get = target.decoder->*kind.get;
        // A null entry is treated like a decoder that answers RES_NOT_SUPPORTED. This differs from
        // volume and mute, where a null entry fails the request.
        const RESULT result = get ? get(target.decoder, &level) : RES_NOT_SUPPORTED;
        if (!ToneResultOk(result)) return STATUS_UNSUCCESSFUL;
        // Whatever an unsupported call left in level is dropped. The 0 is cached, so later gets
        // return 0 without asking again.
        if (result != RES_OK) level = 0;
        cache = target.state->scale * level;
    }
    *static_cast<LONG*>(data) = cache;
    return STATUS_SUCCESS;
}

NTSTATUS ToneSet(const ToneKind& kind, PIRP irp, PKSIDENTIFIER request, PVOID data) {
    SignalPathChange(irp, NODE_COMPONENTS);
    NodeTarget target = {};
    if (!request || !data || !TargetOf(irp, &target) || target.state->scale == 0) return STATUS_UNSUCCESSFUL;
    const LONG value = *static_cast<const LONG*>(data);
    ControlRange range;
    // The range is needed for the clamp, so a failed range query ends the request even for a
    // decoder that has no tone control.
    if (!NumericRange(target.decoder, kind.selector, &range)) return STATUS_UNSUCCESSFUL;
    auto set = target.decoder->*kind.set;
    const RESULT result = set ? set(target.decoder, Clamp(value / target.state->scale, range)) : RES_NOT_SUPPORTED;
    if (!ToneResultOk(result)) return STATUS_UNSUCCESSFUL;
    // Reached for an unsupported control too, so a following get returns the value just set. The
    // cache keeps property units as requested, before the division and the clamp.
    target.state->*kind.cache = value;
    return STATUS_SUCCESS;
}

// Takes the limits from the decoder rather than from a static table. The limits go down in decoder
// steps and only the delta is scaled, because AudioNodeRangeDescription multiplies the limits by
// the delta. With a range of -12 to 12, a step of 1 and a scale of 100, the delta is 100 and the
// bounds become -1200 and 1200.
NTSTATUS ToneSupport(const ToneKind& kind, PIRP irp, PKSIDENTIFIER request, PVOID data) {
    NodeTarget target = {};
    if (!TargetOf(irp, &target)) return STATUS_UNSUCCESSFUL;
    ControlRange range;
    if (!NumericRange(target.decoder, kind.selector, &range)) return STATUS_UNSUCCESSFUL;
    return AudioNodeRangeDescription(irp, request, data, range.Values.Range.Minimum, range.Values.Range.Maximum,
                                     target.state->scale * (LONG)range.StepOrCount, 2);
}

// A handler in the property table has a fixed signature with no room for a ToneKind, so these
// wrappers bind it.
NTSTATUS BassGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return ToneGet(kBass, irp, request, data); }
NTSTATUS BassSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return ToneSet(kBass, irp, request, data); }
NTSTATUS BassSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) { return ToneSupport(kBass, irp, request, data); }
NTSTATUS TrebleGet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return ToneGet(kTreble, irp, request, data); }
NTSTATUS TrebleSet(PIRP irp, PKSIDENTIFIER request, PVOID data) { return ToneSet(kTreble, irp, request, data); }
NTSTATUS TrebleSupport(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    return ToneSupport(kTreble, irp, request, data);
}

// --- tables ---------------------------------------------------------------------------

// The volume range as static values: -84 dB to +24 dB in 1 dB steps.
const KSPROPERTY_STEPPING_LONG kVolumeStepping = {AUDIO_NODE_SCALE, 0, {{-84 * AUDIO_NODE_SCALE, 24 * AUDIO_NODE_SCALE}}};
// One stepped range; the pointer must stay valid as long as the table is in use, hence the static
// storage.
const KSPROPERTY_MEMBERSLIST kVolumeMembers[] = {
    {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0, &kVolumeStepping}};
const KSPROPERTY_VALUES kVolumeValues = {{{{KSPROPTYPESETID_General, VT_I4_TYPE, 0}}},
                                         (ULONG)SIZEOF_ARRAY(kVolumeMembers),
                                         kVolumeMembers};

// Minimum request and value sizes, which the framework checks before it calls a get or set
// handler. The handlers depend on this, since they read and write a LONG without looking at the
// buffer length.
constexpr ULONG CHANNEL_REQUEST = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL);
constexpr ULONG NODE_REQUEST = sizeof(KSNODEPROPERTY);
constexpr ULONG VALUE = sizeof(LONG);

const KSPROPERTY_ITEM kMuxItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_MUX_SOURCE, MuxSourceGet, NODE_REQUEST, VALUE, MuxSourceSet, nullptr, 0,
                           nullptr, nullptr, 0),
};
// Volume has no support handler: the framework answers basic support from kVolumeValues.
const KSPROPERTY_ITEM kVolumeItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_VOLUMELEVEL, VolumeGet, CHANNEL_REQUEST, VALUE, VolumeSet, &kVolumeValues,
                           0, nullptr, nullptr, 0),
};
const KSPROPERTY_ITEM kMuteItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_MUTE, MuteGet, NODE_REQUEST, VALUE, MuteSet, nullptr, 0, nullptr,
                           MuteSupport, 0),
};
// Tone has support handlers instead of static values because its limits are known only once a
// decoder can be asked.
const KSPROPERTY_ITEM kToneItems[] = {
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_BASS, BassGet, CHANNEL_REQUEST, VALUE, BassSet, nullptr, 0, nullptr,
                           BassSupport, 0),
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_AUDIO_TREBLE, TrebleGet, CHANNEL_REQUEST, VALUE, TrebleSet, nullptr, 0, nullptr,
                           TrebleSupport, 0),
};

const KSPROPERTY_SET kMuxSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Audio, SIZEOF_ARRAY(kMuxItems), kMuxItems, 0, nullptr)};
const KSPROPERTY_SET kVolumeSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Audio, SIZEOF_ARRAY(kVolumeItems), kVolumeItems, 0, nullptr)};
const KSPROPERTY_SET kMuteSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Audio, SIZEOF_ARRAY(kMuteItems), kMuteItems, 0, nullptr)};
const KSPROPERTY_SET kToneSets[] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Audio, SIZEOF_ARRAY(kToneItems), kToneItems, 0, nullptr)};

} // namespace

// Each node type has its own table with a single property set, so a node answers only for its own
// control. The framework matches the set's GUID first, then the property id.
const KSAUTOMATION_TABLE AudioMuxNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kMuxSets),
                                                   DEFINE_KSAUTOMATION_METHODS_NULL,
                                                   DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
const KSAUTOMATION_TABLE AudioVolumeNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kVolumeSets),
                                                      DEFINE_KSAUTOMATION_METHODS_NULL,
                                                      DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
const KSAUTOMATION_TABLE AudioMuteNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kMuteSets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL,
                                                    DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};
const KSAUTOMATION_TABLE AudioToneNodeAutomation = {DEFINE_KSAUTOMATION_PROPERTIES(kToneSets),
                                                    DEFINE_KSAUTOMATION_METHODS_NULL,
                                                    DEFINE_KSAUTOMATION_EVENTS_NULL, nullptr};

// Answers basic support in three sizes, depending on the caller's buffer: 4 to 39 bytes get the
// access flags, 40 bytes up to one less than the total get the description, and the total or more
// gets the members too. Limits are given in steps and multiplied by delta here.
NTSTATUS AudioNodeRangeDescription(PIRP irp, PKSIDENTIFIER property, PVOID data, LONG minimum, LONG maximum,
                                   LONG delta, ULONG channels) {
    if (!irp || !property || !(property->Flags & KSPROPERTY_TYPE_BASICSUPPORT)) return STATUS_UNSUCCESSFUL;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // The stack parameters are a union, so the output length is meaningful only for a device
    // control request.
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return STATUS_UNSUCCESSFUL;
    const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    if (length < sizeof(ULONG) || !data) return STATUS_UNSUCCESSFUL;
    if (length < DESCRIPTION_BYTES) {
        *static_cast<ULONG*>(data) = NODE_ACCESS;
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // For two channels this is 40 + 16 + 2 * 16 = 88 bytes.
    const ULONG total = DESCRIPTION_BYTES + sizeof(KSPROPERTY_MEMBERSHEADER) + channels * sizeof(KSPROPERTY_STEPPING_LONG);
    auto* description = static_cast<KSPROPERTY_DESCRIPTION*>(data);
    description->AccessFlags = NODE_ACCESS;
    // Set to the full size even if only the description fits, so the caller learns how large a
    // buffer to send next time.
    description->DescriptionSize = total;
    description->PropTypeSet.Set = KSPROPTYPESETID_General;
    description->PropTypeSet.Id = VT_I4_TYPE;
    description->PropTypeSet.Flags = 0;
    description->MembersListCount = 1;
    description->Reserved = 0;
    if (length < total) {
        irp->IoStatus.Information = DESCRIPTION_BYTES;
        return STATUS_SUCCESS;
    }
    // The header follows the description directly and the stepping entries follow the header, the
    // same layout that total was summed from.
    auto* members = reinterpret_cast<KSPROPERTY_MEMBERSHEADER*>(description + 1);
    members->MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    members->MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
    members->MembersCount = channels;
    members->Flags = MEMBERS_FLAGS;
    auto* stepping = reinterpret_cast<KSPROPERTY_STEPPING_LONG*>(members + 1);
    for (ULONG i = 0; i < channels; ++i) {
        stepping[i].SteppingDelta = (ULONG)delta;
        stepping[i].Reserved = 0;
        stepping[i].Bounds.SignedMinimum = minimum * delta;
        stepping[i].Bounds.SignedMaximum = maximum * delta;
    }
    // Information tells the I/O manager how many bytes to return, so it must match what was
    // written in each of the three cases.
    irp->IoStatus.Information = total;
    return STATUS_SUCCESS;
}
