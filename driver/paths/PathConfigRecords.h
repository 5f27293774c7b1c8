// Two small records a path owns for its stream pins and filters.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/board/BoardImage.h"

class CAudioDecoderAdapter;

// The interrupt vector and mode of a stream pin that registers its own
// interrupt handler (type 0x200). Kept only when valid (status 0).
constexpr ULONG PIN_INTERRUPT_DEFAULT_VECTOR = 92;

struct PinInterruptConfig {
    ULONG status;                        // RES_NOT_INITIALIZED until valid, then 0
    ComponentBlockHeader header;         // copy of the settings block's header copy
    CAudioDecoderAdapter* audioAdapter;  // the path's, not owned
    ULONG subType;                       // the record's sub-type
    ULONG vector;                        // default 92
    ULONG mode;                          // default 0
};

// The common-interface (CAM) component of a path (type 0x4000): its existence
// makes Start create the CAM and render device filters the path names.
struct CommonInterfaceConfig {
    ULONG status;                        // 0
    const ComponentBlockHeader* header;  // the settings block's header (board configuration's)
};
