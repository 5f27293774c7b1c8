/*
 * Puts a checked, class-based front on the audio decoder's operation table. The constructor
 * records in m_status whether there is a table, and every operation returns that status first, so
 * the table pointer is not used when it is null. After that an operation checks its arguments,
 * translates selectors or standard codes where the two numberings differ, and calls the matching
 * slot, whose result goes back to the caller. No decoder state is cached here.
 */
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"

namespace {

// Decoder standard code to the adapter's numbering; 16 for unknown codes.
ULONG AdapterStandardOf(ULONG decoderStandard) {
    // Indexed by decoder code: 4 becomes 0 and 16 becomes 12. Codes 7 and 8 both become 3, so the
    // mapping cannot be reversed, and no code yields 5.
    static const UCHAR kMap[17] = {16, 13, 14, 15, 0, 1, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12};
    return decoderStandard < 17 ? kMap[decoderStandard] : AUDIO_ADAPTER_STANDARD_NONE;
}

// Adapter range selector to the decoder's; false for selectors it has none for.
bool DecoderRangeSelectorOf(ULONG selector, ULONG* decoderSelector) {
    // Selectors 0 to 4 mean the same on both sides; of the rest only 5, 6 and 8 have a
    // counterpart.
    if (selector <= 4) {
        *decoderSelector = selector;
        return true;
    }
    switch (selector) {
    case 5: *decoderSelector = 10; return true;
    case 6: *decoderSelector = 5; return true;
    case 8: *decoderSelector = 9; return true;
    // The output is left untouched here, so the caller must look at the result before using it.
    default: return false;
    }
}

} // namespace

CAudioDecoderAdapter::CAudioDecoderAdapter(AudioDecoderOps* table) : m_table(table) {
    m_status = table ? RES_OK : RES_NOT_INITIALIZED;
}

// Neither closes nor destroys the table; its lifetime is managed elsewhere.
CAudioDecoderAdapter::~CAudioDecoderAdapter() { m_status = RES_NOT_INITIALIZED; }

RESULT CAudioDecoderAdapter::SetStandardMask(ULONG mask, ULONG country) {
    if (m_status) return m_status;
    // Bits above the low five are dropped, not refused: 0xFF reaches the decoder as 0x1F.
    return m_table->SetStandardMask(m_table, mask & 0x1F, country);
}

RESULT CAudioDecoderAdapter::GetStandard(ULONG* standard) {
    if (m_status) return m_status;
    if (!standard) return RES_NULL_ARG;
    ULONG code = 0;
    RESULT result = m_table->GetStandard(m_table, &code);
    // The caller's variable is written only after the decoder has answered successfully.
    if (result) return result;
    *standard = AdapterStandardOf(code);
    return RES_OK;
}

RESULT CAudioDecoderAdapter::SetStandard(ULONG standard) {
    if (m_status) return m_status;
    // The replacement comes before the range check, so 16 goes on as 13 while a caller's own 13,
    // 14 or 15 is refused. 0 to 12 pass unchanged.
    if (standard == 16) standard = 13;
    else if (standard > 12) return RES_INVALID_ARG;
    return m_table->SetStandard(m_table, standard);
}

RESULT CAudioDecoderAdapter::Restart() {
    if (m_status) return m_status;
    return m_table->Restart(m_table);
}

RESULT CAudioDecoderAdapter::GetOutputInfo(ULONG* first, ULONG* second) {
    if (m_status) return m_status;
    // The information comes from the decoder's event slot; both pointers are passed on as given.
    return m_table->ReadEvent(m_table, first, second);
}

RESULT CAudioDecoderAdapter::EnableEvents(ULONG kind, ULONG on) {
    if (m_status) return m_status;
    if (kind > 7) return RES_INVALID_ARG;
    return m_table->EnableEvents(m_table, kind, on);
}

RESULT CAudioDecoderAdapter::GetInput(ULONG* input) {
    if (m_status) return m_status;
    if (!input) return RES_NULL_ARG;
    ULONG value = 0;
    RESULT result = m_table->GetInput(m_table, &value);
    if (result) return result;
    // A decoder input beyond the adapter's 0 to 10 is reported as not supported and the output
    // stays unchanged; SetInput applies the same limit.
    if (value > 10) return RES_NOT_SUPPORTED;
    *input = value;
    return RES_OK;
}

RESULT CAudioDecoderAdapter::SetInput(ULONG input) {
    if (m_status) return m_status;
    if (input > 10) return RES_NOT_SUPPORTED;
    return m_table->SetInput(m_table, input);
}

RESULT CAudioDecoderAdapter::SetMute(ULONG on, ULONG requester) {
    if (m_status) return m_status;
    if (requester != DECODER_REQUESTER_STREAMING && requester != DECODER_REQUESTER_TUNING)
        return RES_NOT_SUPPORTED;
    return m_table->SetMute(m_table, on, requester);
}

RESULT CAudioDecoderAdapter::GetControlRange(ULONG selector, ULONG notUsed,
                                             AdapterControlRange* range) {
    UNREFERENCED_PARAMETER(notUsed);
    if (m_status) return m_status;
    if (!range) return RES_NULL_ARG;
    ULONG decoderSelector = 0;
    // Selector 7, for instance, ends here before the decoder is asked.
    if (!DecoderRangeSelectorOf(selector, &decoderSelector)) return RES_NOT_SUPPORTED;
    ControlRange decoderRange = {};
    RESULT result = m_table->GetControlRange(m_table, decoderSelector, &decoderRange);
    if (result) return result;
    return CopyDecoderRange(decoderRange, range);
}

RESULT CAudioDecoderAdapter::GetValue(ULONG selector, ULONG argument, ULONG* value) {
    if (m_status) return m_status;
    if (!value) return RES_NULL_ARG;
    switch (selector) {
    // The decoder stores a signed value through the unsigned pointer, so -1 reads as 0xFFFFFFFF
    // until the caller casts it back. The argument matters for the volume only.
    case AUDIO_VALUE_VOLUME: return m_table->GetVolume(m_table, argument, (LONG*)value);
    case AUDIO_VALUE_MUTE: {
        // Unlike GetStandard, this stores a value even when the call fails: 0 unless the decoder
        // has set the local.
        ULONG mute = 0;
        RESULT result = m_table->GetMute(m_table, &mute);
        *value = mute;
        return result;
    }
    case AUDIO_VALUE_BASS: return m_table->GetBass(m_table, (LONG*)value);
    case AUDIO_VALUE_TREBLE: return m_table->GetTreble(m_table, (LONG*)value);
    default: return RES_NOT_SUPPORTED;
    }
}

// Only the volume uses both numbers; the other selectors take b and ignore a. Mute has no case
// because it needs a requester and goes through SetMute.
RESULT CAudioDecoderAdapter::SetValue(ULONG selector, ULONG a, ULONG b) {
    if (m_status) return m_status;
    switch (selector) {
    case AUDIO_VALUE_VOLUME: return m_table->SetVolume(m_table, a, (LONG)b);
    case AUDIO_VALUE_BASS: return m_table->SetBass(m_table, (LONG)b);
    case AUDIO_VALUE_TREBLE: return m_table->SetTreble(m_table, (LONG)b);
    case AUDIO_VALUE_AUDIO_MODE: return m_table->SetTvAudioMode(m_table, b);
    case AUDIO_VALUE_DELAY_MODE: return m_table->SetDelayMode(m_table, b);
    case AUDIO_VALUE_DELAY: return m_table->SetDelay(m_table, b);
    case AUDIO_VALUE_OUTPUT_CLOCK: return m_table->SetOutputClock(m_table, b);
    default: return RES_NOT_SUPPORTED;
    }
}

RESULT CAudioDecoderAdapter::GetStatus(ULONG selector, ULONG* value) {
    if (m_status) return m_status;
    if (!value) return RES_NULL_ARG;
    if (selector > 4) return RES_NOT_SUPPORTED;
    return m_table->GetStatus(m_table, selector, value);
}
