// The input route table of the variant-2 decoder block (InputRouteOps): the
// video decoder, the audio decoder and the front end's two auxiliary routes
// share the front end's three ADCs through it. Users claim a route of their
// class (Acquire), give it back (Release), ask whether it can be taken
// without disturbing another user (Check) and switch it (Select). The book
// (classes held, ADCs claimed) lives in the video decoder's context.
//
// Route pairs (class, route): (4, 0) the video input, kept as current;
// (2, 4) a video input, not kept; (1, 6) the audio route, kept; (16, 0) an
// audio route, not kept; (32, 8) and (32, 9) the auxiliary routes. Every
// other pair is accepted and ignored with 0. Classes 4 and 2, and 1 and 16,
// are partners: while one holds the block the other joins and leaves
// without touching the hardware.
//
// Results: 14 the route needs another connection than the one the partner
// side uses on a shared ADC; 26 its ADCs are claimed by the other side
// (auxiliary against video and audio); 15 Acquire of a held route or Release
// of a free one; 9 no input row; 40 a missing table, context or audio
// decoder; 0x88156028 no front end. A failed selection is returned as it
// stands (Acquire then holds nothing).
//
// No lock: the bridge's clock manager (under its operation lock) and the
// video decoder's Open serialise their calls; the hardware steps take the
// decoder's locks.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct InputRouteOps;
struct VideoDecoder2Context;
struct VideoDecoderOps;

// A zeroed table with the five operations and the video decoder as its last
// entry (the video decoder's state is its VideoDecoder2Context); RES_NULL_ARG for a
// null argument, the allocation's failure.
RESULT InputRoutes2_Create(VideoDecoderOps* video, InputRouteOps** out);
// Frees a table; the video decoder's Destroy calls it (slot 0 frees nothing
// while the table still names its video decoder).
void InputRoutes2_Delete(InputRouteOps* table);
// The default routes: the current video input, the current audio route and
// the auxiliary routes that the settings provide, each where Check allows
// it. Used at Open and after a Release while "PowerSaveMode" is 0.
RESULT InputRoutes2_ApplyDefaults(VideoDecoder2Context* context);
