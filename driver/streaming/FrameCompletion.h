// How a port stream reports finished frames to its pin: the pin's second
// interface, called from the DPC (dispatch level) once per event the
// interrupt controller counted for the stream.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CFrameCompletion {
public:
    virtual ~CFrameCompletion() = default;
    // Completes at most one retired frame towards the framework.
    virtual RESULT OnFramesCompleted() = 0;
};
