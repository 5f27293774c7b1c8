// The tuner configuration of one capture path, built from the board
// configuration's settings records of the path.
#pragma once

#include "platform/nt.h"

struct FrontEndConfig {
    ULONG FrontEndType;
    UCHAR TunerAddress;         // 8-bit I2C address
    UCHAR AnalogDemodAddress;   // 0 when the path has none
    UCHAR DigitalDemodAddress;  // 0 when the path has none
    UCHAR OptionCount;          // 0 and 255 both mean no options
    const UCHAR* Options;       // owned by the board configuration
};

static_assert(sizeof(FrontEndConfig) == 16, "FrontEndConfig is 16 bytes");
