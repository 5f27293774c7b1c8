// The base class of the MPEG encoder components.
//
// Holds only what the frame calls so far (the path manager's power changes);
// the encoder components complete it.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CEncoderBase : public CPoolObject {
public:
    ~CEncoderBase() override = default;
    // 0 working, 1 to 3 low power.
    virtual RESULT SetPowerState(ULONG state) = 0;
};
