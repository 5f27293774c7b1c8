// Key and value helpers of CRegistry.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

// Opens the card's driver key and walks the subkey path below it, opening or
// creating each component (backslash-separated; empty components are
// skipped). Null or "" gives the driver key itself. 20 on any failure, with
// nothing left open.
RESULT OpenDriverSubkey(PDEVICE_OBJECT physicalDeviceObject, PCSTR subkey, PHANDLE key);

// The value's partial information in a block from AllocZeroed (the caller
// frees it with FreeMemory), or null when it is missing or cannot be read.
// DataLength is checked against the size the kernel returned.
PKEY_VALUE_PARTIAL_INFORMATION QueryValue(HANDLE key, PUNICODE_STRING name);

// Closes the key; RES_NO_RESOURCE when that fails.
RESULT CloseKey(HANDLE key);
