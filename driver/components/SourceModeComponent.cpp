#include "driver/components/SourceModeComponent.h"

// Filled in when the source-mode component's code arrives.
const SourceModeCreate SOURCE_MODE_CREATOR = nullptr;

CSourceModeComponent* SourceMode_Create(COsServicesBase* services, CBusInterface* bus,
                                        CGpio* gpio, const UCHAR* payload, ULONG payloadLength) {
    if (!SOURCE_MODE_CREATOR) return nullptr;
    return SOURCE_MODE_CREATOR(services, bus, gpio, payload, payloadLength);
}
