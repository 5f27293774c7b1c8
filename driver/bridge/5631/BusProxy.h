// The raw register window of a 5631 bridge handed to a component as a bus
// (OpenBus with bus index 5): every operation goes to the register window
// bus unchanged. The caller owns the proxy; the bus is not owned.
#pragma once

#include "driver/frame/buses/BusInterface.h"

class CMmioBus;

class CBusProxy : public CBusInterface {
public:
    // Status 0 with a bus, else RES_NOT_INITIALIZED.
    explicit CBusProxy(CMmioBus* bus);
    ~CBusProxy() override;

    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    RESULT SetPowerState(ULONG event) override;
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    ULONG Status() const { return m_status; }

private:
    ULONG m_status;
    CMmioBus* m_bus;
};
