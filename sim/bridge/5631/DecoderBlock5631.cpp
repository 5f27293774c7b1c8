/*
 * Builds the decoder block from one stored register, its control word.
 */
#include "sim/bridge/5631/DecoderBlock5631.h"

#include "sim/reg/StorageRegister.h"

namespace ocq::sim {

DecoderBlock5631::DecoderBlock5631() : RegisterMapBlock("decoder-5631") { Add<StorageRegister>(kControl); }

} // namespace ocq::sim
