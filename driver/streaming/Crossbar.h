// The crossbar of a capture path: which input pin feeds each output pin, and
// what each pin is.
//
// Holds only what the frame calls so far (the path manager asks whether the
// video output is routed from the tuner; Start applies the board's initial
// connector and makes the crossbar filter's factory from the descriptor the
// crossbar built); the crossbar filter completes it. The operations Start
// calls answer "not built" until then.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

struct _KSFILTER_DESCRIPTOR;

// Physical connection type of a crossbar input that is the tuner.
constexpr ULONG CROSSBAR_CONNECTOR_TUNER = 1;
// GetRoute's answer for an output with no input routed to it.
constexpr ULONG CROSSBAR_NO_ROUTE = 0xFFFFFFFF;

// The pins and decoder inputs of the current connector; CROSSBAR_NO_ROUTE in
// the pin and mux of a pin the connector does not have.
struct CrossbarRoute {
    ULONG videoPin;
    ULONG videoMux;
    ULONG audioPin;
    ULONG audioMux;
};

// Output pins of the crossbar.
enum : ULONG { CROSSBAR_OUTPUT_VIDEO = 0, CROSSBAR_OUTPUT_AUDIO = 1 };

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
    // 0 once the crossbar is built.
    virtual RESULT GetStatus() { return RES_NOT_INITIALIZED; }
    // The route of the current connector.
    virtual RESULT GetConnectorRoute(CrossbarRoute* route) {
        UNREFERENCED_PARAMETER(route);
        return RES_NOT_INITIALIZED;
    }
    // Records the input routed to an output.
    virtual RESULT SetRoute(ULONG outputPin, ULONG inputPin) {
        UNREFERENCED_PARAMETER(outputPin);
        UNREFERENCED_PARAMETER(inputPin);
        return RES_NOT_INITIALIZED;
    }
    // The crossbar filter's descriptor, pointing at the crossbar's pins and
    // connections; null while not built.
    virtual const _KSFILTER_DESCRIPTOR* GetFilterDescriptor() { return nullptr; }
};
