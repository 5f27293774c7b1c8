// A chip on the bridge's SPI bus as a register bus: a write sends the
// device's write command, the sub-address and the data; a read sends the read
// command and the sub-address and then clocks the data in. Made by the
// bridge's OpenBus for the SPI bus index from the board's SPI device
// descriptor, in its packed form (byte 0 = 9, the eight configuration bytes,
// the read-command bytes, the write-command bytes) or as the 24-byte
// SpiDeviceDescriptor. The caller owns it; the master is not owned.
#pragma once

#include "driver/frame/buses/BusInterface.h"
#include "driver/bridge/SpiMaster.h"

class CSpiDevice : public CBusInterface {
public:
    static constexpr ULONG PACKED_HEADER = 9;
    static constexpr ULONG MAX_SUB_ADDRESS = 4;

    // Status 0 when the descriptor is valid and the command copies exist,
    // else RES_NOT_INITIALIZED.
    CSpiDevice(CSpiMaster* master, const UCHAR* descriptor, ULONG size);
    ~CSpiDevice() override;

    // Sub-address: 0 to 4 bytes, least significant first (9 beyond); the
    // master sends them in the order the device is configured for.
    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags = 0) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags = 0) override;
    RESULT SetPowerState(ULONG event) override;
    // RES_NULL_ARG for a null gate, 19 otherwise: the SPI bus has no gate.
    RESULT SetBusLock(CBusGate* gate) override;
    RESULT ReleaseBusLock() override { return RES_NOT_SUPPORTED; }

    CSpiDevice* AsSpiDevice() override { return this; }

    ULONG Status() const { return m_status; }
    const SpiDeviceDescriptor& Identity() const { return m_identity; }
    // The master the device's transfers go to (not owned; null when built
    // without one).
    CSpiMaster* Master() const { return m_master; }

private:
    bool CopyCommands(const UCHAR* read, const UCHAR* write);
    RESULT SubAddressValue(PCVOID subAddress, ULONG length, ULONG* value) const;

    ULONG m_status = RES_NOT_INITIALIZED;
    CSpiMaster* m_master = nullptr;
    SpiDeviceDescriptor m_identity = {};
    UCHAR* m_readCommand = nullptr;
    UCHAR* m_writeCommand = nullptr;
};
