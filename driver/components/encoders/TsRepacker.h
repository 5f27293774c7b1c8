// Strips the 4-byte headers of the 188-byte transport-stream packets in a
// buffer so that their 184-byte payloads lie back to back at its start: the
// dual-channel encoder carries its program stream in such packets. A packet
// that runs past the end of a buffer is carried into the next one while the
// packet sync holds across the boundary, so the payload bytes of consecutive
// buffers join without a gap; a new sequence number (lost data in between)
// drops the carried packet instead of splicing it.
#pragma once

#include "driver/common/TsPacket.h"
#include "driver/components/encoders/EncoderBase.h"

struct TsRepackerState {
    ULONG InSync;         // the last buffer ended in verified packet sync
    ULONG LastSequence;
    ULONG Carried;        // bytes of the last packet that lay in the last buffer
};

// RES_INVALID_ARG for a null record; 9 with output length 0 for a null data pointer or
// length 0; else 0 with the output length stored (0 when the buffer holds no
// packet).
RESULT TsRepacker_Filter(TsRepackerState* state, EncoderBufferRecord* record);

inline void TsRepacker_Reset(TsRepackerState* state) {
    state->InSync = 0;
    state->LastSequence = 0;
    state->Carried = 0;
}
