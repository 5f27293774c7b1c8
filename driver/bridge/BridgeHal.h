// The HAL function table over the bridge device (HalFunctionTable, declared
// with the other HAL tables in frame/hal/HalTables.h): how the table-based
// components open buses on the bridge and reach its GPIO.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/hal/HalTables.h"

// Fills a caller-provided HalFunctionTable over the bridge: RES_NULL_ARG for null
// arguments; the bridge's code when its register window cannot be had; 0.
RESULT Hal_Create(HalFunctionTable* table, CBridgeDevice* bridge);
// The table entries, for direct calls and tests.
RESULT Hal_Destroy(HalFunctionTable* table);
RESULT Hal_OpenBus(HalFunctionTable* table, ULONG busIndex, const UCHAR* configuration,
                   ULONG configurationSize, HalBusFunctionTable** busTable,
                   DecoderChipOps* gateProvider);
RESULT Hal_CloseBus(HalFunctionTable* table, HalBusFunctionTable* busTable);
RESULT Hal_GetRegisterBus(HalFunctionTable* table, HalBusFunctionTable** busTable);
RESULT Hal_GetGpio(HalFunctionTable* table, HalObjectFunctionTable** gpioTable);
RESULT Hal_ReleaseTable(HalFunctionTable* table, HalObjectFunctionTable* objectTable);
