#include "driver/bridge/5631/Bridge5631Device.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/5631/Gpio5631.h"
#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/bridge/5631/IndirectAccessRegisters.h"
#include "driver/bridge/5631/InfraredControlRegisters.h"
#include "driver/bridge/5631/InfraredRegisters.h"
#include "driver/bridge/5631/IndirectRegisterPort.h"
#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"
#include "driver/bridge/5631/SramWindow.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/components/infrared/IrTransceiver5631.h"
#include "driver/frame/MmioBus.h"

CBridgeDeviceBase* NewBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                       CPciConfigBus* configBus) {
    return new CBridge5631Device(identity, os, registerBus, configBus);
}

CBridge5631Device::CBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus)
    : CBridgeDeviceBase(identity, os, registerBus, configBus) {
    if (identity && os && registerBus) m_status = Build();
}

RESULT CBridge5631Device::Build() {
    CMmioBus* bus = m_registerBus;
    ULONG offset = PCIE_CORE_IDENTIFICATION;
    ULONG identification = 0;
    if (bus->Read(&offset, sizeof offset, &identification, sizeof identification) == RES_OK &&
        identification == PCIE_CORE_VARIANT0)
        m_variant = 0;

    m_systemRegs = new CSystemControlRegisters(bus, CSystemControlRegisters::BASE_5631);
    m_interruptRegs = new CInterruptRegisters5631(bus);
    m_globalRegs = new CGlobalControlRegisters(bus);
    m_clockPowerRegs = new CClockPowerRegisters5631(bus);
    m_dmaRegs = new CDmaControlRegisters(bus);
    m_gpioRegs = new CGpioRegisters5631(bus);
    m_indirectRegs = new CIndirectAccessRegisters(bus);
    m_transferRegs = new CTransferUnitRegisters(bus);
    m_infraredControlRegs = new CInfraredControlRegisters(bus);
    m_infraredRegs = new CInfraredRegisters(bus);
    if (!m_systemRegs || !m_interruptRegs || !m_globalRegs || !m_clockPowerRegs || !m_dmaRegs || !m_gpioRegs ||
        !m_indirectRegs || !m_transferRegs || !m_infraredControlRegs || !m_infraredRegs)
        return RES_NOT_INITIALIZED;

    m_controller = new CInterruptController5631(m_interruptRegs, m_systemRegs, m_os, this);
    m_gpio = new CGpio5631(m_gpioRegs, m_os);
    m_clockManager = new CClockManager5631(m_os, m_globalRegs, m_clockPowerRegs, m_dmaRegs, m_variant);
    m_inputRouter = new CBridgeInputRouter(m_os, m_globalRegs);
    m_indirectPort = new CIndirectRegisterPort(m_os, m_indirectRegs, m_systemRegs);
    m_sram = new CSramWindow(bus, m_os);
    if (!m_controller || !m_gpio || !m_clockManager || !m_inputRouter || !m_indirectPort || !m_sram)
        return RES_NOT_INITIALIZED;
    if (m_controller->Status() != RES_OK || m_gpio->Status() != RES_OK || m_clockManager->Status() != RES_OK ||
        m_inputRouter->Status() != RES_OK || m_indirectPort->Status() != RES_OK || m_sram->Status() != RES_OK)
        return RES_NOT_INITIALIZED;
    m_transferUnit = new CTransferUnit(m_os, m_transferRegs, m_clockPowerRegs, m_sram, m_controller);
    if (!m_transferUnit || m_transferUnit->Status() != RES_OK) return RES_NOT_INITIALIZED;
    m_infrared = new CIrTransceiver5631(m_os, m_gpio, m_controller, m_infraredControlRegs, m_infraredRegs,
                                        m_clockPowerRegs, m_sram, m_transferUnit, m_clockManager, m_controller,
                                        m_variant);
    if (!m_infrared) return RES_NOT_INITIALIZED;

    RESULT result = RES_OK;
    const struct {
        ULONG id;
        ULONG instance;
        PVOID object;
        bool counted;
    } interfaces[] = {
        {INTERFACE_ID_DEVICE, 0, static_cast<CBridgeDevice*>(this), true},
        {INTERFACE_ID_BRIDGE, 0, static_cast<CBridgeDevice*>(this), true},
        {INTERFACE_ID_GPIO, 0, static_cast<CGpio*>(m_gpio), true},
        {INTERFACE_ID_CLOCK, 0, m_clockManager, true},
        {INTERFACE_ID_INTERRUPT, 0, static_cast<CInterruptController*>(m_controller), true},
        {INTERFACE_ID_INTERRUPT, 1, static_cast<CInterruptController*>(m_transferUnit), true},
        {INTERFACE_ID_INPUT_ROUTER, 0, m_inputRouter, false},
        {INTERFACE_ID_INDIRECT_REGISTERS, 0, m_indirectPort, true},
        {INTERFACE_ID_IR_HARDWARE, 0, static_cast<CIrTransceiver*>(m_infrared), true},
    };
    for (const auto& i : interfaces) {
        if (result == RES_OK) result = AddInterface(i.id, i.instance, i.object, i.counted);
    }
    return result == RES_OK ? RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

CBridge5631Device::~CBridge5631Device() {
    delete m_infrared;
    delete m_transferUnit;
    delete m_sram;
    delete m_indirectPort;
    delete m_inputRouter;
    delete m_clockManager;
    delete m_gpio;
    delete m_controller;
    delete m_infraredRegs;
    delete m_infraredControlRegs;
    delete m_transferRegs;
    delete m_indirectRegs;
    delete m_gpioRegs;
    delete m_dmaRegs;
    delete m_clockPowerRegs;
    delete m_globalRegs;
    delete m_interruptRegs;
    delete m_systemRegs;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CBridge5631Device::OpenBus(ULONG, const UCHAR* configuration, ULONG configurationSize, CBusInterface** bus,
                                  DecoderChipOps*) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!configuration || !bus || configurationSize == 0) return RES_INVALID_ARG;
    *bus = nullptr;
    return RES_NOT_SUPPORTED;
}

RESULT CBridge5631Device::GetGpio(CGpio** gpio) {
    if (m_status != RES_OK) return m_status;
    if (!gpio) return RES_INVALID_ARG;
    *gpio = m_gpio;
    return RES_OK;
}

RESULT CBridge5631Device::ReleaseGpio(CGpio* gpio) {
    if (m_status != RES_OK) return m_status;
    return gpio ? RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge5631Device::SetPowerState(ULONG state, ULONG) {
    if (state > 3) return RES_NOT_SUPPORTED;
    m_powerState = state;
    return RES_OK;
}

RESULT CBridge5631Device::ApplyBoardSettings(const UCHAR* payload, ULONG) {
    if (m_status != RES_OK) return m_status;
    return payload ? RES_OK : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge5631Device::GetInterruptController(CInterruptController** controller) {
    if (m_status != RES_OK) return m_status;
    if (!controller) return RES_INVALID_ARG;
    *controller = m_controller;
    return RES_OK;
}

RESULT CBridge5631Device::OpenPort(ULONG portIndex, CPortStream** stream) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!stream || portIndex >= 15) return RES_INVALID_ARG;
    return RES_NOT_INITIALIZED; // the capture ports come with the streaming core
}

RESULT CBridge5631Device::ClosePort(CPortStream* stream) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    return stream ? (RESULT)RES_NOT_FOUND : (RESULT)RES_INVALID_ARG;
}

RESULT CBridge5631Device::OnHdmiReceiverCreated() {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}
