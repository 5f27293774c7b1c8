/*
 * Walks a transmit buffer's chunks by byte position and cuts an oversized chunk into pieces.
 * IrReadChunk validates one header and fills an IrChunk whose Data points into the buffer itself,
 * so the buffer must outlive it. IrNextSegment works on such a chunk, and its caller advances by
 * Entries until the durations are used up. IrCheckChunkList drives both and keeps no state between
 * calls.
 */
#include "driver/components/infrared/IrTransmitChunks.h"

#include "driver/components/infrared/IrClassProtocol.h"

namespace {

// A pointer-sized header field, read as the low 32 bits it is used as.
ULONG Field(const UCHAR* at) {
    ULONG_PTR value;
    // Copied because a header may be misaligned: 4 data bytes after a 32-byte header put the next
    // one at 36.
    RtlCopyMemory(&value, at, sizeof value);
    return (ULONG)value;
}

} // namespace

NTSTATUS IrReadChunk(const UCHAR* buffer, ULONG length, ULONG position, IrChunk* chunk) {
    // Testing position first keeps the unsigned subtraction from wrapping.
    if (!buffer || !chunk || position > length || length - position < IR_CLASS_CHUNK_HEADER)
        return STATUS_UNSUCCESSFUL;
    const UCHAR* header = buffer + position;
    const ULONG offset = Field(header + FIELD_OFFSET(IrClassTransmitChunk, OffsetToNextChunk));
    const ULONG repeat = Field(header + FIELD_OFFSET(IrClassTransmitChunk, RepeatCount));
    const ULONG bytes = Field(header + FIELD_OFFSET(IrClassTransmitChunk, ByteCount));
    // Values with the top bit set are refused, so adding the header size to bytes below cannot
    // wrap.
    if ((LONG)offset < 0 || (LONG)bytes <= 0 || bytes % sizeof(LONG) != 0) return STATUS_UNSUCCESSFUL;
    if (offset != 0 && offset != bytes + IR_CLASS_CHUNK_HEADER) return STATUS_UNSUCCESSFUL;
    if (length - position - IR_CLASS_CHUNK_HEADER < bytes) return STATUS_UNSUCCESSFUL;
    chunk->Position = position;
    chunk->OffsetToNext = offset;
    chunk->RepeatCount = repeat;
    chunk->ByteCount = bytes;
    chunk->Data = reinterpret_cast<const LONG*>(header + FIELD_OFFSET(IrClassTransmitChunk, Data));
    return STATUS_SUCCESS;
}

NTSTATUS IrNextSegment(const IrChunk& chunk, ULONG first, IrChunkSegment* segment) {
    const ULONG total = chunk.ByteCount / sizeof(LONG);
    segment->First = first;
    segment->PauseMs = 0;
    if (chunk.ByteCount <= IR_MAX_CHUNK_BYTES) {
        segment->Entries = segment->Sent = total - first;
        return STATUS_SUCCESS;
    }
    ULONG end = first;
    while (end < total && chunk.Data[end] >= IR_SEGMENT_SPACE_US) ++end;
    if (end < total) {
        // The long space ends the segment and turns into its pause.
        const ULONG x = (ULONG)(-(LONGLONG)chunk.Data[end] / 1000);
        // A space of -200000 gives x = 200 and a pause of 200 - 16 = 184 ms.
        segment->PauseMs = x - 8 * x / 100;
        segment->Sent = end - first;
        // Counting the space moves the next segment past it, even when Sent is 0.
        segment->Entries = segment->Sent + 1;
    } else {
        segment->Sent = segment->Entries = end - first;
    }
    // The ending space counts too: 600 durations plus their space make 2404 bytes and are refused.
    return segment->Entries * sizeof(LONG) > IR_MAX_CHUNK_BYTES ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

NTSTATUS IrCheckChunkList(const UCHAR* buffer, ULONG length) {
    ULONG position = 0;
    for (;;) {
        IrChunk chunk;
        if (!NT_SUCCESS(IrReadChunk(buffer, length, position, &chunk))) return STATUS_UNSUCCESSFUL;
        if (chunk.ByteCount > IR_MAX_CHUNK_BYTES) {
            if (chunk.OffsetToNext != 0) return STATUS_BUFFER_TOO_SMALL;
            const ULONG total = chunk.ByteCount / sizeof(LONG);
            for (ULONG first = 0; first < total;) {
                IrChunkSegment segment;
                NTSTATUS status = IrNextSegment(chunk, first, &segment);
                if (!NT_SUCCESS(status)) return status;
                first += segment.Entries;
            }
        }
        if (chunk.OffsetToNext == 0) return STATUS_SUCCESS;
        // Offsets only go forward (at least one chunk header each), so the
        // walk ends within the buffer.
        position += chunk.OffsetToNext;
    }
}
