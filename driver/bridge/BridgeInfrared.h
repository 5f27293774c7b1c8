// The infrared transceiver a bridge carries, as the bridge sees it. The
// transceiver is a component (above the bridge), so the bridge does not build
// it itself: the card hands the bridge factory a maker, the bridge calls it
// with the parts of its infrared block at the moment it would build any other
// sub-object, publishes the result as its infrared hardware, moves it with
// the card's power state and deletes it before the parts it lent.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class CBusInterface;
class CClockManager;
class CGpio;
class CInterruptController;
class COnChipMemory;
class CRegister;
class COsServicesBase;
class CTransferChannels;

// What the bridge asks of the transceiver it carries.
class CBridgeInfrared {
public:
    virtual ~CBridgeInfrared() = default;

    // Asked before a PCI power change (the answer is not used).
    virtual RESULT IsReady(UCHAR* ready) = 0;
    virtual UCHAR IsStarted() = 0;
    // Moves the transceiver with the card: state 0 on, 1 asleep with the
    // wake mode armed.
    virtual RESULT SetPowerState(ULONG state, ULONG mode) = 0;
    // The object the bridge publishes under INTERFACE_ID_IR_HARDWARE.
    virtual PVOID HardwareInterface() = 0;
};

// The parts of the bridge's infrared block the transceiver works on, through
// the bridge's neutral interfaces (none owned by it; all outlive it). The
// transceiver lays its own register files over the register window.
struct InfraredBlockParts {
    COsServicesBase* Os;
    CGpio* Gpio;
    CInterruptController* Controller;
    CBusInterface* Registers;   // the bridge's register window
    CRegister* InfraredClock;   // the infrared unit's clock control
    COnChipMemory* Memory;      // rings and chain links
    CTransferChannels* Transfer; // the channels that move edges to and from the memory
    CClockManager* Clock;
    ULONG Variant;
};

// Builds the transceiver over the parts; null when memory ran out. The
// object's status is the transceiver's own business (operations of one that
// did not come up answer its status).
using InfraredFactory = CBridgeInfrared* (*)(const InfraredBlockParts& parts);
