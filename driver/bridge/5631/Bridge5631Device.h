// The device object of bridge model 5631, as far as its sub-objects exist:
// the register files, the interrupt controller, GPIO, clock manager, input
// router, indirect register port, on-chip memory window, transfer unit and
// infrared transceiver, offered through the interface table. Buses, ports, board settings and the
// chip's power sequence are added by the full device object; until then
// those operations answer 19 (OpenBus), 17 (ports) or only keep the state.
#pragma once

#include "driver/bridge/BridgeDeviceBase.h"

class CBridgeInputRouter;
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
class CInfraredControlRegisters;
class CInfraredRegisters;
class CIrTransceiver5631;
class CSramWindow;
class CSystemControlRegisters;
class CTransferUnit;
class CTransferUnitRegisters;

class CBridge5631Device : public CBridgeDeviceBase {
public:
    // The PCIe core's identification register and the value that marks
    // variant 0 of the chip.
    static constexpr ULONG PCIE_CORE_IDENTIFICATION = 0x140054;
    static constexpr ULONG PCIE_CORE_VARIANT0 = 0x20070926;

    CBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                      CPciConfigBus* configBus);
    ~CBridge5631Device() override;

    RESULT OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                   DecoderChipOps* gateProvider) override;
    RESULT GetGpio(CGpio** gpio) override;
    RESULT ReleaseGpio(CGpio* gpio) override;
    RESULT SetPowerState(ULONG state, ULONG wakeMode) override;
    RESULT ApplyBoardSettings(const UCHAR* payload, ULONG size) override;
    RESULT GetInterruptController(CInterruptController** controller) override;
    RESULT OpenPort(ULONG portIndex, CPortStream** stream) override;
    RESULT ClosePort(CPortStream* stream) override;
    RESULT OnHdmiReceiverCreated() override;

    CSramWindow* Sram() const { return m_sram; }
    CTransferUnit* TransferUnit() const { return m_transferUnit; }
    CIrTransceiver5631* Infrared() const { return m_infrared; }
    ULONG Variant() const { return m_variant; }

private:
    RESULT Build();

    ULONG m_variant = 1;
    CSystemControlRegisters* m_systemRegs = nullptr;
    CInterruptRegisters5631* m_interruptRegs = nullptr;
    CGlobalControlRegisters* m_globalRegs = nullptr;
    CClockPowerRegisters5631* m_clockPowerRegs = nullptr;
    CDmaControlRegisters* m_dmaRegs = nullptr;
    CGpioRegisters5631* m_gpioRegs = nullptr;
    CIndirectAccessRegisters* m_indirectRegs = nullptr;
    CTransferUnitRegisters* m_transferRegs = nullptr;
    CInfraredControlRegisters* m_infraredControlRegs = nullptr;
    CInfraredRegisters* m_infraredRegs = nullptr;
    CInterruptController5631* m_controller = nullptr;
    CGpio5631* m_gpio = nullptr;
    CClockManager5631* m_clockManager = nullptr;
    CBridgeInputRouter* m_inputRouter = nullptr;
    CIndirectRegisterPort* m_indirectPort = nullptr;
    CSramWindow* m_sram = nullptr;
    CTransferUnit* m_transferUnit = nullptr;
    CIrTransceiver5631* m_infrared = nullptr;
};
