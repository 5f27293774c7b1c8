// The classes of a capture path that the path manager powers and asks:
// front end, encoder, infrared class port and transceiver, crossbar.
// Interim: each is replaced by its component's header once it lands (see
// README.md); only the operations the frame calls are declared, in their
// published slot order where one is fixed.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/PoolObject.h"

enum : ULONG {
    FE_PART_ANALOG = 1,
    FE_PART_DIGITAL = 2,
    FE_PART_ALL = 0xFFFFFFFF,
};

class CFrontEnd : public CPoolObject {
public:
    ~CFrontEnd() override = default;
    virtual ULONG GetSupportedStandards() = 0;
    virtual RESULT GetCurrentStandard(ULONG* out) = 0;
    virtual RESULT Initialize() = 0;
    virtual RESULT SetPowerState(ULONG state, ULONG partMask) = 0;
};

class CEncoderBase : public CPoolObject {
public:
    ~CEncoderBase() override = default;
    virtual RESULT SetPowerState(ULONG state) = 0;
};

class CIrTransceiver : public CPoolObject {
public:
    ~CIrTransceiver() override = default;
    virtual UCHAR IsStarted() = 0;
    virtual RESULT StartPolling() = 0;
};

// What the path manager does with the infrared class port: power, and its
// receive worker stopped around low-power states (a stopped worker is joined
// by the port before it is started again).
class CIrClassPort : public CPoolObject {
public:
    ~CIrClassPort() override = default;
    virtual RESULT SetPowerState(ULONG state, ULONG argument) = 0;
    virtual ULONG GetStatus() = 0;
    virtual UCHAR IsWorkerRunning() = 0;
    virtual void StopWorker() = 0;
    virtual RESULT StartWorker() = 0;
    virtual CIrTransceiver* GetTransceiver() = 0;
};

// Physical connection type of a crossbar input that is the tuner.
constexpr ULONG CROSSBAR_CONNECTOR_TUNER = 1;
constexpr ULONG CROSSBAR_NO_ROUTE = 0xFFFFFFFF;

struct CrossbarPinInfo {
    ULONG pinType;
    ULONG mux;
    ULONG relatedPin;
    ULONG outputPin;
};

class CCrossbar : public CPoolObject {
public:
    ~CCrossbar() override = default;
    // The input pin routed to the output, CROSSBAR_NO_ROUTE when none.
    virtual ULONG GetRoute(ULONG outputPin) = 0;
    virtual RESULT GetPinInfo(ULONG pin, CrossbarPinInfo* info, ULONG* connectorType) = 0;
};
