// The card's PCI configuration space as a bus: each access is a Plug and
// Play configuration request (IRP_MN_READ_CONFIG / IRP_MN_WRITE_CONFIG) sent
// to the card's functional device object and waited for.
#pragma once

#include "driver/frame/buses/BusInterface.h"

class CPciConfigBus : public CBusInterface {
public:
    // Status RES_NOT_INITIALIZED without a device object, else 0.
    explicit CPciConfigBus(PDEVICE_OBJECT target);
    ~CPciConfigBus() override;

    // The sub-address (1, 2 or 4 bytes) is the configuration-space offset,
    // the length the byte count. Works only below DISPATCH_LEVEL (73 there).
    // The result is 0 whatever the request completed with: a caller that
    // needs the data checks it for itself.
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    RESULT SetPowerState(ULONG event) override;
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    ULONG Status() const { return m_status; }

private:
    RESULT Transfer(UCHAR minorFunction, const void* subAddress, ULONG subAddressLength, void* buffer,
                    ULONG length);

    PDEVICE_OBJECT m_target;
    ULONG m_status;
};
