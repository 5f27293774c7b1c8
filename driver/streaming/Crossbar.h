// The crossbar of a capture path: which input pin feeds each output pin, and
// what each pin is.
//
// Holds only what the frame calls so far (the path manager asks whether the
// video output is routed from the tuner); the crossbar filter completes it.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

// Physical connection type of a crossbar input that is the tuner.
constexpr ULONG CROSSBAR_CONNECTOR_TUNER = 1;
// GetRoute's answer for an output with no input routed to it.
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
