// A chip on the 550x parallel host interface as a register bus: the window
// it is reached through. Made by the bridge's OpenBus for the host bus index
// from a 20-byte window description; the window is opened at once and closed
// again when the handle is deleted. The caller owns it; the controller is not
// owned.
#pragma once

#include "driver/frame/buses/BusInterface.h"

class CHostPortController550x;

class CHostPortWindow : public CBusInterface {
public:
    // Status: RES_INVALID_ARG for a description that is not 20 bytes, else the result of
    // opening the window.
    CHostPortWindow(CHostPortController550x* controller, const UCHAR* config, ULONG configSize);
    ~CHostPortWindow() override;

    // Register mode: a 1, 2 or 4-byte sub-address and 4 data bytes; framed
    // mode: a 2-byte sub-address (0 or 2 for reads) and any data length.
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    RESULT SetPowerState(ULONG event) override;
    // RES_NULL_ARG for a null gate, 19 otherwise: the host bus has no gate.
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

    ULONG Status() const { return m_status; }
    UCHAR Type() const { return m_type; }
    UCHAR Index() const { return m_index; }

private:
    ULONG m_status = RES_NOT_INITIALIZED;
    CHostPortController550x* m_controller;
    UCHAR m_type;
    UCHAR m_index;
};
