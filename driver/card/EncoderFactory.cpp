/*
 * Passes its arguments unchanged to the global CreateEncoder; without the leading :: the call
 * would find this member and recurse.
 */
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/card/DeviceObject.h"

CEncoderBase* CEncoderFactory::CreateEncoder(const EncoderConfig& config, CSerialBus* bus,
                                             CGpio* gpio, PVOID reserved,
                                             COsServicesBase* services) {
    return ::CreateEncoder(config, bus, gpio, reserved, services);
}
