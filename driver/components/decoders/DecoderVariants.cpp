/*
 * Maps a variant number to its set of creator functions and prepares the board settings those
 * creators receive. The lookup walks a constant table, so the entry it returns stays valid and is
 * never freed. The settings helpers read a block pointer and length out of the component settings
 * and copy the block, bounded by the record size.
 */
#include "driver/components/decoders/DecoderVariants.h"
#include "driver/components/decoders/DecoderChip1.h"
#include "driver/components/decoders/DecoderChip2.h"
#include "driver/components/decoders/DecoderChip3.h"
#include "driver/components/decoders/AudioDecoder3.h"
#include "driver/components/decoders/InterruptUnit3.h"
#include "driver/components/decoders/VideoDecoder3.h"
#include "driver/components/decoders/variant1/AudioDecoder1.h"
#include "driver/components/decoders/variant1/InterruptUnit1.h"
#include "driver/components/decoders/variant1/VideoDecoder1.h"
#include "driver/components/decoders/variant2/AudioDecoder2.h"
#include "driver/components/decoders/variant2/InterruptUnit2.h"
#include "driver/components/decoders/variant2/VideoDecoder2.h"
#include "driver/frame/board/BoardImage.h"

namespace {

// One entry per variant; the creators are filled in as the variants' code
// arrives (chip, video, video slots, audio, interrupt unit, route table).
const DecoderVariantCreators kVariants[] = {
    {1, DecoderChip1_Create, VideoDecoder1_Create, VideoDecoder1_InstallSlots, AudioDecoder1_Create,
     InterruptUnit1_Create, nullptr},
    {2, DecoderChip2_Create, VideoDecoder2_Create, nullptr, AudioDecoder2_Create, InterruptUnit2_Create,
     VideoDecoder2_InputRouteTable},
    {3, DecoderChip3_Create, VideoDecoder3_Create, nullptr, AudioDecoder3_Create, InterruptUnit3_Create, nullptr},
};

} // namespace

const DecoderVariantCreators* DecoderVariant_Find(ULONG variant) {
    for (const DecoderVariantCreators& entry : kVariants)
        if (entry.Variant == variant) return &entry;
    return nullptr;
}

// Hands out the payload pointer itself, not a copy, so it is usable only as long as the settings'
// payload is.
const UCHAR* DecoderSettings_Block(const ComponentSettings* settings) {
    return settings ? settings->Payload : nullptr;
}

ULONG DecoderSettings_BlockLength(const ComponentSettings* settings) {
    if (!settings || !settings->Payload) return 0;
    // The size is stored as a character offset: 'A' (65) means 65 - 48 = 17 bytes.
    return (UCHAR)(settings->Size - '0');
}

ULONG DecoderSettings_Copy(PVOID record, ULONG recordSize, const UCHAR* block, ULONG blockLength) {
    if (!record || !block) return 0;
    // A 20-byte block and a 16-byte record give 16, so the excess is dropped and the record cannot
    // be overrun.
    ULONG count = blockLength < recordSize ? blockLength : recordSize;
    RtlCopyMemory(record, block, count);
    return count;
}
