// The HAL function table over the bridge and its GPIO table (see BridgeHal.h).
#include "driver/bridge/BridgeHal.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/Gpio.h"

namespace {

// Puts a table of function pointers in front of a bridge device, so that callers reach its buses
// and pins through plain entries that return a RESULT. Hal_Create must run first: it hangs a
// context holding the bridge pointer on the table, and the entries that need the bridge find it
// through that context. Opening a bus or asking for the pins allocates a further table, which the
// caller hands back through Hal_CloseBus or Hal_ReleaseTable. The register bus table instead stays
// with the context until Hal_Destroy.
HalContext* ContextOf(HalFunctionTable* table) {
    return table ? static_cast<HalContext*>(table->Context) : nullptr;
}

CGpio* GpioOf(HalObjectFunctionTable* table) {
    if (!table || !table->Context) return nullptr;
    return static_cast<HalObjectContext*>(table->Context)->Gpio;
}

RESULT Hal_AcceptWithArgument(HalFunctionTable* table, PVOID argument) {
    return ContextOf(table) && argument ? RES_OK : RES_NULL_ARG;
}

RESULT Hal_Accept(HalFunctionTable* table) { return ContextOf(table) ? RES_OK : RES_NULL_ARG; }

// Null arguments are reported ahead of the refusal, so RES_NOT_SUPPORTED also tells the caller
// that the call itself was well formed.
RESULT Hal_RefuseWithArgument(HalFunctionTable* table, PVOID argument) {
    return ContextOf(table) && argument ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

RESULT Hal_Refuse(HalFunctionTable* table) {
    return ContextOf(table) ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

// Frees the context only; the CGpio is borrowed, and the table block is left to Hal_ReleaseTable.
// With Context cleared, a second Destroy or a late pin call ends in RES_NULL_ARG.
RESULT HalObject_Destroy(HalObjectFunctionTable* table) {
    if (!table || !table->Context) return RES_NULL_ARG;
    FreeMemory(table->Context);
    table->Context = nullptr;
    return RES_OK;
}

RESULT HalObject_SetPin(HalObjectFunctionTable* table, UCHAR pin, UCHAR value) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->SetPin(pin, value) : RES_NULL_ARG;
}

RESULT HalObject_GetPin(HalObjectFunctionTable* table, UCHAR pin, UCHAR* value) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->GetPin(pin, value) : RES_NULL_ARG;
}

// The entry has no bank parameter, so the fixed 0 limits mask access to pins 0 to 31. Pin 40,
// being bit 8 of bank 1, can be named only through SetPin and GetPin.
RESULT HalObject_ReadDirection(HalObjectFunctionTable* table, ULONG* mask) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->ReadDirection(mask, 0) : RES_NULL_ARG;
}

RESULT HalObject_WriteDirection(HalObjectFunctionTable* table, ULONG mask, ULONG value) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->WriteDirection(mask, value, 0) : RES_NULL_ARG;
}

RESULT HalObject_WriteOutput(HalObjectFunctionTable* table, ULONG mask, ULONG value) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->WriteOutput(mask, value, 0) : RES_NULL_ARG;
}

RESULT HalObject_ReadInput(HalObjectFunctionTable* table, ULONG mask, ULONG* value) {
    CGpio* gpio = GpioOf(table);
    return gpio ? gpio->ReadInput(mask, value, 0) : RES_NULL_ARG;
}

// The table is filled only once the context exists, so a failure leaves it untouched and the
// caller still has to free its block.
RESULT HalObject_Create(HalObjectFunctionTable* table, CGpio* gpio) {
    PVOID context = nullptr;
    RESULT result = AllocateBlock(&context, sizeof(HalObjectContext));
    if (result != RES_OK) return result;
    static_cast<HalObjectContext*>(context)->Gpio = gpio;
    table->Destroy = HalObject_Destroy;
    table->SetPin = HalObject_SetPin;
    table->GetPin = HalObject_GetPin;
    table->ReadDirection = HalObject_ReadDirection;
    table->WriteDirection = HalObject_WriteDirection;
    table->WriteOutput = HalObject_WriteOutput;
    table->ReadInput = HalObject_ReadInput;
    table->Context = context;
    return RES_OK;
}

} // namespace

RESULT Hal_Create(HalFunctionTable* table, CBridgeDevice* bridge) {
    if (!table || !bridge) return RES_NULL_ARG;
    PVOID block = nullptr;
    RESULT result = AllocateBlock(&block, sizeof(HalContext));
    if (result != RES_OK) return result;
    HalContext* context = static_cast<HalContext*>(block);
    context->Size = sizeof(HalContext);
    context->Bridge = bridge;

    // The window is borrowed from the bridge: no path here deletes it, unlike a bus that
    // Hal_OpenBus obtained.
    CBusInterface* window = nullptr;
    result = bridge->GetRegisterBus(&window);
    if (result != RES_OK) {
        FreeMemory(context);
        return result;
    }
    PVOID busTable = nullptr;
    result = AllocateBlock(&busTable, sizeof(HalBusFunctionTable));
    // Either failure leaves its code in result for the shared check below, which frees the
    // context. The table block is freed here because it exists only if the allocation succeeded.
    if (result == RES_OK) {
        result = HalBus_Create(static_cast<HalBusFunctionTable*>(busTable), window);
        if (result != RES_OK) FreeMemory(busTable);
    }
    if (result != RES_OK) {
        FreeMemory(context);
        return result;
    }
    context->RegisterBus = static_cast<HalBusFunctionTable*>(busTable);

    // The caller's table is written last, so a failed creation leaves its Context and entries as
    // they were.
    table->Destroy = Hal_Destroy;
    table->AcceptWithArgument = Hal_AcceptWithArgument;
    table->Accept = Hal_Accept;
    table->RefuseWithArgument = Hal_RefuseWithArgument;
    table->Refuse = Hal_Refuse;
    table->OpenBus = Hal_OpenBus;
    table->CloseBus = Hal_CloseBus;
    table->GetRegisterBus = Hal_GetRegisterBus;
    table->GetGpio = Hal_GetGpio;
    table->ReleaseTable = Hal_ReleaseTable;
    table->Context = context;
    return RES_OK;
}

RESULT Hal_Destroy(HalFunctionTable* table) {
    HalContext* context = ContextOf(table);
    if (!context) return RES_NULL_ARG;
    // The bus table's own Destroy has to run while its block still exists, and both come before
    // the context that holds the pointer. Tables from Hal_OpenBus are not recorded there, so their
    // callers close them.
    if (context->RegisterBus) {
        context->RegisterBus->Destroy(context->RegisterBus);
        FreeMemory(context->RegisterBus);
    }
    // The last GPIO table belongs to its caller, who releases it.
    FreeMemory(context);
    table->Context = nullptr;
    return RES_OK;
}

RESULT Hal_OpenBus(HalFunctionTable* table, ULONG busIndex, const UCHAR* configuration,
                   ULONG configurationSize, HalBusFunctionTable** busTable,
                   DecoderChipOps* gateProvider) {
    if (!table) return RES_NULL_ARG;
    HalContext* context = ContextOf(table);
    if (!busTable || configurationSize == 0 || !context) return RES_INVALID_ARG;
    *busTable = nullptr;
    CBusInterface* bus = nullptr;
    RESULT result =
        context->Bridge->OpenBus(busIndex, configuration, configurationSize, &bus, gateProvider);
    if (result != RES_OK) return result;
    // A bridge may report success without a bus; that becomes an error here rather than a table
    // over nothing.
    if (!bus) return RES_NULL_ARG;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(HalBusFunctionTable));
    if (result == RES_OK) {
        result = HalBus_Create(static_cast<HalBusFunctionTable*>(block), bus);
        if (result != RES_OK) FreeMemory(block);
    }
    if (result != RES_OK) {
        // Until a table carries it, the opened bus belongs to this function, so a failure to build
        // the table must delete it.
        delete bus;
        return result;
    }
    *busTable = static_cast<HalBusFunctionTable*>(block);
    return RES_OK;
}

RESULT Hal_CloseBus(HalFunctionTable* table, HalBusFunctionTable* busTable) {
    if (!busTable) return RES_INVALID_ARG;
    // The bus is fetched before Destroy runs on the table that leads to it. If Destroy fails,
    // neither bus nor table is freed and the caller still holds both.
    CBusInterface* bus = HalBus_Bus(busTable);
    if (!bus) return RES_NULL_ARG;
    RESULT result = busTable->Destroy(busTable);
    if (result != RES_OK) return result;
    delete bus;
    FreeMemory(busTable);
    return RES_OK;
}

// Lends the context's own table, the same pointer on each call. It must not go to Hal_CloseBus,
// which would delete the bridge's window and free a block that Hal_Destroy frees again.
RESULT Hal_GetRegisterBus(HalFunctionTable* table, HalBusFunctionTable** busTable) {
    if (!table) return RES_NULL_ARG;
    HalContext* context = ContextOf(table);
    if (!busTable || !context) return RES_INVALID_ARG;
    *busTable = context->RegisterBus;
    return RES_OK;
}

RESULT Hal_GetGpio(HalFunctionTable* table, HalObjectFunctionTable** gpioTable) {
    if (!table) return RES_NULL_ARG;
    HalContext* context = ContextOf(table);
    if (!gpioTable || !context) return RES_INVALID_ARG;
    *gpioTable = nullptr;
    CGpio* gpio = nullptr;
    RESULT result = context->Bridge->GetGpio(&gpio);
    if (result != RES_OK) return result;
    if (!gpio) return RES_NULL_ARG;
    PVOID block = nullptr;
    result = AllocateBlock(&block, sizeof(HalObjectFunctionTable));
    if (result != RES_OK) return result;
    result = HalObject_Create(static_cast<HalObjectFunctionTable*>(block), gpio);
    if (result != RES_OK) {
        FreeMemory(block);
        return result;
    }
    // Remembers just the newest table. After a second call the first one still works and still has
    // to be released by its caller.
    context->Gpio = static_cast<HalObjectFunctionTable*>(block);
    *gpioTable = context->Gpio;
    return RES_OK;
}

RESULT Hal_ReleaseTable(HalFunctionTable* table, HalObjectFunctionTable* objectTable) {
    if (!objectTable) return RES_INVALID_ARG;
    if (!objectTable->Destroy) return RES_NULL_ARG;
    RESULT result = objectTable->Destroy(objectTable);
    if (result == RES_OK) {
        HalContext* context = ContextOf(table);
        // Clears the record only if it names this table: after getting A and then B, releasing A
        // leaves B recorded.
        if (context && context->Gpio == objectTable) context->Gpio = nullptr;
        FreeMemory(objectTable);
    }
    return result;
}
