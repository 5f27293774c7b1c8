// The infrared class port: the device-control interface of the infrared
// class codes, with its receive worker.
//
// Holds only what the frame calls so far: the path manager powers the port
// and stops its receive worker around low-power states (a stopped worker is
// joined by the port before it is started again).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"

class CIrTransceiver;

class CIrClassPort : public CPoolObject {
public:
    ~CIrClassPort() override = default;
    virtual RESULT SetPowerState(ULONG state, ULONG argument) = 0;
    virtual ULONG GetStatus() = 0;
    virtual UCHAR IsWorkerRunning() = 0;
    virtual void StopWorker() = 0;
    virtual RESULT StartWorker() = 0;
    // The transceiver the port receives through (may be null).
    virtual CIrTransceiver* GetTransceiver() = 0;
};
