// One device on an I2C master, as a register bus: the sub-address goes out
// most significant byte first, followed by the data, in one transaction. A
// device behind a decoder chip's gate, or behind a gate object, has the gate
// opened before and closed after every transfer.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/buses/BusInterface.h"
#include "driver/frame/buses/SerialWritePart.h"

struct DecoderChipOps;
struct DecoderGateControl;

class CI2cDevice : public CBusInterface {
public:
    // Ready (status 0) when it has a master and a non-zero address.
    CI2cDevice(CSerialBus* master, UCHAR deviceAddress, DecoderChipOps* gateProvider);
    ~CI2cDevice() override;

    RESULT Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                 ULONG flags) override;
    RESULT Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength,
                ULONG flags) override;
    RESULT SetPowerState(ULONG event) override;
    // Keeps a gate object: RES_INVALID_ARG for null, 13 when one is already set.
    RESULT SetBusLock(CBusGate* gate) override;
    // Closes the gate object (which stays set): RES_NOT_SUPPORTED when none is set.
    RESULT ReleaseBusLock() override;

    ULONG Status() const { return m_status; }
    UCHAR DeviceAddress() const { return m_address; }

private:
    RESULT Transfer(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                    bool isRead);
    void ReleaseGateTable(DecoderGateControl* gateTable);
    RESULT OpenGate(DecoderGateControl** gateTable);
    void CloseGate(DecoderGateControl* gateTable);

    ULONG m_status;
    CSerialBus* m_master;
    CBusGate* m_gate;
    UCHAR m_address;
    DecoderChipOps* m_gateProvider;
};
