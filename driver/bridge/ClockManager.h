// The bridge's clock tree as the layers above it use it (interface id 3):
// a clock consumer, named by (kind, index), is acquired, released, asked
// for a source selection or configured. The 5631 bridge implements it
// (5631/ClockManager5631.h); a bridge without a clock tree hands out none.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CInterface3Adapter;

class CClockManager : public CPoolObject {
public:
    ~CClockManager() override = default;

    // The video decoder chip's part in the clock decisions (or null).
    virtual RESULT SetCallback(CInterface3Adapter* callback) = 0;
    virtual RESULT AcquireClock(ULONG kind, ULONG index) = 0;
    virtual RESULT ReleaseClock(ULONG kind, ULONG index) = 0;
    virtual RESULT RequestClock(ULONG kind, ULONG index, ULONG selection) = 0;
    virtual RESULT ConfigureClock(ULONG kind, ULONG index, ULONG selection, UCHAR flag) = 0;
    virtual RESULT GetClockInfo(ULONG kind, ULONG index, ULONG* selection, UCHAR* active, ULONG* sourceMask) = 0;
};
