#include "driver/components/encoders/TsRepacker.h"

RESULT TsRepacker_Filter(TsRepackerState* state, EncoderBufferRecord* record) {
    if (!record) return RES_INVALID_ARG;
    if (!record->Data || record->Length == 0) {
        record->OutputLength = 0;
        return RES_INVALID_ARG;
    }
    UCHAR* data = record->Data;
    const ULONG length = record->Length;
    if (record->SequenceNumber > state->LastSequence) {
        state->LastSequence = record->SequenceNumber;
        state->InSync = 0;
    }

    ULONG p = 0, o = 0;
    bool pending = false;
    // The rest of a packet that began in the last buffer comes first.
    if (state->InSync && TS_PACKET_SIZE - state->Carried < length &&
        data[TS_PACKET_SIZE - state->Carried] == TS_SYNC_BYTE) {
        p = TS_PACKET_SIZE - state->Carried;
        pending = true;
    }
    while (p < length) {
        const bool packetStart = data[p] == TS_SYNC_BYTE;
        const bool ends = p + TS_PACKET_SIZE < length;
        if (!packetStart || (ends && data[p + TS_PACKET_SIZE] != TS_SYNC_BYTE)) {
            if (state->InSync) {
                state->InSync = 0;
                state->Carried = 0;
            }
            ++p;
            continue;
        }
        if (!ends) {
            // The packet runs past the buffer: its payload so far goes out,
            // the rest comes with the next buffer.
            state->Carried = length - p;
            if (state->Carried > TS_HEADER_SIZE) {
                RtlMoveMemory(data + o, data + p + TS_HEADER_SIZE, state->Carried - TS_HEADER_SIZE);
                o += state->Carried - TS_HEADER_SIZE;
            }
            p = length;
            break;
        }
        state->InSync = 1;
        if (pending && p < TS_PACKET_SIZE) {
            if (p <= TS_PAYLOAD_SIZE) {
                // Only payload was left: it already lies at the start.
                o += p;
            } else {
                // Part of the header was left too: skip it.
                RtlMoveMemory(data + o, data + p - TS_PAYLOAD_SIZE, TS_PAYLOAD_SIZE);
                o += TS_PAYLOAD_SIZE;
            }
        }
        pending = false;
        RtlMoveMemory(data + o, data + p + TS_HEADER_SIZE, TS_PAYLOAD_SIZE);
        o += TS_PAYLOAD_SIZE;
        p += TS_PACKET_SIZE;
    }
    if (o > length) o = 0;
    record->OutputLength = o;
    return RES_OK;
}
