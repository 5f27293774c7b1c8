// The EDID that receiver models 1 and 3 present to the source: an E-EDID 1.3
// base block and one CEA-861 extension, 128 bytes each, each summing to 0
// modulo 256. Its preferred timing is 1280 x 720 progressive at 60 Hz.
#pragma once

#include "platform/nt.h"

constexpr ULONG HDMI_EDID_BLOCK_SIZE = 128;
constexpr ULONG HDMI_EDID_SIZE = 2 * HDMI_EDID_BLOCK_SIZE;

extern const UCHAR HDMI_EDID_IMAGE[HDMI_EDID_SIZE];
