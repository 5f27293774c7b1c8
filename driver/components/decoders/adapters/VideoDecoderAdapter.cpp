/*
 * Forwards video requests to a table of decoder operations, passing the table itself as the first
 * argument of each call. An operation checks the status first, then whatever arguments it
 * restricts, and only then calls the decoder. Standards, inputs and lock states read back are
 * renumbered or range-checked before the caller sees them. The blank state is the one value kept
 * here: SetBlank stores it and GetValue returns it without a decoder call.
 */
#include "driver/components/decoders/adapters/VideoDecoderAdapter.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"

// The table is set only here, so status 0 implies a non-null table. The operations rely on that
// and do not test the pointer again.
CVideoDecoderAdapter::CVideoDecoderAdapter(VideoDecoderOps* table) : m_table(table) {
    m_status = table ? RES_OK : RES_NOT_INITIALIZED;
}

CVideoDecoderAdapter::~CVideoDecoderAdapter() { m_status = RES_NOT_INITIALIZED; }

RESULT CVideoDecoderAdapter::SetMode(ULONG mode) {
    if (m_status) return m_status;
    if (mode > 3) return RES_INVALID_ARG;
    return m_table->SetMode(m_table, mode);
}

// Decoder index 10 is reported as 11, 11 as 10, 9 as 9 and 12 as 0. If the decoder fails, the
// caller's word stays untouched.
RESULT CVideoDecoderAdapter::GetVideoStandard(ULONG* standard) {
    if (m_status) return m_status;
    if (!standard) return RES_NULL_ARG;
    ULONG index = 0;
    RESULT result = m_table->GetVideoStandard(m_table, &index);
    if (result) return result;
    // The adapter's numbering swaps 10 and 11; unknown indexes read as none.
    if (index == 10) index = 11;
    else if (index == 11) index = 10;
    else if (index > 9) index = 0;
    *standard = index;
    return RES_OK;
}

// Accepts 0 to 6, 8 and 9. The numbers 10 and 11 can be read but not set, so no swap is needed
// here.
RESULT CVideoDecoderAdapter::SetVideoStandard(ULONG standard) {
    if (m_status) return m_status;
    if (standard == 7 || standard > 9) return RES_INVALID_ARG;
    return m_table->SetVideoStandard(m_table, standard);
}

RESULT CVideoDecoderAdapter::GetVcrTiming(UCHAR* vcr) {
    if (m_status) return m_status;
    if (!vcr) return RES_NULL_ARG;
    // Some variants write only the low byte of the word.
    ULONG value = 0;
    // The output is written even when the decoder fails, unlike in GetInput, so callers must look
    // at the result before using it.
    RESULT result = m_table->GetFieldRate(m_table, &value);
    *vcr = (UCHAR)value;
    return result;
}

RESULT CVideoDecoderAdapter::GetInput(ULONG* input) {
    if (m_status) return m_status;
    if (!input) return RES_NULL_ARG;
    // Read into a local first, so neither a failed call nor a value above 12 changes the caller's
    // word.
    ULONG value = 0;
    RESULT result = m_table->GetInput(m_table, &value);
    if (result) return result;
    if (value > 12) return RES_INVALID_ARG;
    *input = value;
    return RES_OK;
}

RESULT CVideoDecoderAdapter::SetInput(ULONG input) {
    if (m_status) return m_status;
    if (input > 12) return RES_INVALID_ARG;
    return m_table->SetInput(m_table, input);
}

RESULT CVideoDecoderAdapter::GetLockStatus(ULONG* status) {
    if (m_status) return m_status;
    if (!status) return RES_NULL_ARG;
    ULONG value = 0;
    RESULT result = m_table->GetLockStatus(m_table, &value);
    if (result) return result;
    // States 0 to 5 pass. A higher one is RES_NOT_SUPPORTED, where GetInput answers
    // RES_INVALID_ARG.
    if (value > 5) return RES_NOT_SUPPORTED;
    *status = value;
    return RES_OK;
}

// Takes a value from 0 to 5 and no requester, unlike SetMute of the audio adapter.
RESULT CVideoDecoderAdapter::SetMute(ULONG value) {
    if (m_status) return m_status;
    if (value > 5) return RES_NOT_SUPPORTED;
    return m_table->SetMute(m_table, value);
}

RESULT CVideoDecoderAdapter::SetAuxControl(ULONG value) {
    if (m_status) return m_status;
    return m_table->SetAuxControl(m_table, value);
}

// Neither the port nor the flag is checked here; both reach the decoder as given.
RESULT CVideoDecoderAdapter::EnableOutput(UCHAR port, ULONG on) {
    if (m_status) return m_status;
    return m_table->EnableOutput(m_table, port, on);
}

RESULT CVideoDecoderAdapter::SetOutputFormat(UCHAR port, ULONG vbiFlag,
                                             const VideoOutputFormat* format) {
    if (m_status) return m_status;
    // Checked before the null test, so a bad flag is refused even without a format.
    if (vbiFlag > 1) return RES_NOT_SUPPORTED;
    if (!format) return m_table->SetOutputFormat(m_table, port, vbiFlag, nullptr);
    // The copy lives on the stack until this call returns, so a decoder operation must not keep
    // the pointer.
    VideoOutputFormat copy = *format;
    return m_table->SetOutputFormat(m_table, port, vbiFlag, &copy);
}

RESULT CVideoDecoderAdapter::SetBlank(ULONG on, ULONG requester) {
    if (m_status) return m_status;
    if (requester != DECODER_REQUESTER_STREAMING && requester != DECODER_REQUESTER_TUNING)
        return RES_NOT_SUPPORTED;
    RESULT result = m_table->SetBlank(m_table, on, requester);
    if (result == RES_OK) {
        // The decoder gets the caller's value as it is, but the cache holds only 0 or 1: a request
        // of 5 passes on 5 and stores 1. Any result other than RES_OK leaves the cache as it was.
        m_blank = on ? 1 : 0;
        return RES_OK;
    }
    // The decoder answers 15 when the request changes nothing.
    return result == RES_NOT_OPEN ? RES_OK : result;
}

// Selectors 0 to 6 go to the decoder unchanged. The caller's record is written only once the
// decoder has succeeded and the kind is accepted.
RESULT CVideoDecoderAdapter::GetControlRange(ULONG selector, AdapterControlRange* range) {
    if (m_status) return m_status;
    if (!range) return RES_NULL_ARG;
    if (selector > 6) return RES_NOT_SUPPORTED;
    ControlRange decoderRange = {};
    RESULT result = m_table->GetControlRange(m_table, selector, &decoderRange);
    if (result) return result;
    return CopyDecoderRange(decoderRange, range);
}

// Apart from blank, the caller's pointer goes straight to the decoder operation, with no local
// copy and no range check on the answer.
RESULT CVideoDecoderAdapter::GetValue(ULONG selector, ULONG* value) {
    if (m_status) return m_status;
    if (!value) return RES_NULL_ARG;
    switch (selector) {
    case VIDEO_VALUE_BRIGHTNESS: return m_table->GetBrightness(m_table, value);
    case VIDEO_VALUE_SATURATION: return m_table->GetSaturation(m_table, value);
    case VIDEO_VALUE_CONTRAST: return m_table->GetContrast(m_table, value);
    case VIDEO_VALUE_HUE: return m_table->GetHue(m_table, value);
    case VIDEO_VALUE_SHARPNESS: return m_table->GetSharpness(m_table, value);
    case VIDEO_VALUE_NOISE_LEVEL: return m_table->GetNoiseLevel(m_table, value);
    // Reads 0 until a SetBlank has succeeded, whatever the decoder's own state is.
    case VIDEO_VALUE_BLANK: *value = m_blank; return RES_OK;
    case VIDEO_VALUE_STATUS_FIELD: return m_table->GetStatusField(m_table, value);
    default: return RES_NOT_SUPPORTED;
    }
}

// Blank and the status field have no case here and end in RES_NOT_SUPPORTED. Values are not
// range-checked; GetControlRange is where a caller learns the limits.
RESULT CVideoDecoderAdapter::SetValue(ULONG selector, ULONG value) {
    if (m_status) return m_status;
    switch (selector) {
    case VIDEO_VALUE_BRIGHTNESS: return m_table->SetBrightness(m_table, value);
    case VIDEO_VALUE_SATURATION: return m_table->SetSaturation(m_table, value);
    case VIDEO_VALUE_CONTRAST: return m_table->SetContrast(m_table, value);
    case VIDEO_VALUE_HUE: return m_table->SetHue(m_table, value);
    case VIDEO_VALUE_SHARPNESS: return m_table->SetSharpness(m_table, value);
    case VIDEO_VALUE_NOISE_LEVEL: return m_table->SetNoiseLevel(m_table, value);
    default: return RES_NOT_SUPPORTED;
    }
}
