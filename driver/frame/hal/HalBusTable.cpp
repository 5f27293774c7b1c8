// The HAL bus function table over one CBusInterface (see HalTables.h).
#include "driver/frame/hal/HalTables.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/os/PoolMemory.h"

RESULT HalBus_Create(HalBusFunctionTable* table, CBusInterface* bus) {
    if (!table || !bus) return RES_NULL_ARG;
    PVOID context = nullptr;
    // The context is allocated before the table is touched, so a failure leaves the caller's table
    // as it was.
    RESULT result = AllocateBlock(&context, sizeof(HalBusContext));
    if (result != RES_OK) return result;
    // The pointer is borrowed: Destroy frees the context but not the bus, so the bus must outlive
    // the table.
    static_cast<HalBusContext*>(context)->Bus = bus;
    table->Destroy = HalBus_Destroy;
    table->Write = HalBus_Write;
    table->Read = HalBus_Read;
    table->Context = context;
    return RES_OK;
}

// Frees neither the table, which belongs to the caller, nor the bus.
RESULT HalBus_Destroy(HalBusFunctionTable* table) {
    if (!table || !table->Context) return RES_NULL_ARG;
    FreeMemory(table->Context);
    // Clearing the context makes a second Destroy, or a later Read or Write, return RES_NULL_ARG
    // instead of using freed memory.
    table->Context = nullptr;
    return RES_OK;
}

RESULT HalBus_Write(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                    PCVOID data, ULONG dataLength) {
    CBusInterface* bus = HalBus_Bus(table);
    // Returns the bus's own result; RES_NULL_ARG comes from here when the table is null or
    // destroyed.
    return bus ? bus->Write(subAddress, subAddressLength, data, dataLength, 0) : RES_NULL_ARG;
}

RESULT HalBus_Read(HalBusFunctionTable* table, PCVOID subAddress, ULONG subAddressLength,
                   PVOID data, ULONG dataLength) {
    CBusInterface* bus = HalBus_Bus(table);
    return bus ? bus->Read(subAddress, subAddressLength, data, dataLength, 0) : RES_NULL_ARG;
}

// The single place where the context is turned back into a bus; Read and Write both rely on its
// null result.
CBusInterface* HalBus_Bus(HalBusFunctionTable* table) {
    if (!table || !table->Context) return nullptr;
    return static_cast<HalBusContext*>(table->Context)->Bus;
}
