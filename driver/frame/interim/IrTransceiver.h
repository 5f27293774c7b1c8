// The infrared transceiver as the path manager uses it: whether it runs, and
// its polling restarted after a power-up.
//
// Stand-in until the infrared transceiver's own header lands: this header is
// then reduced to an include of that one (the frame includes only this file).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"

class CIrTransceiver : public CPoolObject {
public:
    ~CIrTransceiver() override = default;
    virtual UCHAR IsStarted() = 0;
    virtual RESULT StartPolling() = 0;
};
