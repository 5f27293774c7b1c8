// The MPEG encoder models the board set-up can build, looked up by the board
// sub-type of the encoder's settings (0, 5 or 128). A model's creator is listed
// in EncoderVariants.cpp as its code is added; until then its sub-type gives
// no encoder, as an unknown one does.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CEncoderBase;
class CSerialBus;
class CGpio;
class COsServicesBase;

// What the board set-up hands an encoder model.
struct EncoderCreateParams {
    ULONG SubType;          // the board sub-type of the settings record
    UCHAR DeviceAddress;    // 8-bit I2C address of the chip
    UCHAR PayloadLength;
    const UCHAR* Payload;   // the settings block's payload (owned by the board configuration)
};

// A new encoder, or null when memory ran out or the chip reports itself absent.
typedef CEncoderBase* (*EncoderCreate)(const EncoderCreateParams& params, CSerialBus* bus,
                                       CGpio* gpio, PVOID reserved, COsServicesBase* services);

struct EncoderVariant {
    ULONG SubType;
    EncoderCreate Create;
};

// The model of a sub-type, null for a sub-type the card family has no encoder for.
const EncoderVariant* EncoderVariant_Find(ULONG subType);
