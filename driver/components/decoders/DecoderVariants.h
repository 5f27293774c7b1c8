// The creators of the three decoder chip variants, looked up by the component
// record's 16-bit parameter. A variant's entry points are listed in
// DecoderVariants.cpp as its code is added; a creator that is not (yet) there
// makes the factories answer as for an unknown variant.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct ComponentSettings;
struct DecoderChipOps;
struct InterruptUnitOps;
struct VideoDecoderOps;
struct AudioDecoderOps;
struct HalBusFunctionTable;

struct DecoderVariantCreators {
    ULONG Variant;
    // Fills a zeroed chip table: (table, settings block, block length, the
    // chip's bus handle).
    RESULT (*CreateChip)(DecoderChipOps* table, const UCHAR* block, ULONG blockLength,
                         HalBusFunctionTable* bus);
    // Fills a zeroed video decoder table: (table, settings block, length).
    RESULT (*CreateVideo)(VideoDecoderOps* table, const UCHAR* block, ULONG blockLength);
    // Installs the video slots the factory adds after a successful
    // CreateVideo (variant 1: power state, input, output enable and format).
    void (*InstallVideoSlots)(VideoDecoderOps* table);
    // Fills a zeroed audio decoder table from the settings payload.
    RESULT (*CreateAudio)(AudioDecoderOps* table, const ComponentSettings* settings);
    // Fills a zeroed interrupt unit table: (table, settings block, length).
    RESULT (*CreateInterruptUnit)(InterruptUnitOps* table, const UCHAR* block, ULONG blockLength);
    // The input route table a video decoder of the variant holds, which the
    // chip object answers for interface 3 (variant 2); null when it has none.
    PVOID (*InputRouteTable)(VideoDecoderOps* video);
};

// The creators of variant 1, 2 or 3; null for any other number.
const DecoderVariantCreators* DecoderVariant_Find(ULONG variant);

// The settings block a variant creator receives, and its length: the
// payload's size byte minus the character '0'.
const UCHAR* DecoderSettings_Block(const ComponentSettings* settings);
ULONG DecoderSettings_BlockLength(const ComponentSettings* settings);

// Copies a board settings block into a variant's fixed-size settings record:
// min(block length, record size) bytes; the rest of the record keeps what the
// caller put there (its defaults). Returns the number of bytes copied.
ULONG DecoderSettings_Copy(PVOID record, ULONG recordSize, const UCHAR* block, ULONG blockLength);
