// A kernel notification event, not signalled when built.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class COsEvent : public CPoolObject {
public:
    COsEvent();
    ~COsEvent() override;

    // Signals the event (priority increment 0, the flag as KeSetEvent's Wait); 0.
    virtual RESULT Set(BOOLEAN wait);
    // Resets the event; 0.
    virtual RESULT Clear();
    // RES_INVALID_ARG for null; stores 1 when signalled, else 0; 0.
    virtual RESULT ReadState(ULONG* out);
    // Alertable kernel-mode wait; 0 ms waits without time-out. 0 when
    // signalled, 31 on time-out or an alerted wait, RES_INVALID_ARG for any other outcome.
    virtual RESULT Wait(ULONG ms);

private:
    KEVENT m_event;
};
