// The source-mode component of a path: a chip on its own bus that switches
// the path's video source, attached to the path's decoder components at
// Start and detached at tear-down.
//
// The component's code is not here yet: SourceMode_Create gives null until
// its creator is listed in SourceModeComponent.cpp, and the board set-up then
// refuses the record (12).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CBusInterface;
class CGpio;
class COsServicesBase;
struct DecoderOpenParams;

class CSourceModeComponent : public CPoolObject {
public:
    ~CSourceModeComponent() override = default;
    // 0 when usable.
    virtual RESULT Initialize() = 0;
    virtual RESULT Attach(DecoderOpenParams* params) = 0;
    virtual RESULT Detach() = 0;
};

// (OS services, the bus opened for it, the path GPIO, the settings payload
// and its length) -> a new component, or null.
typedef CSourceModeComponent* (*SourceModeCreate)(COsServicesBase* services, CBusInterface* bus,
                                                  CGpio* gpio, const UCHAR* payload,
                                                  ULONG payloadLength);
extern const SourceModeCreate SOURCE_MODE_CREATOR;

CSourceModeComponent* SourceMode_Create(COsServicesBase* services, CBusInterface* bus,
                                        CGpio* gpio, const UCHAR* payload, ULONG payloadLength);
