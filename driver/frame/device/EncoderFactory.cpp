/*
 * Creates the encoder that matches a card's subtype.
 */
#include "driver/components/encoders/EncoderVariants.h"
#include "driver/frame/device/DeviceObject.h"

CEncoderBase* CEncoderFactory::CreateEncoder(const EncoderCreateParams& params, CSerialBus* bus,
                                             CGpio* gpio, PVOID reserved,
                                             COsServicesBase* services) {
    // Finds the variant by params.SubType and forwards all arguments to its creator; null means an
    // unknown subtype or a variant that has no creator.
    const EncoderVariant* variant = EncoderVariant_Find(params.SubType);
    if (!variant || !variant->Create) return nullptr;
    return variant->Create(params, bus, gpio, reserved, services);
}
