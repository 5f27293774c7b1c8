// What the variant-1 video decoder's source files share: the checks every
// operation starts with, the locked accessors of input and picture record,
// the registry's names, and the operations one file calls in another.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/ComponentOs.h"
#include "driver/components/decoders/variant1/VideoDecoder1.h"

struct DecoderChipState;
struct InterruptUnitOps;
struct VideoOutputFormat;

namespace video_decoder1 {

// The decoder's record when the table holds one it owns; null otherwise.
VideoDecoder1State* StateOf(VideoDecoderOps* table);
// The record of an open decoder: RES_NULL_ARG without one, 15 when it is not open
// (or the record went with a Close).
RESULT OpenStateOf(VideoDecoderOps* table, VideoDecoder1State** state);

// The chip object's common state; null when the chip has none.
DecoderChipState* ChipOf(const VideoDecoder1State* s);
InterruptUnitOps* UnitOf(const VideoDecoder1State* s);

// Input and current picture record under StateLock.
ULONG Input(VideoDecoder1State* s);
PictureRecord* Current(VideoDecoder1State* s);
void SetInputAndPicture(VideoDecoder1State* s, ULONG input, PictureRecord* picture);
// Stores one current value of the current record (the field's offset in
// the record) under StateLock.
void StoreCurrent(VideoDecoder1State* s, ULONG PictureRecord::*field, ULONG value);

// Runs a step that programs the scaler, the output unit or the stream port
// under StateLock and returns its result (RES_WRONG_STATE when the lock
// cannot be taken). Those records keep no lock of their own, and the
// capture and VBI pins of a path set their output formats and enable their
// outputs from their own threads: both go through the one scaler record and
// read-modify-write the enable mask and the ports' sources, so one caller's
// window, size and control bits must not interleave with the other's. The step may use the chip's bus (whose lock nests inside this
// one) but must not take StateLock or MachineLock, wait, or raise an event.
template <typename Step>
RESULT UnderStateLock(VideoDecoder1State* s, Step step) {
    if (ComponentOs_LockAcquire(s->StateLock) != RES_OK) return RES_WRONG_STATE;
    const RESULT result = step();
    ComponentOs_LockRelease(s->StateLock);
    return result;
}

// Registry: the built-in defaults into the fallback record (and every
// record when the registry is not used), or the values of inputs 0..4.
void ReadPictureDefaults(VideoDecoder1State* s);
// Writes the current values of an input (0..4) when the decoder keeps them
// in the registry; above PASSIVE_LEVEL the input is only marked.
void SaveInput(VideoDecoder1State* s, ULONG input);
// Writes every marked input (PASSIVE_LEVEL only).
void SaveMarkedInputs(VideoDecoder1State* s);
// Makes the input's record current and applies its values to the chip when
// the decoder keeps them in the registry.
void ApplyInput(VideoDecoder1State* s, ULONG input);

// Applies a mute asked for while the decoder was out of power state 0
// (the registers restored on the way back hold the earlier one).
void ApplyPendingMute(VideoDecoder1State* s);

// Raises a software event of the path's interrupt unit.
void Dispatch(VideoDecoder1State* s, ULONG eventId);

// The table's own operations used across files.
RESULT SetInput(VideoDecoderOps* table, ULONG input);
RESULT SetPowerState(VideoDecoderOps* table, ULONG state, ULONG requester);
RESULT EnableOutput(VideoDecoderOps* table, UCHAR output, ULONG on);
RESULT SetOutputFormat(VideoDecoderOps* table, UCHAR output, ULONG kind,
                       const VideoOutputFormat* format);
RESULT GetInput(VideoDecoderOps* table, ULONG* input);

// The slot fillers of the other files.
void FillPictureSlots(VideoDecoderOps* table);
void FillStatusSlots(VideoDecoderOps* table);

} // namespace video_decoder1
