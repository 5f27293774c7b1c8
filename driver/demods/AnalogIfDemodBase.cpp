/*
 * Holds the state and the simple operations common to the analog IF demodulators. The getters hand
 * out stored members without touching hardware or asking for readiness, so before set-up they give
 * zeros. Forwarding a mute is the exception: it needs both a ready status and an audio adapter.
 */
#include "driver/demods/AnalogIfDemodBase.h"

#include "driver/components/decoders/DecoderConstants.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/components/decoders/adapters/AudioDecoderAdapter.h"

// Starts not ready and without a delay object; a derived class has to supply both before
// ForwardControl and Sleep take effect.
CAnalogIfDemodBase::CAnalogIfDemodBase(CAudioDecoderAdapter* audio)
    : m_audio(audio), m_standard(0), m_modeByte(0), m_ifCenter(0), m_fmIf(0),
      m_status(RES_NOT_INITIALIZED), m_delay(nullptr), m_boardVariant(0) {}

RESULT CAnalogIfDemodBase::SelectPath(ULONG) { return RES_OK; }
RESULT CAnalogIfDemodBase::CompleteTune() { return RES_OK; }
RESULT CAnalogIfDemodBase::SetI2cGate(bool) { return RES_OK; }
RESULT CAnalogIfDemodBase::SetLnaSwitch(bool) { return RES_OK; }
RESULT CAnalogIfDemodBase::SetGainOffset(LONG) { return RES_NOT_SUPPORTED; }

RESULT CAnalogIfDemodBase::GetVideoStandard(ULONG* standard) {
    if (!standard) return RES_NULL_ARG;
    *standard = m_standard;
    return RES_OK;
}

RESULT CAnalogIfDemodBase::GetModeByte(UCHAR* mode) {
    if (!mode) return RES_NULL_ARG;
    *mode = m_modeByte;
    return RES_OK;
}

RESULT CAnalogIfDemodBase::GetIfCenterFrequency(ULONG* frequencyHz) {
    if (!frequencyHz) return RES_NULL_ARG;
    *frequencyHz = m_ifCenter;
    return RES_OK;
}

RESULT CAnalogIfDemodBase::GetIfOffset(ULONG* frequencyHz) {
    if (!frequencyHz) return RES_NULL_ARG;
    *frequencyHz = m_fmIf;
    return RES_OK;
}

RESULT CAnalogIfDemodBase::ForwardControl(bool on) {
    // Readiness is tested before the adapter, so an object lacking both reports its status.
    if (m_status != RES_OK) return m_status;
    if (!m_audio) return RES_NULL_ARG;
    m_audio->SetMute(on ? 1 : 0, DECODER_REQUESTER_TUNING);
    return RES_OK;
}

RESULT CAnalogIfDemodBase::SetBoardVariant(UCHAR variant) {
    m_boardVariant = variant;
    return RES_OK;
}

void CAnalogIfDemodBase::Sleep(LONG ms) {
    // Without a delay object this returns at once, so the wait is skipped, not replaced.
    if (m_delay) m_delay->SleepMs(ms);
}
