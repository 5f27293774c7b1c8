/*
 * Forwards the driver-wide reset to the class port's version-2 capabilities record.
 */
#include "driver/components/infrared/IrGlobals.h"

#include "driver/components/infrared/TransceiverIrClassPort.h"

void InfraredComponents_ResetGlobals() {
    CTransceiverIrClassPort::ResetVersionTwoCapabilities();
}
