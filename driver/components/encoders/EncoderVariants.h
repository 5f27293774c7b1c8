// The MPEG encoder models the board set-up can build, looked up by the board
// sub-type of the encoder's settings (0, 5 or 128), and CreateEncoder, which
// builds the one a configuration names.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/encoders/EncoderBase.h"

class CSerialBus;
class CGpio;
class COsServicesBase;

// A new encoder of the model, or null when memory ran out or the encoder did
// not come up (a chip that does not answer, no free pair record).
typedef CEncoderBase* (*EncoderCreate)(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                                       COsServicesBase* services);

struct EncoderVariant {
    ULONG SubType;
    EncoderCreate Create;
};

// The model of a sub-type, null for a sub-type the card family has no encoder for.
const EncoderVariant* EncoderVariant_Find(ULONG subType);

// The encoder of the configuration's sub-type over the path's I2C router and
// GPIO: null for another sub-type, or when the model's creator gives none.
// The reserved pointer is passed as null and ignored.
CEncoderBase* CreateEncoder(const EncoderConfig& config, CSerialBus* bus, CGpio* gpio,
                            PVOID reserved, COsServicesBase* services);
