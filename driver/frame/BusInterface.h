// A register bus as one chip sees it: write or read a run of bytes at a
// sub-address of up to four bytes (held in memory least significant byte
// first; each implementation decides how it goes out), plus the power-event
// and bus-lock operations every bus handle has.
#pragma once

#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"
#include "platform/nt.h"

class CBusGate;

class CBusInterface : public CPoolObject {
public:
    ~CBusInterface() override = default;
    virtual RESULT Write(const void* subAddress, ULONG subAddressLength, void* data, ULONG dataLength,
                         ULONG flags = 0) = 0;
    virtual RESULT Read(const void* subAddress, ULONG subAddressLength, void* data, ULONG dataLength,
                        ULONG flags = 0) = 0;
    virtual RESULT SetPowerState(ULONG event) = 0;
    virtual RESULT SetBusLock(CBusGate* gate) = 0;
    virtual RESULT ReleaseBusLock() = 0;
};

// Power events handed to SetPowerState.
enum : ULONG {
    BUS_POWER_DOWN = 0,        // 0 and 2 power the bus down
    BUS_POWER_UP = 1,          // 1 and 3 bring it back
    BUS_POWER_DOWN_2 = 2,
    BUS_POWER_UP_2 = 3,
    BUS_POWER_SURPRISE_REMOVED = 4,
};

// The power-event rule of bus handles, applied to an object's status word:
// events 0 and 2 power down (18) unless removed (11) or not set up (17);
// 1 and 3 bring a powered-down bus back (0); 4 marks it removed (11); other
// events change nothing. The result is always 0.
inline RESULT BusApplyPowerEvent(ULONG* status, ULONG event) {
    switch (event) {
    case BUS_POWER_DOWN:
    case BUS_POWER_DOWN_2:
        if (*status != RES_DEVICE_REMOVED && *status != RES_NOT_INITIALIZED) *status = RES_POWERED_DOWN;
        break;
    case BUS_POWER_UP:
    case BUS_POWER_UP_2:
        if (*status == RES_POWERED_DOWN) *status = RES_OK;
        break;
    case BUS_POWER_SURPRISE_REMOVED:
        *status = RES_DEVICE_REMOVED;
        break;
    default:
        break;
    }
    return RES_OK;
}
