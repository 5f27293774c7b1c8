// A bridge's switch of input channels (interface id 0x20000) as the front
// ends use it: each channel (analog input, transport-stream input,
// satellite stream) takes one source selection; 0 switches it off. The 5631
// bridge implements it (5631/BridgeInputRouter.h).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CInputRouter : public CPoolObject {
public:
    ~CInputRouter() override = default;

    virtual RESULT GetChannelCount(ULONG* count) = 0;
    // The sources a channel takes, as a mask.
    virtual RESULT GetChannelCaps(ULONG channel, ULONG* caps) = 0;
    virtual RESULT GetChannelSource(ULONG channel, ULONG* source) = 0;
    virtual RESULT SelectSource(ULONG channel, ULONG selection) = 0;
};
