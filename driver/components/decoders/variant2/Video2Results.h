// The result codes of the variant-2 video side's own layer (video decoder,
// its core and its analog front end); callers pass them on and test only for
// zero.
#pragma once

#include "driver/common/ResultCodes.h"

enum : ULONG {
    VIDEO2_NO_CORE = 0x88156006,      // the core object is missing
    VIDEO2_BAD_VALUE = 0x88156009,    // a value outside its table (sharpness, colour code, revision)
    VIDEO2_WRITE_FAILED = 0x88156018, // a write of a standard selection failed
    VIDEO2_NO_FRONT_END = 0x88156028, // the front end is missing
};
