// HAL function tables: the operation tables through which the table-based
// components (decoders, HDMI, infrared) reach the bridge, its buses and its
// GPIO. Each follows the component convention: entry 0 destroys, every
// operation takes the table as first argument, the last entry is the table's
// private context. Sizes and slot order are fixed (checked below).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CBridgeDevice;
class CBusInterface;
class CGpio;
struct DecoderChipOps;

// Over one CBusInterface (32 bytes).
struct HalBusFunctionTable {
    RESULT (*Destroy)(HalBusFunctionTable* table);
    RESULT (*Write)(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                    PCVOID data, ULONG dataLength);
    RESULT (*Read)(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                   PVOID data, ULONG dataLength);
    PVOID Context; // HalBusContext
};

struct HalBusContext {
    CBusInterface* Bus;
};

// Over the bridge's CGpio, always bank 0 (64 bytes).
struct HalObjectFunctionTable {
    RESULT (*Destroy)(HalObjectFunctionTable* table);
    RESULT (*SetPin)(HalObjectFunctionTable* table, UCHAR pin, UCHAR value);
    RESULT (*GetPin)(HalObjectFunctionTable* table, UCHAR pin, UCHAR* value);
    RESULT (*ReadDirection)(HalObjectFunctionTable* table, ULONG* mask);
    RESULT (*WriteDirection)(HalObjectFunctionTable* table, ULONG mask, ULONG value);
    RESULT (*WriteOutput)(HalObjectFunctionTable* table, ULONG mask, ULONG value);
    RESULT (*ReadInput)(HalObjectFunctionTable* table, ULONG mask, ULONG* value);
    PVOID Context; // HalObjectContext
};

struct HalObjectContext {
    CGpio* Gpio;
};

// Over the bridge device (128 bytes; entries 10 to 14 empty). Slots 5 and 6
// are the open/close-bus pair that every parent component's table offers.
struct HalFunctionTable {
    RESULT (*Destroy)(HalFunctionTable* table);
    RESULT (*AcceptWithArgument)(HalFunctionTable* table, PVOID argument);
    RESULT (*Accept)(HalFunctionTable* table);
    RESULT (*RefuseWithArgument)(HalFunctionTable* table, PVOID argument);
    RESULT (*Refuse)(HalFunctionTable* table);
    RESULT (*OpenBus)(HalFunctionTable* table, ULONG busIndex, const UCHAR* configuration,
                      ULONG configurationSize, HalBusFunctionTable** busTable,
                      DecoderChipOps* gateProvider);
    RESULT (*CloseBus)(HalFunctionTable* table, HalBusFunctionTable* busTable);
    RESULT (*GetRegisterBus)(HalFunctionTable* table, HalBusFunctionTable** busTable);
    RESULT (*GetGpio)(HalFunctionTable* table, HalObjectFunctionTable** gpioTable);
    RESULT (*ReleaseTable)(HalFunctionTable* table, HalObjectFunctionTable* objectTable);
    PVOID Empty[5];
    PVOID Context; // HalContext
};

struct HalContext {
    ULONG Size; // 32
    CBridgeDevice* Bridge;
    HalBusFunctionTable* RegisterBus;
    HalObjectFunctionTable* Gpio; // the last GPIO table made
};

static_assert(sizeof(HalBusFunctionTable) == 32, "HalBusFunctionTable has four entries");
static_assert(sizeof(HalObjectFunctionTable) == 64, "HalObjectFunctionTable has eight entries");
static_assert(sizeof(HalFunctionTable) == 128, "HalFunctionTable has sixteen entries");
static_assert(offsetof(HalFunctionTable, OpenBus) == 5 * sizeof(PVOID), "open-bus slot 5");
static_assert(offsetof(HalFunctionTable, Context) == 15 * sizeof(PVOID), "context slot 15");
static_assert(sizeof(HalContext) == 32, "HalContext is 32 bytes");

// Fills a caller-provided HalBusFunctionTable over a bus: RES_NULL_ARG for null
// arguments, RES_NO_MEMORY when the context cannot be allocated; 0.
RESULT HalBus_Create(HalBusFunctionTable* table, CBusInterface* bus);

// The bus a bus table works on (null for a null or destroyed table).
CBusInterface* HalBus_Bus(HalBusFunctionTable* table);
// The bus table entries, for direct calls and tests.
RESULT HalBus_Destroy(HalBusFunctionTable* table);
RESULT HalBus_Write(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                    PCVOID data, ULONG dataLength);
RESULT HalBus_Read(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                   PVOID data, ULONG dataLength);
