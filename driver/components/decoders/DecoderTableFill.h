// Completion of the component tables after a variant filled them.
//
// Each table kind has slots that a variant leaves to the shared stubs:
// "nothing to do" (0) or "not supported" (19), per variant. The Complete
// functions put those stubs into the slots the variant left empty and then
// fill every slot that is still empty with "not supported", so that no caller
// ever calls through a null slot (the video decoder's slot 27, for example,
// which only variant 3 implements, is reached through CVideoDecoderAdapter and
// the tuner gate). The factories call them after a variant creator succeeded;
// slots a variant filled itself are never touched.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct DecoderChipOps;
struct InterruptUnitOps;
struct VideoDecoderOps;
struct AudioDecoderOps;

void DecoderChip_CompleteTable(DecoderChipOps* table, ULONG variant);
void InterruptUnit_CompleteTable(InterruptUnitOps* table, ULONG variant);
void VideoDecoder_CompleteTable(VideoDecoderOps* table, ULONG variant);
void AudioDecoder_CompleteTable(AudioDecoderOps* table, ULONG variant);
