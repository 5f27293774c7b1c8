// A capture path's crossbar as the path manager, the card and the crossbar
// filter see it: the input connectors turned into pins, and the input routed
// to each of the two outputs (to the video decoder, then to the audio
// decoder). The streaming layer's CCrossbar (streaming/Crossbar.h) is the
// one implementation; it also lays out the crossbar filter's descriptor.
#pragma once

#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "platform/ks.h"
#include "platform/nt.h"


// PinType of a crossbar input that is the tuner's video.
constexpr ULONG CROSSBAR_CONNECTOR_TUNER = KS_PhysConn_Video_Tuner;
// The route of an output with no input, and the pin or mux a connector lacks.
constexpr ULONG CROSSBAR_NO_ROUTE = 0xFFFFFFFF;
constexpr ULONG CROSSBAR_NO_PIN = 0xFFFFFFFF;

constexpr ULONG CROSSBAR_OUTPUTS = 2;
constexpr ULONG CROSSBAR_SHARED_AUDIO_SLOTS = 10;
constexpr ULONG CROSSBAR_ENTRY_BYTES = 3;
// Connector types 0..17 have pins; higher ones are skipped everywhere.
constexpr ULONG CROSSBAR_LAST_CONNECTOR_TYPE = 17;

// Connector types the shared-audio pairs use.
enum : ULONG {
    CROSSBAR_TYPE_COMPOSITE = 4,       // composite video with line audio
    CROSSBAR_TYPE_COMPOSITE_ALONE = 6, // composite video without audio
    CROSSBAR_TYPE_SVIDEO = 7,          // S-Video with line audio
    CROSSBAR_TYPE_SVIDEO_ALONE = 9,    // S-Video without audio
};

// The pins and decoder inputs of the current connector; CROSSBAR_NO_PIN in
// the pin and mux of a pin the connector does not have.
struct CrossbarRoute {
    ULONG videoPin;
    ULONG videoMux;
    ULONG audioPin;
    ULONG audioMux;
};

// Output pins of the crossbar (relative to the outputs).
enum : ULONG { CROSSBAR_OUTPUT_VIDEO = 0, CROSSBAR_OUTPUT_AUDIO = 1 };

// What GetPinInfo tells of a pin: its physical connection type, its decoder
// input (video mux of a video pin, audio mux of an audio pin), the other pin
// of its connector and the output it can go to (absolute pin indexes;
// CROSSBAR_NO_PIN when there is none).
struct CrossbarPinInfo {
    ULONG pinType;
    ULONG mux;
    ULONG relatedPin;
    ULONG outputPin;
};

class CPathCrossbar : public CPoolObject {
public:
    ~CPathCrossbar() override = default;

    // 0 once built, else RES_NOT_INITIALIZED.
    virtual RESULT GetStatus() = 0;
    // The input pin routed to the output, CROSSBAR_NO_ROUTE when none.
    virtual ULONG GetRoute(ULONG outputPin) = 0;
    // The route of the current connector: 17 not built, 8 for a connector
    // type above 17.
    virtual RESULT GetConnectorRoute(CrossbarRoute* route) = 0;
    // 17 not built, null output or a pin beyond the outputs; 8 when no
    // connector has the pin. The connector's type goes to connectorType
    // (CROSSBAR_NO_PIN for the outputs).
    virtual RESULT GetPinInfo(ULONG pin, CrossbarPinInfo* info, ULONG* connectorType) = 0;
    // Records the input routed to an output: 17 not built, 8 for an output
    // or input beyond the pins.
    virtual RESULT SetRoute(ULONG outputPin, ULONG inputPin) = 0;
    // The shared-audio pair whose second connector has this video pin: 17
    // for a null output, 8 when there is none.
    virtual RESULT GetSharedAudio(ULONG videoPin, ULONG* audioMux, ULONG* audioPin) = 0;
    // The crossbar filter's descriptor, pointing at the pins and
    // connections; null while not built.
    virtual const KSFILTER_DESCRIPTOR* GetFilterDescriptor() = 0;
    virtual ULONG InputCount() const = 0;
    virtual ULONG OutputCount() const = 0;
};
