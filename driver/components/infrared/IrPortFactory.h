// Creation of the card's infrared class port over the bridge's infrared
// transceiver (the creator is listed in IrFactories.cpp).
#pragma once

#include "platform/nt.h"

class CIrClassPort;
class CIrTransceiver;
class COsServicesBase;

typedef CIrClassPort* (*IrClassPortCreate)(COsServicesBase* services, CIrTransceiver* transceiver);
extern const IrClassPortCreate IR_CLASS_PORT_CREATOR;

// A new port (its status says whether it is ready), or null.
CIrClassPort* IrClassPort_Create(COsServicesBase* services, CIrTransceiver* transceiver);
