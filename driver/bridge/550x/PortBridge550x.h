// What a 550x DMA port needs of its bridge device: the chip revision it
// programs for, the board's subsystem id, the PCI system-error reporting
// that is switched off while a port rewrites its page-table registers, and
// the lock of what the ports share (see PortLock550x.h). The 550x bridge
// device implements it next to CBridgeDevice.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class COsSpinLock;
class CInterruptSync;

// What AcquirePortLock took, for ReleasePortLock.
struct PortLockHold550x {
    COsSpinLock* spinLock;   // null when nothing was taken
    CInterruptSync* sync;    // null when no interrupt lock was taken
    KIRQL interruptIrql;
};

class CPortBridge550x {
public:
    // The revision the ports see: the chip's when it is 2 or more, else 0.
    virtual ULONG GetPortRevision() = 0;
    virtual ULONG GetSubsystemId() = 0;
    // Below revision 2: bit 8 of the PCI command word on or off. Returns 0.
    virtual RESULT SetSystemErrorEnable(ULONG enable) = 0;
    // 1 once an HDMI receiver was created on the card (the video ports then
    // take their capture window from the digital-source table).
    virtual ULONG HasHdmiReceiver() = 0;
    // The ports' lock: at passive or dispatch level the bridge's spin lock,
    // then the card's interrupt lock once the interrupt is connected; above
    // dispatch level the caller runs inside the interrupt lock already (the
    // ISR, or a port started by its stream from inside it) and nothing is
    // taken.
    virtual void AcquirePortLock(PortLockHold550x* hold) = 0;
    virtual void ReleasePortLock(PortLockHold550x* hold) = 0;

protected:
    ~CPortBridge550x() = default;
};
