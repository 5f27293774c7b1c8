// The output window and scaler of a video decoder output port, as
// SetOutputFormat (video slot 24) receives it. The streaming side fills it;
// CVideoDecoderAdapter hands the decoder a copy.
#pragma once

#include "platform/nt.h"

struct VideoOutputFormat {
    ULONG x0, y0, x1, y1;
    USHORT outputHeight;
    USHORT outputWidth;
    ULONG panOn;
    ULONG vbiOn;
    ULONG enable;
    ULONG vbiX0, vbiY0, vbiX1, vbiY1;
    USHORT vbiWidth;
};
