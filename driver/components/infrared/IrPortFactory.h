// Creation of the card's infrared class port over the bridge's infrared
// transceiver. The port's code is not here yet: IrClassPort_Create gives null
// until its creator is listed in IrDecoderFactory.cpp, and the card then has
// no infrared port.
#pragma once

#include "platform/nt.h"

class CIrClassPort;
class CIrTransceiver;
class COsServicesBase;

typedef CIrClassPort* (*IrClassPortCreate)(COsServicesBase* services, CIrTransceiver* transceiver);
extern const IrClassPortCreate IR_CLASS_PORT_CREATOR;

// A new port (its status says whether it is ready), or null.
CIrClassPort* IrClassPort_Create(COsServicesBase* services, CIrTransceiver* transceiver);
