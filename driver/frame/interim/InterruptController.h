// The bridge's interrupt controller as the interrupt event dispatcher uses
// it. Interim: replaced by the bridge layer's header once it lands (see
// README.md).
//
// CInterruptHandler: Service runs at the device's interrupt level, Deferred
// at DISPATCH_LEVEL in the device's DPC; the controller calls a registered
// handler with a pointer to a ULONG holding the vector and size 4.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"

class CInterruptHandler : public CPoolObject {
public:
    ~CInterruptHandler() override = default;
    virtual RESULT Service(PVOID data, ULONG size) = 0;
    virtual RESULT Deferred(PVOID data, ULONG size) = 0;
};

class CInterruptController : public CInterruptHandler {
public:
    ~CInterruptController() override = default;
    virtual RESULT RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler* handler) = 0;
    virtual void UnregisterHandler(ULONG vector, CInterruptHandler* handler) = 0;
    virtual RESULT SetPowerState(ULONG state) = 0;
};
