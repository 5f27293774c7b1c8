// Creation of the decoder components of a path from the board configuration.
//
// Each factory allocates the zeroed table, chooses the variant from the
// settings' 16-bit parameter (1, 2 or 3), lets the variant's creator fill the
// table and completes it with the shared stubs (DecoderTableFill.h). When the
// variant is unknown or its creator fails, the table is freed and the output
// set to null. The caller owns the table: it calls slot 0 (Destroy) and frees
// the table when Destroy returns 0.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentSettings;
struct DecoderChipOps;
struct InterruptUnitOps;
struct VideoDecoderOps;
struct AudioDecoderOps;
struct HalBusFunctionTable;
struct DecoderVariantCreators;

// RES_NULL_ARG for a null settings view or output; the allocator's code; RES_NOT_SUPPORTED for an
// unknown variant; else the variant creator's result.
RESULT VideoDecoder_Create(const ComponentSettings* settings, VideoDecoderOps** out);
// RES_NULL_ARG for a null settings view, bus handle or output (nothing is allocated);
// then as VideoDecoder_Create. The bus handle is the one the board set-up
// opened on the chip's parent; the chip object hands out its own.
RESULT DecoderChip_Create(const ComponentSettings* settings, HalBusFunctionTable* bus,
                          DecoderChipOps** out);
// The board set-up's interrupt unit and audio decoder creation: as above,
// with 19 (interrupt unit) and 12 (audio decoder) for an unknown variant.
RESULT InterruptUnit_Create(const ComponentSettings* settings, InterruptUnitOps** out);
RESULT AudioDecoder_Create(const ComponentSettings* settings, AudioDecoderOps** out);

// The same with the variant's creators given (null = unknown variant).
RESULT VideoDecoder_CreateWith(const DecoderVariantCreators* variant,
                               const ComponentSettings* settings, VideoDecoderOps** out);
RESULT DecoderChip_CreateWith(const DecoderVariantCreators* variant,
                              const ComponentSettings* settings, HalBusFunctionTable* bus,
                              DecoderChipOps** out);
RESULT InterruptUnit_CreateWith(const DecoderVariantCreators* variant,
                                const ComponentSettings* settings, InterruptUnitOps** out);
RESULT AudioDecoder_CreateWith(const DecoderVariantCreators* variant,
                               const ComponentSettings* settings, AudioDecoderOps** out);
