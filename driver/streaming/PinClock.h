// The pin's reference clock, read by the port stream in the ISR to stamp
// completed frames.
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CPinClock : public CPoolObject {
public:
    // Status RES_INVALID_ARG for a null pin, RES_NO_MEMORY when the framework offers no reference
    // clock interface, else 0.
    explicit CPinClock(PKSPIN pin);
    // Releases the interface; status 17.
    ~CPinClock() override;

    // The clock's time in 100 ns units (0 without an interface); RES_NOT_INITIALIZED when not
    // ready, RES_INVALID_ARG for a null output.
    virtual RESULT GetTime(LONGLONG* time);

    ULONG Status() const { return m_status; }

private:
    ULONG m_status = RES_NOT_INITIALIZED;
    PIKSREFERENCECLOCK m_clock = nullptr;
};
