// The block of component pointers inside a path record that every Open of a
// decoder component (and of the infrared code decoder) receives by address.
//
// It is the path record's own block, not a copy: components keep the pointer
// while open and read the entries when they use them, so a component created
// later on the same path is seen by the others. Any entry may be null when
// the path has no such component; each reader checks the entries it needs.
#pragma once

#include "platform/nt.h"

struct DecoderChipOps;
struct InterruptUnitOps;
struct AudioDecoderOps;
struct VideoDecoderOps;
struct IrDecoderOps;
struct ComponentRegistryOps;
struct InterruptSourceOps;

struct DecoderOpenParams {
    DecoderChipOps* DecoderChip;         // 0: bus handle and chip state for every component
    InterruptUnitOps* InterruptUnit;     // 1: event subscriptions; the chip's power cascade
    AudioDecoderOps* AudioDecoder;       // 2: the chip's power cascade
    VideoDecoderOps* VideoDecoder;       // 3: the video decoder's own callbacks; power cascade
    IrDecoderOps* IrDecoder;             // 4: the infrared code decoder (variant-1 power cascade)
    ComponentRegistryOps* Registry;      // 5: settings of every component
    InterruptSourceOps* InterruptSource; // 6: bridge interrupt sources (interrupt unit variant 2)
};

static_assert(sizeof(DecoderOpenParams) == 7 * sizeof(PVOID), "seven consecutive pointers");
