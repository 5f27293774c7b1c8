// The settings of the single-channel I2C encoder: what the streaming side
// asks for (properties) and what the encoder derives from it for the chip
// (rates, picture structure, picture size, filter level), recomputed after
// every property change.
#pragma once

#include "platform/nt.h"

// Automatic choices of the requests.
constexpr ULONG I2C_ENCODER_SIZE_AUTO = 16;
constexpr ULONG I2C_ENCODER_FILTER_AUTO = 3;
constexpr ULONG I2C_ENCODER_STRUCTURE_AUTO = 0;
// The last chip version whose transport streams need constant rate.
constexpr ULONG I2C_ENCODER_LAST_CONSTANT_TS_VERSION = 0x38;

struct I2cEncoderRequest {
    ULONG RateMode;       // 1 constant, 2 and 4 variable
    ULONG BitRate;        // bit/s
    ULONG PeakBitRate;    // bit/s (stored only)
    ULONG PictureSize;    // 1, 2, 4, 8 or automatic
    ULONG Filter;         // 0 to 2 or automatic
    ULONG AudioBitRate;   // bit/s
    ULONG StructureN;     // 0 automatic
    ULONG StructureFlag;  // property 151
    ULONG StructureM;     // 0 automatic
};

struct I2cEncoderDerived {
    ULONG RateMode;       // the mode the chip runs in (1 when forced)
    ULONG TotalKbps;
    ULONG VideoKbps;
    ULONG AverageKbps;
    ULONG StructureN;
    ULONG StructureM;
    ULONG Value77;        // first byte of register 0x77
    ULONG Value82;
    ULONG Value83;
    ULONG StandardClass;  // 0 the 525-line family, 1 the others
    ULONG PictureSize;    // 1, 2, 4 or 8
    ULONG FilterLevel;    // 0 to 2
};

// The requests as a reset leaves them.
void I2cEncoder_DefaultRequest(I2cEncoderRequest* request);

// Derives the chip settings for a stream format (1, 2, 4 or 8), a chip
// version (0 while unknown) and an analog video standard bit.
void I2cEncoder_Derive(const I2cEncoderRequest& request, ULONG format, ULONG version,
                       ULONG standard, I2cEncoderDerived* derived);

// Whether the chip runs a rate mode of constant rate for this request.
inline bool I2cEncoder_IsConstant(ULONG rateMode) { return rateMode == 1; }
