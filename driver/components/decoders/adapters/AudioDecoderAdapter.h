// The audio decoder table as the streaming side and the front ends see it:
// translates between their numbering and that of the decoder operations.
// The table is not owned. Every operation first answers the status when it
// is not 0, and RES_NULL_ARG for a null output pointer.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/components/decoders/adapters/DecoderAdapterRange.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderConstants.h"

// Selectors of GetValue / SetValue.
enum : ULONG {
    AUDIO_VALUE_VOLUME = 0,
    AUDIO_VALUE_MUTE = 1,
    AUDIO_VALUE_BASS = 2,
    AUDIO_VALUE_TREBLE = 3,
    AUDIO_VALUE_AUDIO_MODE = 5,
    AUDIO_VALUE_DELAY_MODE = 6,
    AUDIO_VALUE_DELAY = 7,
    AUDIO_VALUE_OUTPUT_CLOCK = 8,
};

// The adapter's "no standard" value (decoder codes it does not know).
constexpr ULONG AUDIO_ADAPTER_STANDARD_NONE = 16;

class CAudioDecoderAdapter : public CPoolObject {
public:
    // Status 0 with a table, RES_NOT_INITIALIZED without.
    explicit CAudioDecoderAdapter(AudioDecoderOps* table);
    // Status 17; the table is not destroyed.
    ~CAudioDecoderAdapter() override;

    // Lets the decoder detect among the sound-system groups of the mask
    // (bits 1 B/G, 2 D/K, 4 L, 8 I, 16 M/N; higher bits are dropped). The
    // country is the caller's telephone country code, passed on unchanged:
    // a decoder that tells the M/N sound systems apart by country uses it.
    virtual RESULT SetStandardMask(ULONG mask, ULONG country);
    virtual RESULT GetStandard(ULONG* standard);
    virtual RESULT SetStandard(ULONG standard);
    virtual RESULT Restart();
    virtual RESULT GetOutputInfo(ULONG* first, ULONG* second);
    virtual RESULT EnableEvents(ULONG kind, ULONG on);
    virtual RESULT GetInput(ULONG* input);
    virtual RESULT SetInput(ULONG input);
    // Mutes (1) or releases (0) the path's sound for a requester
    // (DECODER_REQUESTER_STREAMING or _TUNING; RES_NOT_SUPPORTED for any other).
    virtual RESULT SetMute(ULONG on, ULONG requester);
    virtual RESULT GetControlRange(ULONG selector, ULONG notUsed, AdapterControlRange* range);
    virtual RESULT GetValue(ULONG selector, ULONG argument, ULONG* value);
    virtual RESULT SetValue(ULONG selector, ULONG a, ULONG b);
    virtual RESULT GetStatus(ULONG selector, ULONG* value);

    RESULT Status() const { return m_status; }
    AudioDecoderOps* Table() const { return m_table; }

private:
    RESULT m_status = RES_NOT_INITIALIZED;
    AudioDecoderOps* m_table = nullptr;
};
