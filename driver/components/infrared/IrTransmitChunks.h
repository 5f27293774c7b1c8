// The chunk list of an infrared transmission, read from the application's
// output buffer (through the request's system mapping). The list comes from
// the application, so every chunk is checked before anything is read from
// it: its header and its durations lie wholly inside the buffer, its byte
// count is a positive multiple of 4, and the next chunk follows right after
// it (offset = byte count + 32) or there is none (offset 0).
//
// A chunk of more than 2400 bytes (the transmit record's 600 durations) is
// sent in segments, each ending at a space longer than 100 ms, which is not
// sent but waited out (92 % of it) after the segment.
#pragma once

#include "platform/nt.h"

constexpr ULONG IR_MAX_CHUNK_BYTES = 2400;
constexpr LONG IR_SEGMENT_SPACE_US = -100000;

struct IrChunk {
    ULONG Position;     // of the chunk in the buffer
    ULONG OffsetToNext; // 0: the last chunk
    ULONG RepeatCount;
    ULONG ByteCount;
    const LONG* Data;   // ByteCount / 4 durations
};

// One piece of a chunk as it is sent.
struct IrChunkSegment {
    ULONG First;   // index of its first duration in the chunk
    ULONG Entries; // durations of the segment, with the long space that ends it
    ULONG Sent;    // durations sent (without that space)
    ULONG PauseMs; // the wait after it (0 without a long space)
};

// The chunk at `position` of the buffer: STATUS_SUCCESS, or
// STATUS_UNSUCCESSFUL when it fails a check (nothing of it is read then
// beyond its header, which must itself lie in the buffer).
NTSTATUS IrReadChunk(const UCHAR* buffer, ULONG length, ULONG position, IrChunk* chunk);

// The segment of the chunk starting at duration `first` (a chunk of at most
// 2400 bytes is one segment): STATUS_SUCCESS, or STATUS_BUFFER_TOO_SMALL when
// the segment is longer than 2400 bytes.
NTSTATUS IrNextSegment(const IrChunk& chunk, ULONG first, IrChunkSegment* segment);

// Checks the whole list before anything is sent: every chunk as
// IrReadChunk does (STATUS_UNSUCCESSFUL), and a chunk of more than 2400 bytes
// only as the last one and with no segment longer than 2400 bytes
// (STATUS_BUFFER_TOO_SMALL).
NTSTATUS IrCheckChunkList(const UCHAR* buffer, ULONG length);
