// The variant-2 video decoder's thirteen inputs: the fixed rows of the input
// table, the settings block with its defaults, and what the settings tell
// the routes at creation (which routes the board provides, the input and
// audio route to start with).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct VideoDecoder2Context;

// Input ids; 9 and 10 are spare.
enum : ULONG {
    VIDEO2_INPUT_TUNER = 0,
    VIDEO2_INPUT_CVBS_1 = 1,
    VIDEO2_INPUT_CVBS_2 = 2,
    VIDEO2_INPUT_SVIDEO_1 = 3,
    VIDEO2_INPUT_SVIDEO_2 = 4,
    VIDEO2_INPUT_YPBPR_1 = 5,
    VIDEO2_INPUT_YPBPR_2 = 6,
    VIDEO2_INPUT_RGB_1 = 7,
    VIDEO2_INPUT_RGB_2 = 8,
    VIDEO2_INPUT_CVBS_3 = 11,
    VIDEO2_INPUT_CVBS_4 = 12,
};

// One row of the input table; its connection lives in the context.
struct Video2InputRow {
    ULONG Id;
    ULONG SettingsWord;  // the settings word holding its connection
    UCHAR YC;            // core 0x2260 bit 7
    UCHAR Rgb;
    UCHAR Composite;
    ULONG OutputSelect;  // core 0x2410 bits 0..2
};

// The rows in table order (CVBS_1, CVBS_2, CVBS_3, CVBS_4, SVideo_1,
// SVideo_2, YPBPR_1, YPBPR_2, RGB_1, RGB_2, Tuner, then two rows with id 0
// that a look-up never reaches).
const Video2InputRow* VideoInputs2_Rows();

// Copies the settings block over the defaults (a block shorter than 72 bytes
// keeps the defaults of the words it lacks; none keeps them all), takes
// auto-scan only from a full block, fills the input table's connections and
// records the present routes, the first input and the first audio route
// (13 and 11, none, when the settings offer none).
void VideoInputs2_Configure(VideoDecoder2Context* context, const ULONG* block, ULONG length);

// The first row with that input id; null for none.
const Video2InputRow* VideoInputs2_RowOf(ULONG id);
// The connection of an input id; RES_INVALID_ARG when no row has it.
RESULT VideoInputs2_ConnectionOf(const VideoDecoder2Context* context, ULONG id, ULONG* connection);
// The first row whose connection equals it; null for none.
const Video2InputRow* VideoInputs2_RowOfConnection(const VideoDecoder2Context* context, ULONG connection);
