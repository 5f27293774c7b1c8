/*
 * Creates the infrared decoder and the infrared class port through replaceable creator constants,
 * refusing null arguments before a creator is called.
 */
#include "driver/components/infrared/IrDecoderOps.h"
#include "driver/components/infrared/IrPortFactory.h"
#include "driver/components/infrared/TransceiverIrClassPort.h"

namespace {

CIrClassPort* CreateTransceiverIrClassPort(COsServicesBase* services, CIrTransceiver* transceiver) {
    return new CTransceiverIrClassPort(services, transceiver);
}

} // namespace

// The class port over the bridge's infrared transceiver.
const IrClassPortCreate IR_CLASS_PORT_CREATOR = CreateTransceiverIrClassPort;

RESULT IrDecoder_Create(IrDecoderOps* table, const IrDecoderParams* params) {
    if (!table || !params) return RES_NULL_ARG;
    return IR_DECODER_CREATOR(table, params);
}

CIrClassPort* IrClassPort_Create(COsServicesBase* services, CIrTransceiver* transceiver) {
    // A null result therefore covers a missing argument as well as a creator that returned
    // nothing.
    if (!services || !transceiver) return nullptr;
    return IR_CLASS_PORT_CREATOR(services, transceiver);
}
