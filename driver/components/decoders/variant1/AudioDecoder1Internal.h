// What the variant-1 audio decoder's two source files share.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/components/decoders/AudioDecoderShared.h"
#include "driver/components/decoders/variant1/AudioDecoder1.h"

namespace audio_decoder1 {

// The decoder's state: RES_NULL_ARG for a null table or state.
RESULT StateOf(AudioDecoderOps* table, AudioDecoder1State** state);
// The same, and 15 when the decoder is not open.
RESULT OpenStateOf(AudioDecoderOps* table, AudioDecoder1State** state);

RESULT Write(const AudioDecoder1State* s, const RegisterFieldDescriptor& field, ULONG value);
RESULT Read(const AudioDecoder1State* s, const RegisterFieldDescriptor& field, ULONG* value);

// The slots that only read what the decoder keeps.
template <typename Value, Value AudioDecoder1State::*Kept>
constexpr auto GetKept = AudioDecoder_GetKept<AudioDecoder1State, OpenStateOf, Value, Kept>;

// The routing of one route kind (1..6) on (1) or off, without the event
// subscription: the last write's result, RES_NOT_SUPPORTED for another kind.
RESULT Route(AudioDecoder1State* s, ULONG kind, ULONG on);

// The table's own operations the power-up re-applies.
RESULT SetInput(AudioDecoderOps* table, ULONG input);
RESULT SetTvAudioMode(AudioDecoderOps* table, ULONG mode);
RESULT SetRouteMode(AudioDecoderOps* table, ULONG mode, ULONG subMode);

// The slot fillers of the routing file.
void FillRoutingSlots(AudioDecoderOps* table);

} // namespace audio_decoder1
