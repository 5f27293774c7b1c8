// What the path's decoder reported when a pin last ran: its standard index,
// VCR bit, input, lock state and field rate.
//
// The pin scheduler asks every running pin on each decoder event whether it
// must be paused and run again. The decoder of some variants raises that
// event with every field; a pin restarted on each one loses its frames. A
// pin whose format does not follow the decoder (audio, MPEG, custom stream,
// transport stream) restarts only when one of these readings changed since
// its last Run, that is when its input really changed.
#pragma once

#include "platform/nt.h"

struct PathRecord;

struct DecoderInputReading {
    ULONG readable;  // 1 when the path has a video decoder that answered
    ULONG index;     // standard index
    ULONG input;     // current input
    ULONG lock;      // lock state
    ULONG fieldRate; // 1 for 60 fields, 0 for 50 (0 when not reported)
    UCHAR vcr;       // VCR timing bit
};

class CDecoderInputWatch {
public:
    // Reads the path's decoder; a path without one, or a decoder that does
    // not answer, reads as not readable (a steady reading: no restart).
    static void Read(PathRecord* path, DecoderInputReading* reading);
    // Keeps the reading of a pin that has just run.
    void Remember(PathRecord* path);
    // True when nothing was kept yet or the decoder now reads differently.
    bool Changed(PathRecord* path) const;

private:
    DecoderInputReading m_reading = {};
    UCHAR m_known = 0;
};
