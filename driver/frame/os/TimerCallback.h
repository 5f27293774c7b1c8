// What a user of COsTimer implements: OnTimer runs at DISPATCH_LEVEL in the
// timer's DPC.
#pragma once

#include "platform/nt.h"

class CTimerCallback {
public:
    virtual void OnTimer() = 0;

protected:
    ~CTimerCallback() = default;
};
