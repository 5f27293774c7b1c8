// What a 550x DMA port needs of its bridge device: the chip revision it
// programs for, the board's subsystem id, and the PCI system-error reporting
// that is switched off while a port rewrites its page-table registers. The
// 550x bridge device implements it next to CBridgeDevice.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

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

protected:
    ~CPortBridge550x() = default;
};
