/*
 * Holds one pin's reference clock interface from construction to destruction and passes its time
 * on only while the constructor's status is RES_OK.
 */
#include "driver/streaming/PinClock.h"

CPinClock::CPinClock(PKSPIN pin) {
    if (!pin) {
        m_status = RES_INVALID_ARG;
        return;
    }
    PIKSREFERENCECLOCK clock = nullptr;
    // A success status with a null interface counts as failure too.
    if (!NT_SUCCESS(KsPinGetReferenceClockInterface(pin, &clock)) || !clock) {
        m_status = RES_NO_MEMORY;
        return;
    }
    m_clock = clock;
    m_status = RES_OK;
}

CPinClock::~CPinClock() {
    if (m_clock) m_clock->Release();
    m_clock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CPinClock::GetTime(LONGLONG* time) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!time) return RES_INVALID_ARG;
    *time = m_clock ? m_clock->GetTime() : 0;
    return RES_OK;
}
