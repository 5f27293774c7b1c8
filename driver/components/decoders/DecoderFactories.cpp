/*
 * Builds the four decoder tables (video, chip, interrupt unit, audio) by one path: check the
 * arguments, allocate a table, let the variant's creator fill it, then let the shared completion
 * supply the slots left empty. The Create functions only look the variant up by SubType and pass
 * it to the matching CreateWith, which does the work and lets a caller supply its own creators.
 * The table is handed out only as the last step, so a caller never gets a half-built one.
 */
#include "driver/components/decoders/DecoderFactories.h"
#include "driver/components/decoders/AudioDecoderOps.h"
#include "driver/components/decoders/DecoderTableFill.h"
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/InterruptUnitOps.h"
#include "driver/components/decoders/VideoDecoderOps.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/board/BoardImage.h"
#include "driver/frame/hal/DecoderChipOps.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

template <typename Table>
RESULT AllocateTable(Table** table) {
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(Table));
    *table = static_cast<Table*>(block);
    return result;
}

// Frees a table whose creation failed and clears the caller's output.
template <typename Table>
RESULT Fail(Table* table, Table** out, RESULT result) {
    // Destroy is not called here, so a creator that fails has to release whatever it acquired
    // besides the table itself.
    FreeMemory(table);
    *out = nullptr;
    return result;
}

} // namespace

RESULT VideoDecoder_CreateWith(const DecoderVariantCreators* variant,
                               const ComponentSettings* settings, VideoDecoderOps** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!settings) return RES_NULL_ARG;
    VideoDecoderOps* table;
    RESULT result = AllocateTable(&table);
    if (result != RES_OK) return result;
    // Checked after the allocation, so when memory is short an unknown variant gives the
    // allocator's code instead of this one.
    if (!variant || !variant->CreateVideo) return Fail(table, out, RES_NOT_SUPPORTED);
    result = variant->CreateVideo(table, DecoderSettings_Block(settings),
                                  DecoderSettings_BlockLength(settings));
    if (result != RES_OK) return Fail(table, out, result);
    // Runs between the creator and the completion: slots installed here have to be in place before
    // the stubs go into those still empty. A variant without this hook leaves it null.
    if (variant->InstallVideoSlots) variant->InstallVideoSlots(table);
    VideoDecoder_CompleteTable(table, variant->Variant);
    *out = table;
    return RES_OK;
}

RESULT DecoderChip_CreateWith(const DecoderVariantCreators* variant,
                              const ComponentSettings* settings, HalBusFunctionTable* bus,
                              DecoderChipOps** out) {
    // A null bus returns before the output is cleared, so the caller's pointer keeps its old value
    // in that case.
    if (!bus || !out) return RES_NULL_ARG;
    *out = nullptr;
    if (!settings) return RES_NULL_ARG;
    DecoderChipOps* table;
    RESULT result = AllocateTable(&table);
    if (result != RES_OK) return result;
    if (!variant || !variant->CreateChip) return Fail(table, out, RES_NOT_SUPPORTED);
    result = variant->CreateChip(table, DecoderSettings_Block(settings),
                                 DecoderSettings_BlockLength(settings), bus);
    if (result != RES_OK) return Fail(table, out, result);
    DecoderChip_CompleteTable(table, variant->Variant);
    *out = table;
    return RES_OK;
}

RESULT InterruptUnit_CreateWith(const DecoderVariantCreators* variant,
                                const ComponentSettings* settings, InterruptUnitOps** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!settings) return RES_NULL_ARG;
    InterruptUnitOps* table;
    RESULT result = AllocateTable(&table);
    if (result != RES_OK) return result;
    if (!variant || !variant->CreateInterruptUnit) return Fail(table, out, RES_NOT_SUPPORTED);
    result = variant->CreateInterruptUnit(table, DecoderSettings_Block(settings),
                                          DecoderSettings_BlockLength(settings));
    if (result != RES_OK) return Fail(table, out, result);
    InterruptUnit_CompleteTable(table, variant->Variant);
    *out = table;
    return RES_OK;
}

RESULT AudioDecoder_CreateWith(const DecoderVariantCreators* variant,
                               const ComponentSettings* settings, AudioDecoderOps** out) {
    if (!out) return RES_NULL_ARG;
    *out = nullptr;
    if (!settings) return RES_NULL_ARG;
    AudioDecoderOps* table;
    RESULT result = AllocateTable(&table);
    if (result != RES_OK) return result;
    // Callers see a different code here than from the other three factories, so for audio
    // RES_NO_MEMORY does not tell an unknown variant from a failed allocation.
    if (!variant || !variant->CreateAudio) return Fail(table, out, RES_NO_MEMORY);
    // The audio creator takes the whole settings record, where the others get only the block and
    // its length.
    result = variant->CreateAudio(table, settings);
    if (result != RES_OK) return Fail(table, out, result);
    AudioDecoder_CompleteTable(table, variant->Variant);
    *out = table;
    return RES_OK;
}

// Null settings give a null variant here, but CreateWith tests the settings first, so the result
// is RES_NULL_ARG and not RES_NOT_SUPPORTED.
RESULT VideoDecoder_Create(const ComponentSettings* settings, VideoDecoderOps** out) {
    return VideoDecoder_CreateWith(settings ? DecoderVariant_Find(settings->SubType) : nullptr,
                                   settings, out);
}

RESULT DecoderChip_Create(const ComponentSettings* settings, HalBusFunctionTable* bus,
                          DecoderChipOps** out) {
    return DecoderChip_CreateWith(settings ? DecoderVariant_Find(settings->SubType) : nullptr,
                                  settings, bus, out);
}

RESULT InterruptUnit_Create(const ComponentSettings* settings, InterruptUnitOps** out) {
    return InterruptUnit_CreateWith(settings ? DecoderVariant_Find(settings->SubType) : nullptr,
                                    settings, out);
}

RESULT AudioDecoder_Create(const ComponentSettings* settings, AudioDecoderOps** out) {
    return AudioDecoder_CreateWith(settings ? DecoderVariant_Find(settings->SubType) : nullptr,
                                   settings, out);
}
