// The register window of the card's memory range 0 as a bus: one aligned
// 32-bit register access per request. The bridge builds all its register
// files on it. No locking: each access is a single load or store, and
// read-modify-write sequences are serialised by the register files above.
// Usable at any IRQL, the interrupt service routine included.
#pragma once

#include "driver/frame/buses/BusInterface.h"

class CDeviceObject;

class CMmioBus : public CBusInterface {
public:
    // Status RES_NOT_INITIALIZED without a window or with length 0, else 0. The window and the
    // owner are not owned.
    CMmioBus(PVOID window, ULONG windowLength, CDeviceObject* owner);
    ~CMmioBus() override;

    // Sub-address of 2 or 4 bytes: the byte offset in the window (rounded
    // down to a register); data size 4. After surprise removal (status 11)
    // Read leaves 0xFFFFFFFF in the data and returns 11.
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    RESULT SetPowerState(ULONG event) override;
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override;

    ULONG Status() const { return m_status; }
    CDeviceObject* Owner() const { return m_owner; }

private:
    // The register address for a request in *reg, or the refusal.
    RESULT Locate(const void* subAddress, ULONG subAddressLength, const void* data, ULONG dataLength,
                  volatile ULONG** reg) const;
    // A read while the bus is not ready: ones in the data after surprise
    // removal; the bus status.
    RESULT Unavailable(void* data, ULONG dataLength) const;

    PUCHAR m_window;
    ULONG m_windowLength;
    // Aligned register offsets below this lie wholly in the window (its
    // length less 3; 0 for a window shorter than a register).
    ULONG m_registerLimit;
    ULONG m_status;
    CDeviceObject* m_owner;
};
