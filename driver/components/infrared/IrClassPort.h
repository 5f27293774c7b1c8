// The infrared class port: the device-control interface of the infrared
// class codes, with its receive worker (CTransceiverIrClassPort implements
// it over the bridge's infrared transceiver).
//
// What the frame calls: the path manager powers the port
// and stops its receive worker around low-power states (a stopped worker is
// joined by the port before it is started again); the device object routes
// the infrared class codes to it, closes it ahead of a removal (and opens it
// again when the removal is cancelled) and shuts it down at release.
#pragma once

#include "platform/ks.h"
#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CIrTransceiver;
class COsDelay;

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

    // Serves a Windows infrared class code (device type 0x0F60): stores the
    // status in the IRP and leaves completion to the caller unless it
    // returns STATUS_PENDING (the IRP then stays with the port).
    virtual NTSTATUS DeviceControl(PIRP irp, PKSDEVICE device, ULONG deviceType) = 0;
    // Ahead of a removal: sets the closing flag and state 3, so that new
    // requests are refused.
    virtual void BeginClose() = 0;
    // A cancelled removal: clears the closing flag and makes the port ready
    // again.
    virtual void CancelClose() = 0;
    // The port's own delay object (may be null).
    virtual COsDelay* GetDelay() = 0;
    // Completes every pending receive request.
    virtual void CancelAllReceives() = 0;
    // Stops the port (its worker joined); the caller then deletes it.
    virtual void Shutdown() = 0;
};
