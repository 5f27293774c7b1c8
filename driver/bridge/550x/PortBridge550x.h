// What a 550x DMA port needs of its bridge device: the chip revision it
// programs for, the board's subsystem id, and the PCI system-error reporting
// that is switched off while a port rewrites its page-table registers, and
// the lock the video and VBI ports of one input share. The
// 550x bridge device implements it next to CBridgeDevice.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

class COsSpinLock;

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
    // The lock of the control register of the video input block that the
    // port works on: the same lock for ports 0 and 2 (block 0x0000), and for
    // ports 3 and 5 (block 0x1000); null for the other ports.
    virtual COsSpinLock* GetInputControlLock(ULONG port) = 0;

protected:
    ~CPortBridge550x() = default;
};
