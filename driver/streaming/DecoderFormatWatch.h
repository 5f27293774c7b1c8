// What an analog capture pin's running port format was computed from: the
// path decoder's standard index and VCR bit, the filter's current standard
// mask and, for a pin whose format also follows it, the decoder's input.
//
// The filter's pin scheduler asks a running pin on every decoder event
// whether it must be restarted. The decoder of some variants raises that
// event with every field, and a pin restarted each time loses its frames, so
// the pins whose format follows the decoder restart only when a new reading
// differs from the one their format was computed for.
#pragma once

#include "platform/nt.h"

struct PathRecord;
class CAnalogDecoderState;

struct DecoderReading {
    ULONG mask;  // the current standard mask
    ULONG index; // the decoder's standard index
    ULONG input; // the decoder's input (0 unless the watch follows it)
    UCHAR vcr;   // the decoder's VCR bit
};

class CDecoderFormatWatch {
public:
    explicit CDecoderFormatWatch(bool followsInput) : m_followsInput(followsInput) {}

    // Reads the path's decoder and the filter's standard mask; any failure
    // or a missing adapter or state: STATUS_UNSUCCESSFUL.
    NTSTATUS Read(PathRecord* path, CAnalogDecoderState* state, DecoderReading* reading) const;
    // Keeps the reading a port format was computed from.
    void Remember(const DecoderReading& reading);
    // True when no format was computed yet, when the decoder cannot be read
    // (the restart's Run then reports it) or when it reads differently.
    bool Changed(PathRecord* path, CAnalogDecoderState* state) const;

private:
    DecoderReading m_reading = {};
    UCHAR m_known = 0;
    bool m_followsInput;
};
