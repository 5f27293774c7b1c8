// The HDMI receiver's output switch, shared by the HD capture filter's two
// pins. Some receivers put out their sound only while the output is on (the
// RQH7611's output control also tri-states the audio lines; model 2's output
// word switches picture and sound together), so the audio pin holds the
// output on as the video pin does: the receiver is switched on when the
// first pin takes the output and off when the last one lets it go. Receivers
// that ignore the switch (models 1 and 4) are not affected.
#pragma once

#include "platform/nt.h"

struct PathRecord;

enum : LONG {
    HDMI_OUTPUT_HOLDER_VIDEO = 1,
    HDMI_OUTPUT_HOLDER_AUDIO = 2,
};

// Marks the holder; the first holder switches the receiver on
// (SetOutputState HDMI_OUTPUT_ON). A holder that holds already changes
// nothing. The receiver's answer changes nothing for the pins.
void HdmiOutputHold(PathRecord* path, LONG holder);
// Clears the holder; the last holder switches the receiver off.
void HdmiOutputRelease(PathRecord* path, LONG holder);
