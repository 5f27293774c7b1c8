// The variant-2 video decoder: the video core inside the 5631 bridge with
// the decoder block's analog front end, behind a VideoDecoderOps table.
//
// Thirteen inputs (ids 0..12, 9 and 10 spare) keep their picture values in
// the registry per input; inputs change only through the input route table
// (InputRouteOps) that the decoder creates beside its table and that the
// decoder chip answers for interface 3. After every input change, power-up
// or loss of lock a supervision on three timers and six events searches the
// composite and component paths, rotates through the board's connections,
// programs the output timing, lifts the blank and announces a changed
// standard with event 76.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct VideoDecoderOps;

// Fills a zeroed table from the settings block (18 words; null, or fewer
// than 72 bytes, keeps the defaults of what is missing) and builds the
// route table: RES_NULL_ARG for a null table; the allocator's code (nothing kept).
RESULT VideoDecoder2_Create(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength);

// The input route table (InputRouteOps) of a variant-2 video decoder; null
// for another table.
PVOID VideoDecoder2_InputRouteTable(VideoDecoderOps* table);
