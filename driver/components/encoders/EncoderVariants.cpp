/*
 * Maps a board sub-type to a creator function by a linear search of a constant table and calls
 * that creator. A new model needs only its own row, as the lookup and the creation both go through
 * the table.
 */
#include "driver/components/encoders/EncoderVariants.h"

#include "driver/components/encoders/DualEncoder.h"
#include "driver/components/encoders/GpioEncoder.h"
#include "driver/components/encoders/I2cEncoder.h"

namespace {

const EncoderVariant kEncoders[] = {
    {0, I2cEncoder_Create},
    {5, DualEncoder_Create},
    {128, GpioEncoder_Create},
};

} // namespace

const EncoderVariant* EncoderVariant_Find(ULONG subType) {
    for (const EncoderVariant& entry : kEncoders)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}

CEncoderBase* CreateEncoder(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                            PVOID reserved, COsServicesBase* services) {
    UNREFERENCED_PARAMETER(reserved);
    const EncoderVariant* variant = EncoderVariant_Find(config.SubType);
    // An unknown sub-type ends here, before any encoder is allocated.
    if (!variant || !variant->Create) return nullptr;
    return variant->Create(config, bus, gpio, services);
}
