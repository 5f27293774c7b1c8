// Decoder component tables as the frame's adapters, timer and dispatcher use
// them. Interim: replaced by the decoder components' own header once it lands
// (see README.md). Slot positions are the tables' published ones.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// Forward declarations are enough for the pointers below. The tables for chip, infrared, registry
// and interrupt source are not defined in this header, so code that includes only this one can
// pass their pointers on but not call through them.
struct DecoderChipOps;
struct IrDecoderOps;
struct ComponentRegistryOps;
struct InterruptSourceOps;
struct AudioDecoderOps;
struct VideoDecoderOps;
struct InterruptUnitOps;

// The record the decoder components' Open receives by address: seven
// consecutive pointers of the path record.
struct DecoderOpenParams {
    // Open gets the address of this run of pointers inside the path record, so the order and
    // number of members here must match that record; a member moved on one side only would hand a
    // component the wrong table.
    DecoderChipOps* decoderChip;
    InterruptUnitOps* interruptUnit;
    AudioDecoderOps* audioDecoder;
    VideoDecoderOps* videoDecoder;
    IrDecoderOps* irDecoder;
    ComponentRegistryOps* registryOps;
    InterruptSourceOps* interruptSourceOps;
};

// Range record of GetControlRange: kind 1 (minimum, maximum), kind 2 (a list
// pointer over both value words), kind 4 (a bit set in the first value word).
struct ControlRange {
    // Tells which member of the union is valid, using the CONTROL_RANGE values below; check it
    // before reading value.
    ULONG kind;
    // Fills the word before the union, which puts the 8-byte list pointer at offset 8 on a 64-bit
    // build.
    ULONG notUsed;
    union {
        struct {
            LONG minimum;
            LONG maximum;
        } range;
        // Shares its storage with minimum and maximum, so reading it for a numeric range would
        // turn two numbers into an address.
        const ULONG* list;
        struct {
            // One bit per member of the set: 0x5, for instance, has bits 0 and 2 set.
            ULONG bits;
            ULONG zero;
        } set;
    } value;
    ULONG step;
    LONG defaultValue;
};
// Two leading words, two for the union, then step and defaultValue: 6 times 4 is 24 bytes.
static_assert(sizeof(ControlRange) == 24, "ControlRange is six words");

// These are compared as whole values of kind, each naming one union member: range, list or set.
enum : ULONG { CONTROL_RANGE_NUMERIC = 1, CONTROL_RANGE_LIST = 2, CONTROL_RANGE_BITS = 4 };

// Output window and scaler of a decoder output port.
struct VideoOutputFormat {
    // Two corners of the output window, as x and y pairs; the VBI window further down has the same
    // layout.
    ULONG x0, y0, x1, y1;
    // Height comes before width here, so a positional initialiser must keep that order.
    USHORT outputHeight;
    USHORT outputWidth;
    ULONG panOn;
    ULONG vbiOn;
    ULONG enable;
    ULONG vbiX0, vbiY0, vbiX1, vbiY1;
    USHORT vbiWidth;
};

// The context is the pointer given to Subscribe along with the callback, which lets one function
// serve several subscribers.
typedef void (*InterruptEventCallback)(ULONG eventId, PVOID context);

// Eight operations and the private context. Entries are called by position, so a new or moved one
// shifts what callers reach.
struct InterruptUnitOps {
    RESULT (*Destroy)(InterruptUnitOps* table);
    RESULT (*Open)(InterruptUnitOps* table, DecoderOpenParams* params);
    RESULT (*Close)(InterruptUnitOps* table);
    RESULT (*GetPowerState)(InterruptUnitOps* table, ULONG* state);
    // Takes no requester, unlike the same slot in the video and audio tables, so the three cannot
    // be called through one common signature.
    RESULT (*SetPowerState)(InterruptUnitOps* table, ULONG state);
    // The handle is an output, to be kept by the subscriber because Unsubscribe takes it rather
    // than the event and callback.
    RESULT (*Subscribe)(InterruptUnitOps* table, PVOID* handle, ULONG eventId,
                        InterruptEventCallback callback, PVOID context);
    RESULT (*Unsubscribe)(InterruptUnitOps* table, PVOID handle);
    // Takes the same kind of event id as Subscribe, but no context, since that belongs to each
    // subscription.
    RESULT (*Dispatch)(InterruptUnitOps* table, ULONG eventId);
    PVOID Context;
};
static_assert(sizeof(InterruptUnitOps) == 9 * sizeof(PVOID), "InterruptUnitOps has 9 entries");

// Slots 0 to 4 have the same purpose and order as in the audio table; the picture controls follow
// as get and set pairs, and State sits last in slot 31.
struct VideoDecoderOps {
    RESULT (*Destroy)(VideoDecoderOps* t);
    RESULT (*Open)(VideoDecoderOps* t, DecoderOpenParams* params);
    RESULT (*Close)(VideoDecoderOps* t);
    RESULT (*GetPowerState)(VideoDecoderOps* t, ULONG* state);
    RESULT (*SetPowerState)(VideoDecoderOps* t, ULONG state, ULONG requester);
    RESULT (*SetMode)(VideoDecoderOps* t, ULONG mode);
    RESULT (*GetVideoStandard)(VideoDecoderOps* t, ULONG* standard);
    RESULT (*SetVideoStandard)(VideoDecoderOps* t, ULONG standard);
    RESULT (*GetBrightness)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetBrightness)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetSaturation)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetSaturation)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetContrast)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetContrast)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetHue)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetHue)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetSharpness)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetSharpness)(VideoDecoderOps* t, ULONG value);
    // Fills a caller-owned ControlRange for the control named by selector; the caller then has to
    // look at kind before it uses the limits.
    RESULT (*GetControlRange)(VideoDecoderOps* t, ULONG selector, ControlRange* range);
    RESULT (*GetInput)(VideoDecoderOps* t, ULONG* input);
    RESULT (*SetInput)(VideoDecoderOps* t, ULONG input);
    RESULT (*GetLockStatus)(VideoDecoderOps* t, ULONG* status);
    RESULT (*SetMute)(VideoDecoderOps* t, ULONG on);
    // The port is a UCHAR here and in SetOutputFormat, while most other arguments are ULONG.
    RESULT (*EnableOutput)(VideoDecoderOps* t, UCHAR port, ULONG on);
    RESULT (*SetOutputFormat)(VideoDecoderOps* t, UCHAR port, ULONG mode,
                              VideoOutputFormat* format);
    RESULT (*GetVcrTiming)(VideoDecoderOps* t, ULONG* fieldRate);
    RESULT (*SetBlank)(VideoDecoderOps* t, ULONG on, ULONG requester);
    RESULT (*SetAuxControl)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetNoiseLevel)(VideoDecoderOps* t, ULONG* value);
    RESULT (*SetNoiseLevel)(VideoDecoderOps* t, ULONG value);
    RESULT (*GetStatusField)(VideoDecoderOps* t, ULONG* field);
    PVOID State;
};
// Checks the size only: 31 operations and State make 32 pointers. Two swapped entries would still
// pass, so the order must be kept by hand.
static_assert(sizeof(VideoDecoderOps) == 32 * sizeof(PVOID), "VideoDecoderOps has 32 entries");

// Same convention as the video table, but the slots differ after slot 4, so a pointer to one must
// not be cast to the other.
struct AudioDecoderOps {
    RESULT (*Destroy)(AudioDecoderOps* t);
    RESULT (*Open)(AudioDecoderOps* t, DecoderOpenParams* params);
    RESULT (*Close)(AudioDecoderOps* t);
    RESULT (*GetPowerState)(AudioDecoderOps* t, ULONG* state);
    RESULT (*SetPowerState)(AudioDecoderOps* t, ULONG state, ULONG requester);
    RESULT (*SetStandardMask)(AudioDecoderOps* t, ULONG mask, ULONG argument);
    RESULT (*GetStandard)(AudioDecoderOps* t, ULONG* standard);
    RESULT (*SetStandard)(AudioDecoderOps* t, ULONG standard);
    // The channel mask is passed by value before the result pointer, and SetVolume takes it in the
    // same place.
    RESULT (*GetVolume)(AudioDecoderOps* t, ULONG channelMask, ULONG* value);
    RESULT (*SetVolume)(AudioDecoderOps* t, ULONG channelMask, ULONG value);
    RESULT (*GetMute)(AudioDecoderOps* t, ULONG* on);
    RESULT (*SetMute)(AudioDecoderOps* t, ULONG on, ULONG requester);
    // Bass and treble are signed, unlike volume, so a negative setting is representable and must
    // not pass through an unsigned comparison.
    RESULT (*GetBass)(AudioDecoderOps* t, LONG* value);
    RESULT (*SetBass)(AudioDecoderOps* t, LONG value);
    RESULT (*GetTreble)(AudioDecoderOps* t, LONG* value);
    RESULT (*SetTreble)(AudioDecoderOps* t, LONG value);
    RESULT (*GetTvAudioMode)(AudioDecoderOps* t, ULONG* mode);
    RESULT (*SetAudioMode)(AudioDecoderOps* t, ULONG mode);
    RESULT (*GetRouteMode)(AudioDecoderOps* t, ULONG* mode, ULONG* subMode);
    RESULT (*SetRouteMode)(AudioDecoderOps* t, ULONG mode, ULONG subMode);
    RESULT (*GetLevelIndex)(AudioDecoderOps* t, ULONG* value);
    RESULT (*SetLevelIndex)(AudioDecoderOps* t, ULONG value);
    RESULT (*GetControlRange)(AudioDecoderOps* t, ULONG selector, ControlRange* range);
    RESULT (*GetInput)(AudioDecoderOps* t, ULONG* input);
    RESULT (*SetInput)(AudioDecoderOps* t, ULONG input);
    RESULT (*EnableEvents)(AudioDecoderOps* t, ULONG kind, ULONG on);
    RESULT (*GetStatus)(AudioDecoderOps* t, ULONG selector, ULONG* value);
    RESULT (*SetOutputClock)(AudioDecoderOps* t, ULONG choice);
    RESULT (*SetDelay)(AudioDecoderOps* t, ULONG value);
    RESULT (*SetDelayMode)(AudioDecoderOps* t, ULONG mode);
    RESULT (*Restart)(AudioDecoderOps* t);
    // Returns two values through separate pointers, as GetRouteMode does.
    RESULT (*GetOutputInfo)(AudioDecoderOps* t, ULONG* first, ULONG* second);
    PVOID State;
};
// 32 operations plus State. Like the video check, it catches an added or lost entry but not a
// reordered one.
static_assert(sizeof(AudioDecoderOps) == 33 * sizeof(PVOID), "AudioDecoderOps has 33 entries");
