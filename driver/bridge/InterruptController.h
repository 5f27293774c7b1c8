// The interrupt road of the card.
//
// CInterruptHandler: what the device's ISR and DPC call (the bridge's
// controller, with null data and size 0) and what the controller calls for
// every registered handler (with a pointer to a ULONG holding the vector and
// size 4). Service runs at the device's interrupt level, Deferred at
// DISPATCH_LEVEL in the device's DPC.
//
// CInterruptController: the bridge's interrupt block. Service answers
// INTERRUPT_NOT_MINE (62) when the interrupt is not the card's and
// INTERRUPT_QUEUE_DPC (83) when the DPC must run; it counts one pending event
// per handler registered on a vector that fired and calls that handler's
// Service at once. Deferred delivers at most two pending events per handler
// and pass to the handler's Deferred.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CInterruptSync;

constexpr RESULT INTERRUPT_NOT_MINE = RES_WRONG_STATE; // 62
constexpr RESULT INTERRUPT_QUEUE_DPC = RES_QUEUE_DPC;  // 83

// Vector configuration words: bits 24-25 hold the vector's mode field.
constexpr ULONG INTERRUPT_MODE_FIELD_MASK = 0x3000000;
constexpr ULONG INTERRUPT_MODE_FIELD_DEFAULT = 0x1000000;

class CInterruptHandler : public CPoolObject {
public:
    ~CInterruptHandler() override = default;
    virtual RESULT Service(PVOID data, ULONG size) = 0;
    virtual RESULT Deferred(PVOID data, ULONG size) = 0;
};

class CInterruptController : public CInterruptHandler {
public:
    ~CInterruptController() override = default;
    // 0; 17 not built; RES_INVALID_ARG for a null handler, a vector out of range or a full
    // table. Mode 0, 1, 2 select the vector's mode field 2, 1, 3 (others 1).
    virtual RESULT RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler* handler) = 0;
    // Removes every registration of the handler on the vector.
    virtual void UnregisterHandler(ULONG vector, CInterruptHandler* handler) = 0;
    // Power states 0..3 (D0..D3); 19 above 3.
    virtual RESULT SetPowerState(ULONG state) = 0;
};

// The vector's mode field for a registration mode.
constexpr ULONG InterruptModeField(ULONG mode) {
    return mode == 0 ? 0x2000000 : mode == 2 ? 0x3000000 : 0x1000000;
}
