// The output formatter of the variant-1 output unit: its reset and its
// programming for a format slot. Used by the unit only; write errors are
// ignored, as the unit ignores them.
#pragma once

#include "platform/nt.h"

struct VideoOutput1Unit;

// The formatter's reset values, then the format code of slot 1.
void VideoOutputFormatter1_Reset(VideoOutput1Unit* unit);
// Programs the formatter's sizes and channels for the slot: from the slot's
// format code when codes apply, from the neutral values otherwise.
void VideoOutputFormatter1_Program(VideoOutput1Unit* unit, ULONG slot, bool applyCode);
