// The RQH7790 device library's tables: the format list, the detection
// timings, the output timings, the colour matrices and the configuration
// template that Start copies into the instance.
#include "driver/components/hdmi/Rqh7790Lib.h"

#include "driver/components/hdmi/HdmiFormats.h"
#include "driver/components/hdmi/Rqh7790Registers.h"

const Rqh7790FormatRow RQH7790_FORMAT_LIST[RQH7790_FORMAT_ROWS] = {
    {HDMI_FORMAT_480P60, 720, 480, 0, 60},    {HDMI_FORMAT_720P60, 1280, 720, 0, 60},
    {HDMI_FORMAT_1080I60, 1920, 1080, 1, 60}, {HDMI_FORMAT_480I60, 720, 480, 1, 60},
    {HDMI_FORMAT_1080P30, 1920, 1080, 0, 30}, {HDMI_FORMAT_576P50, 720, 576, 0, 50},
    {HDMI_FORMAT_720P50, 1280, 720, 0, 50},   {HDMI_FORMAT_1080I50, 1920, 1080, 1, 50},
    {HDMI_FORMAT_576I50, 720, 576, 1, 50},    {HDMI_FORMAT_1080P25, 1920, 1080, 0, 25},
    {HDMI_FORMAT_1080P24, 1920, 1080, 0, 24}, {HDMI_FORMAT_640P60, 640, 480, 0, 60},
};

// Rows 0 and 1 also need the sync width (Rqh7790Lib_DetectFormat).
const Rqh7790TimingRow RQH7790_TIMING_TABLE[RQH7790_TIMING_ROWS] = {
    {HDMI_FORMAT_480P60, 446872, 453626, 851, 864, 60, 64},
    {HDMI_FORMAT_720P60, 446872, 453626, 596, 605, 13, 17},
    {HDMI_FORMAT_1080I60, 446872, 453626, 794, 806, 14, 18},
    {HDMI_FORMAT_480I60, 446872, 453626, 1702, 1728, 122, 126},
    {HDMI_FORMAT_1080P30, 893745, 907251, 794, 806, 14, 18},
    {HDMI_FORMAT_576P50, 536246, 543807, 858, 870, 62, 66},
    {HDMI_FORMAT_720P50, 536246, 543807, 715, 725, 13, 17},
    {HDMI_FORMAT_1080I50, 536246, 543807, 953, 967, 14, 18},
    {HDMI_FORMAT_576I50, 536246, 543807, 1716, 1740, 124, 128},
    {HDMI_FORMAT_1080P25, 1072493, 1087613, 953, 967, 14, 18},
    {HDMI_FORMAT_1080P24, 1117180, 1134065, 993, 1008, 14, 18},
    {HDMI_FORMAT_640P60, 446872, 453629, 851, 864, 101, 105},
};

const Rqh7790OutputTiming RQH7790_OUTPUT_TIMINGS[RQH7790_FORMAT_ROWS] = {
    {HDMI_FORMAT_480P60, {1, 858, 1, 525, 125, 845, 516, 45, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_720P60, {1, 1650, 1, 750, 263, 1543, 745, 30, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_1080I60, {1, 2200, 1, 1125, 195, 2115, 1123, 22, 560, 23, 1, 0, 0, 0, 563, 0}},
    {HDMI_FORMAT_480I60, {1, 858, 1, 525, 122, 842, 521, 22, 258, 23, 1, 0, 0, 0, 263, 0}},
    {HDMI_FORMAT_1080P30, {1, 2200, 1, 1125, 195, 2115, 1121, 45, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_576P50, {1, 864, 1, 625, 135, 855, 620, 49, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_720P50, {1, 1980, 1, 750, 263, 1543, 745, 30, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_1080I50, {1, 2640, 1, 1125, 195, 2115, 1123, 22, 560, 23, 1, 0, 0, 0, 563, 0}},
    {HDMI_FORMAT_576I50, {1, 864, 1, 625, 135, 855, 623, 24, 310, 25, 625, 0, 0, 0, 313, 0}},
    {HDMI_FORMAT_1080P25, {1, 2640, 1, 1125, 195, 2115, 1121, 45, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_1080P24, {1, 2750, 1, 1125, 195, 2115, 1121, 45, 0, 0, 1, 0, 0, 0, 0, 0}},
    {HDMI_FORMAT_640P60, {1, 800, 1, 525, 147, 787, 515, 45, 0, 0, 1, 0, 0, 0, 0, 0}},
};

// Three input offsets, nine coefficients in units of 1/4096, three output
// offsets: RGB to YCbCr (BT.601, limited range), and back.
const SHORT RQH7790_COLOUR_MATRICES[RQH7790_COLOUR_MATRIX_ROWS][RQH7790_COLOUR_MATRIX_VALUES] = {
    {-256, -256, -256, 2404, 1225, 467, -1754, 2095, -341, -1388, -707, 2095, 256, 2048, 2048},
    {-256, -2048, -2048, 4096, -2860, -1378, 4096, 5615, 0, 4096, 0, 7097, 256, 256, 256},
};

namespace {
// The capability words the template points to; word 0 gets the chip's
// version at Open.
ULONG g_capabilities[RQH7790_CAPABILITY_WORDS] = {0, 1, 0, 6, 0, 0, 0, 1, 0, 0, 1};
} // namespace

const Rqh7790Config RQH7790_CONFIG = {
    0x0A, 0x80, 0x80, RQH7790_I2C_ADDRESS,
    nullptr, nullptr, // I2C callbacks, set by Start
    RQH7790_FORMAT_ROWS, RQH7790_FORMAT_LIST,
    RQH7790_TIMING_ROWS, RQH7790_TIMING_TABLE,
    RQH7790_COLOUR_MATRICES, RQH7790_COLOUR_MATRIX_ROWS,
    &RQH7790_REGISTER_OPS,
    RQH7790_OUTPUT_TIMINGS,
    g_capabilities,
    0, 8, 8, 0, 4,
};
