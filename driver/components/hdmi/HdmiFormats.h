// What an HDMI receiver reports of its input, in the numbering every receiver
// model and the HD capture filter share: the detected video format, the audio
// sample rate code, and the range of a picture control.
#pragma once

#include "platform/nt.h"

// The detected input format (receiver slot 6). The picture sizes, scans and
// rates are those of the receiver family's format list; the models that
// measure their input reproduce them. 4 and 10 are never produced.
enum HdmiVideoFormat : ULONG {
    HDMI_FORMAT_480P60 = 0,   // 720 x 480 progressive, 60 Hz
    HDMI_FORMAT_720P60 = 1,   // 1280 x 720 progressive, 60 Hz
    HDMI_FORMAT_1080I60 = 2,  // 1920 x 1080 interlaced, 60 fields
    HDMI_FORMAT_480I60 = 3,   // 720 x 480 interlaced, 60 fields
    HDMI_FORMAT_1080P30 = 5,  // 1920 x 1080 progressive, 30 Hz
    HDMI_FORMAT_576P50 = 6,   // 720 x 576 progressive, 50 Hz
    HDMI_FORMAT_720P50 = 7,   // 1280 x 720 progressive, 50 Hz
    HDMI_FORMAT_1080I50 = 8,  // 1920 x 1080 interlaced, 50 fields
    HDMI_FORMAT_576I50 = 9,   // 720 x 576 interlaced, 50 fields
    HDMI_FORMAT_1080P25 = 11, // 1920 x 1080 progressive, 25 Hz
    HDMI_FORMAT_1080P24 = 12, // 1920 x 1080 progressive, 24 Hz
    HDMI_FORMAT_640P60 = 13,  // 640 x 480 progressive, 60 Hz
    // Field and line period of a 480-line progressive 60 Hz source whose sync
    // width fits neither 640 x 480 nor 720 x 480.
    HDMI_FORMAT_SYNC_MISMATCH = 14,
    HDMI_FORMAT_NONE = 47,    // nothing detected, or the receiver is not started
};

// The audio sample rate code (receiver slot 7): the numbering of the
// receiver family's rate code. The HD audio pin takes 32000 Hz for 1, 44100
// Hz for 2 and 48000 Hz for anything else, an untouched 0 included.
enum HdmiAudioRate : ULONG {
    HDMI_AUDIO_RATE_32000 = 1,
    HDMI_AUDIO_RATE_44100 = 2,
    HDMI_AUDIO_RATE_48000 = 3,
    HDMI_AUDIO_RATE_88200 = 4,
    HDMI_AUDIO_RATE_96000 = 5,
    HDMI_AUDIO_RATE_176400 = 6,
    HDMI_AUDIO_RATE_192000 = 7,
};

// Picture controls (slots 12 to 14): the kernel-streaming video-processing
// amplifier properties of the same numbers.
enum : UCHAR {
    HDMI_PICTURE_BRIGHTNESS = 0,
    HDMI_PICTURE_CONTRAST = 1,
};

// Output states of slot 4: the HD video pin switches the receiver's picture
// output on when it starts running and off when it stops.
enum : ULONG {
    HDMI_OUTPUT_ON = 0,
    HDMI_OUTPUT_OFF = 3,
};

// The range of one picture control (slot 14 output). A consumer refuses any
// valid flag other than HDMI_RANGE_VALID.
struct HdmiPictureControlRange {
    ULONG Valid;
    ULONG Unused; // never written
    ULONG Minimum;
    ULONG Maximum;
    ULONG Step;
    ULONG Default;
};

constexpr ULONG HDMI_RANGE_VALID = 1;

static_assert(sizeof(HdmiPictureControlRange) == 24, "six 32-bit words");
