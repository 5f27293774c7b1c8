// The device object of the 550x bridge family (models 0x5500, 0x5501 and
// 0x5502): repairs the first memory range in configuration space when it
// does not match the assigned address, recognises a late 0x5500 that reports
// an early revision, builds the register files and the chip's services (two
// I2C masters, GPIO, SPI master, parallel host interface, clock generation
// unit, interrupt controller, the shared input mask) and the DMA ports 0, 2,
// 3, 5 to 11, opens a port stream per port, and moves the chip between D0 and
// D3.
//
// It is also the CPortBridge550x of its ports: the revision they program
// for, the subsystem id, PCI system-error reporting, and the ports' lock
// (the interrupt lock, with a spin lock of its own; see PortLock550x.h).
#pragma once

#include "driver/bridge/BridgeDeviceBase.h"
#include "driver/bridge/550x/PortBridge550x.h"

class CBridgePort;
class CSystemControlRegisters;
class CVideoInputRegisters550x;
class CTsInputRegisters550x;
class CAudioInputRegisters550x;
class CI2cRegisters;
class CPageTableUnitRegisters550x;
class CGpioRegisters550x;
class CGlobalRegisters550x;
class CClockRegisters550x;
class CSpiRegisters550x;
class CHostPortRegisters550x;
class CHostPortController550x;
class CInterruptRegisters550x;
class CBufferAddressRegisters550x;
class CClockUnit550x;
class CI2cMaster;
class CGpio550x;
class CSpiMaster550x;
class CInterruptController550x;
class CInputMask550x;
class CPort550x;
class COsDelay;
class COsSpinLock;

class CBridge550xDevice : public CBridgeDeviceBase, public CPortBridge550x {
public:
    static constexpr ULONG PORTS = 12;
    static constexpr ULONG I2C_BUSES = 2;
    static constexpr ULONG VIDEO_INPUTS = 2;
    static constexpr ULONG TS_INPUTS = 4;
    static constexpr ULONG AUDIO_INPUTS = 2;
    static constexpr ULONG SYSTEM_CONTROL_VALUE = 22;
    static constexpr ULONG PAGE_TABLE_ENABLE = 20;
    static constexpr ULONG PROBE_VALUE = 0x10000000;

    CBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus);
    ~CBridge550xDevice() override;

    ULONG I2cBusCount() override { return I2C_BUSES; }
    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                   DecoderChipOps* gateProvider) override;
    RESULT SetPowerState(ULONG state, ULONG wakeMode) override;
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override;
    RESULT OnHdmiReceiverCreated() override;
    void MarkSurpriseRemoved() override;

    // CPortBridge550x.
    ULONG GetPortRevision() override { return m_revision >= 2 ? m_revision : 0; }
    ULONG GetSubsystemId() override { return m_identity.SubsystemId; }
    // Below revision 2: bit 8 of the PCI command word on or off, and bit 1 of
    // the configuration dword 0x58 cleared. Returns 0.
    RESULT SetSystemErrorEnable(ULONG enable) override;
    ULONG HasHdmiReceiver() override { return m_hdmiReceiver; }
    void AcquirePortLock(PortLockHold550x* hold) override;
    void ReleasePortLock(PortLockHold550x* hold) override;

    // PCI power state 0 to 2 in the power-management control register 0x78
    // (not on the 0x5502); above 2 nothing is written. Returns 0.
    RESULT SetPciPowerState(ULONG state);

    UCHAR HdmiReceiverPresent() const { return (UCHAR)m_hdmiReceiver; }
    ULONG Revision() const { return m_revision; }
    CBridgePort* Port(ULONG index) const { return index < PORTS ? m_ports[index] : nullptr; }
    CClockUnit550x* ClockUnit() const { return m_clock; }
    CInputMask550x* InputMask() const { return m_inputMask; }

private:
    void Build();
    bool BuildPorts();
    CPort550x* Port550x(ULONG index) const;
    void PowerPorts(ULONG state);
    void PowerDown();
    void PowerUp();

    // False when the configuration request failed (the value is then 0 and
    // must not be written back).
    bool ReadConfig(ULONG offset, ULONG* value);
    void WriteConfig(ULONG offset, ULONG value);
    void WriteRegister(ULONG offset, ULONG value);
    ULONG ReadRegister(ULONG offset);

    ULONG m_hdmiReceiver = 0;
    ULONG m_revision = 0;
    CSystemControlRegisters* m_systemRegs = nullptr;
    CVideoInputRegisters550x* m_videoRegs[VIDEO_INPUTS] = {};
    CTsInputRegisters550x* m_tsRegs[TS_INPUTS] = {};
    CAudioInputRegisters550x* m_audioRegs[AUDIO_INPUTS] = {};
    CI2cRegisters* m_i2cRegs[I2C_BUSES] = {};
    CPageTableUnitRegisters550x* m_pageTableRegs = nullptr;
    CGpioRegisters550x* m_gpioRegs = nullptr;
    CGlobalRegisters550x* m_globalRegs = nullptr;
    CClockRegisters550x* m_clockRegs = nullptr;
    CSpiRegisters550x* m_spiRegs = nullptr;
    CHostPortRegisters550x* m_hostPortRegs = nullptr;
    CInterruptRegisters550x* m_interruptRegs = nullptr;
    CBufferAddressRegisters550x* m_bufferRegs = nullptr;
    CClockUnit550x* m_clock = nullptr;
    CGpio550x* m_gpio = nullptr;
    CSpiMaster550x* m_spi = nullptr;
    CHostPortController550x* m_hostPort = nullptr;
    CInterruptController550x* m_controller = nullptr;
    CInputMask550x* m_inputMask = nullptr;
    COsDelay* m_delay = nullptr;
    COsSpinLock* m_portHardwareLock = nullptr;
};
