// The side interface of the 5631 transport-stream port 12 that the CAM filter
// and the CI component use (handed out as INTERFACE_ID_PORT_CONTROL): the
// port's capability word and its interface mode, which the port programs at
// its next configuration. Deleting it deletes the whole port.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CPortControl {
public:
    virtual ~CPortControl() = default;
    // RES_INVALID_ARG for a null output.
    virtual RESULT GetCapability(ULONG* capability) = 0;
    virtual RESULT GetMode(ULONG* mode) = 0;
    // 102 while the port runs, RES_NOT_SUPPORTED for a mode above 7.
    virtual RESULT SetMode(ULONG mode) = 0;
};
