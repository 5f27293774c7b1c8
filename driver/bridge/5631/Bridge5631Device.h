// The device object of bridge model 5631: builds and owns the register
// files and every hardware service of the chip (interrupt controller, GPIO,
// clock manager, input router, indirect register port, on-chip memory
// window, transfer unit, infrared transceiver, four I2C masters, the SPI
// master and the capture ports), offers them through the interface table,
// opens bus handles and port streams, and moves the chip between the power
// states D0 to D3 one step at a time (only D1 <-> D2 powers the chip down
// and up; D0 <-> D1 changes the PCI power state or arms wake-up).
//
// Ports: video ports 0 and 2, stream ports 4 to 12 (12 also hands out its
// CPortControl) and the transport-stream output port 13 (CTsPort5631, on
// the output block 0x12E000); 1, 3 and 14 do not exist. A port that does not come up leaves its slot
// empty and OpenPort on it answers 17. Bus indices: 0-3 I2C devices, 4 an
// SPI device, 5 the register window.
//
// OpenPort and ClosePort (CBridgeDeviceBase) hold the bridge's spin lock
// around the stream table; everything else runs at passive level, one call
// at a time.
#pragma once

#include "driver/bridge/BridgeDeviceBase.h"
#include "driver/bridge/BridgeInfrared.h"

class CBridgeInputRouter;
class CCapturePort5631;
class CDmaChannelBlockRegisters;
class CI2cMaster;
class CI2cRegisters;
class COsDelay;
class COsSpinLock;
class CPortCommonRegisters;
class CSpiMaster5631;
class CSpiRegisters5631;
class CClockManager5631;
class CClockPowerRegisters5631;
class CDmaControlRegisters;
class CGlobalControlRegisters;
class CGpio5631;
class CGpioRegisters5631;
class CIndirectAccessRegisters;
class CIndirectRegisterPort;
class CInterruptController5631;
class CInterruptRegisters5631;
class CSramWindow;
class CSystemControlRegisters;
class CTransferUnit;
class CTransferUnitRegisters;
class CTsOutputRegisters5631;
class CTsPort5631;

class CBridge5631Device : public CBridgeDeviceBase {
public:
    // The PCIe core's identification register and the value that marks
    // variant 0 of the chip.
    static constexpr ULONG PCIE_CORE_IDENTIFICATION = 0x140054;
    static constexpr ULONG PCIE_CORE_VARIANT0 = 0x20070926;
    // Bit 9 of the PCIe core's configuration register selects where the
    // PCI power-management control register sits (0x44 set, 0x78 clear).
    static constexpr ULONG PCIE_CORE_CONFIGURATION = 0x140038;
    static constexpr ULONG PCIE_CORE_L1_CONTROL = 0x140044;
    static constexpr ULONG PCIE_CORE_PORT_MAP = 0x140200;
    static constexpr ULONG PORT_MAP_ENTRIES = 13;
    static constexpr ULONG PORT_COMMON_CONTROL = 0x141000;
    static constexpr ULONG PORT_COMMON_ENABLE = 0x141FF0;
    static constexpr ULONG PORTS = 15;
    static constexpr ULONG I2C_BUSES = 4;
    static constexpr ULONG BUS_SPI = 4;
    static constexpr ULONG BUS_REGISTERS = 5;
    static constexpr ULONG BOARD_SETTINGS_SIZE = 112;
    static constexpr ULONG WAKE_NONE = 0xFFFFFFFFu;
    static constexpr ULONG PM_STATUS_VARIANT = 0x44;
    static constexpr ULONG PM_STATUS_DEFAULT = 0x78;
    static constexpr ULONG PM_WRITE_ATTEMPTS = 5;

    // The infrared factory builds the infrared transceiver (none without it).
    CBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus, InfraredFactory infrared = nullptr);
    ~CBridge5631Device() override;

    ULONG I2cBusCount() override { return I2C_BUSES; }
    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                   DecoderChipOps* gateProvider) override;
    RESULT SetPowerState(ULONG state, ULONG wakeMode) override;
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override;
    RESULT OnHdmiReceiverCreated() override;
    RESULT GetInterface(ULONG id, ULONG instance, PVOID* object) override;
    // Interface 3 only: the decoder's clock route callback (a
    // CInterface3Adapter), handed to the clock manager; a second one is
    // refused (14) and not kept.
    RESULT SetInterface(ULONG id, ULONG instance, PVOID object) override;

    // Programs the chip's PCI power-management control and status register
    // (state 0 to 3; wake-up enabled when the infrared transceiver is ready).
    RESULT SetPciPowerState(ULONG state);

    CSramWindow* Sram() const { return m_sram; }
    CTransferUnit* TransferUnit() const { return m_transferUnit; }
    CBridgeInfrared* Infrared() const { return m_infrared; }
    ULONG Variant() const { return m_variant; }
    // A capture port (0 to 12); null for port 13 and ports that do not exist.
    CCapturePort5631* Port(ULONG index) const;
    // The transport-stream output port 13, or null when it did not come up.
    CTsPort5631* TsPort() const;
    CSpiMaster5631* SpiMaster() const { return m_spi; }
    bool WakeArmed() const { return m_wakeArmed != 0; }

private:
    RESULT Build();
    RESULT BuildBuses();
    void BuildPorts();
    void DeletePorts();
    void ReadEnableL1();
    ULONG ReadRegister(ULONG offset);
    void WriteRegister(ULONG offset, ULONG value);
    void WritePortMap();
    void PowerUp();
    void PowerDown();
    void PortPowerHooks(ULONG state);
    RESULT ApplyPortParameters(const UCHAR* block);

    ULONG m_enableL1 = 1;
    UCHAR m_configVariant = 0;
    UCHAR m_wakeArmed = 0;
    COsDelay* m_delay = nullptr;
    CPortCommonRegisters* m_portCommon = nullptr;
    CDmaChannelBlockRegisters* m_channelBlocks[PORTS] = {};
    CI2cRegisters* m_i2cRegs[I2C_BUSES] = {};
    CSpiRegisters5631* m_spiRegs = nullptr;
    CSpiMaster5631* m_spi = nullptr;

    ULONG m_variant = 1;
    CSystemControlRegisters* m_systemRegs = nullptr;
    CInterruptRegisters5631* m_interruptRegs = nullptr;
    CGlobalControlRegisters* m_globalRegs = nullptr;
    CClockPowerRegisters5631* m_clockPowerRegs = nullptr;
    CDmaControlRegisters* m_dmaRegs = nullptr;
    CGpioRegisters5631* m_gpioRegs = nullptr;
    CIndirectAccessRegisters* m_indirectRegs = nullptr;
    CTransferUnitRegisters* m_transferRegs = nullptr;
    // The two transport-stream output blocks (0x12E000 feeds port 13).
    CTsOutputRegisters5631* m_tsOutputRegs[2] = {};
    CInterruptController5631* m_controller = nullptr;
    CGpio5631* m_gpio = nullptr;
    CClockManager5631* m_clockManager = nullptr;
    CBridgeInputRouter* m_inputRouter = nullptr;
    CIndirectRegisterPort* m_indirectPort = nullptr;
    CSramWindow* m_sram = nullptr;
    CTransferUnit* m_transferUnit = nullptr;
    InfraredFactory m_infraredFactory;
    CBridgeInfrared* m_infrared = nullptr;
};
