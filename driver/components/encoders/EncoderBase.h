// The base class of the MPEG encoder components.
//
// Holds what the frame and the filters call so far: the path manager's power
// changes, the property description the filter factories read to learn which
// streams the encoder offers, and the tuning standard the analog tuner
// reports; the encoder components complete it.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

// Kinds of EncoderPropertyInfo.
enum : ULONG {
    ENCODER_PROPERTY_RANGE = 1,
    ENCODER_PROPERTY_LIST = 2,
    ENCODER_PROPERTY_MASK = 4,
};

// Property 1: the stream kinds, a mask of these bits.
enum : ULONG {
    ENCODER_PROPERTY_STREAM_KIND = 1,
    ENCODER_STREAM_PS = 0x1,
    ENCODER_STREAM_TS = 0x2,
    ENCODER_STREAM_AES = 0x4,
    ENCODER_STREAM_VES = 0x8,
};

// The 32-byte description of one encoder property.
struct EncoderPropertyInfo {
    ULONG Kind;          // ENCODER_PROPERTY_RANGE, _LIST or _MASK
    ULONG Unused1;
    ULONG Minimum;       // the minimum, the mask, or (with the next word) the list pointer
    ULONG Maximum;
    ULONG Step;          // the step, or the list count
    ULONG Current;
    ULONG Default;
    ULONG Unused2;
};

constexpr ULONG ENCODER_PROPERTY_INFO_SIZE = 32;
static_assert(sizeof(EncoderPropertyInfo) == ENCODER_PROPERTY_INFO_SIZE);

class CEncoderBase : public CPoolObject {
public:
    ~CEncoderBase() override = default;
    // 0 working, 1 to 3 low power.
    virtual RESULT SetPowerState(ULONG state) = 0;
    // Fills the record of a property when size is 32 (reserved is passed as
    // 0 and ignored): 9 for an id the encoder does not have or another size,
    // 40 for a null record, 17 when not initialised.
    virtual RESULT GetPropertyInfo(ULONG reserved, ULONG propertyId, ULONG size,
                                   EncoderPropertyInfo* info) = 0;
    // The tuning standard of the source once a retune has settled (16 radio,
    // 32 analog TV); always 0.
    virtual RESULT SetStreamState(ULONG value) = 0;
};
