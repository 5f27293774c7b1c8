#include "driver/components/encoders/EncoderVariants.h"

namespace {

// The creators are filled in as the encoder models' code arrives.
const EncoderVariant kEncoders[] = {
    {0, nullptr},
    {5, nullptr},
    {128, nullptr},
};

} // namespace

const EncoderVariant* EncoderVariant_Find(ULONG subType) {
    for (const EncoderVariant& entry : kEncoders)
        if (entry.SubType == subType) return &entry;
    return nullptr;
}
