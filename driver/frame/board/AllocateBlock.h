// The component layer's allocation of zeroed blocks (tables, private states,
// contexts).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// RES_NULL_ARG for a null out pointer; otherwise allocates size zeroed bytes into it,
// 12 (out cleared) when that fails, and sets the block's first u32 to 0.
RESULT AllocateBlock(PVOID* out, ULONG size);
