/*
 * Brings up the 5631 bridge and hands out its parts. Construction runs Build, which makes the
 * register files first, then the services on top of them, then the buses and ports, and at last
 * registers the interfaces that other code looks up by id. The outcome is kept in m_status, which
 * OpenBus, SetInterface and OnHdmiReceiverCreated check before doing anything. A missing service
 * or bus fails the whole device, whereas a missing port only leaves its slot empty. The destructor
 * takes apart whatever Build managed to create.
 */
#include "driver/bridge/5631/Bridge5631Device.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/I2cRegisters.h"
#include "driver/bridge/5631/BusProxy.h"
#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/bridge/5631/SpiMaster5631.h"
#include "driver/bridge/5631/SpiRegisters5631.h"
#include "driver/bridge/5631/StreamPort5631.h"
#include "driver/bridge/5631/TsOutputRegisters5631.h"
#include "driver/bridge/5631/TsPort5631.h"
#include "driver/bridge/5631/VideoPort5631.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/registry/Registry.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/ClockPowerRegisters5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/GlobalControlRegisters.h"
#include "driver/bridge/5631/Gpio5631.h"
#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/bridge/5631/IndirectAccessRegisters.h"
#include "driver/bridge/5631/IndirectRegisterPort.h"
#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"
#include "driver/bridge/5631/SramWindow.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/bridge/5631/TransferUnitRegisters.h"
#include "driver/frame/buses/MmioBus.h"

// The caller gets an object even if the bring-up failed, so the status has to be checked before
// use.
CBridgeDeviceBase* NewBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                       CPciConfigBus* configBus, InfraredFactory infrared) {
    return new CBridge5631Device(identity, os, registerBus, configBus, infrared);
}

// Build needs the identity, the OS services and the register bus. A null infrared factory is
// allowed and gives a device without infrared.
CBridge5631Device::CBridge5631Device(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus, InfraredFactory infrared)
    : CBridgeDeviceBase(identity, os, registerBus, configBus, {PORTS, I2C_BUSES, true, false}),
      m_infraredFactory(infrared) {
    if (identity && os && registerBus) m_status = Build();
}

// The transport-stream output's slot is refused because it holds a CTsPort5631, which has its own
// accessor; the cast below would be wrong for it. Null also comes back for a slot whose port does
// not exist or did not come up, so callers must test the result.
CCapturePort5631* CBridge5631Device::Port(ULONG index) const {
    if (index >= PORTS || index == CTsPort5631::PORT_NUMBER) return nullptr;
    return static_cast<CCapturePort5631*>(m_ports[index]);
}

CTsPort5631* CBridge5631Device::TsPort() const {
    return static_cast<CTsPort5631*>(m_ports[CTsPort5631::PORT_NUMBER]);
}

// A failed read gives all ones, which a caller cannot tell from a register that really holds that
// value.
ULONG CBridge5631Device::ReadRegister(ULONG offset) {
    ULONG value = 0;
    if (m_registerBus->Read(&offset, sizeof offset, &value, sizeof value) != RES_OK) return 0xFFFFFFFFu;
    return value;
}

void CBridge5631Device::WriteRegister(ULONG offset, ULONG value) {
    m_registerBus->Write(&offset, sizeof offset, &value, sizeof value);
}

// Writes an identity map: each entry is four bytes and receives its own index, so entry 5, at
// offset 0x14 from the start, becomes 5.
void CBridge5631Device::WritePortMap() {
    for (ULONG i = 0; i < PORT_MAP_ENTRIES; ++i) WriteRegister(PCIE_CORE_PORT_MAP + 4 * i, i);
}

// The member changes only when the value was read successfully; otherwise it keeps its initial
// setting. The registry object belongs to this method and is deleted after the one read.
void CBridge5631Device::ReadEnableL1() {
    CRegistry* registry = m_os->CreateRegistry(nullptr);
    if (!registry) return;
    ULONG value = 1;
    if (registry->ReadDword("Enable_L1", &value, "DeviceParameters", 1) == RES_OK) m_enableL1 = value;
    delete registry;
}

// Returns at the first failure without undoing anything: the parts made so far stay in their
// members for the destructor to delete. The order matters, as later constructors take earlier
// objects as arguments.
RESULT CBridge5631Device::Build() {
    CMmioBus* bus = m_registerBus;
    ReadEnableL1();
    m_portLock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
    if (!m_portLock || !m_delay) return RES_NOT_INITIALIZED;

    m_portCommon = new CPortCommonRegisters(bus);
    if (!m_portCommon) return RES_NOT_INITIALIZED;
    // Keeps bit 9 alone, so 0x200 gives 1. A failed read gives 1 too, and that keeps the L1 write
    // further down from happening.
    m_configVariant = (ReadRegister(PCIE_CORE_CONFIGURATION) >> 9) & 1;
    // Must be settled before the clock manager and the infrared block are made, because both
    // receive the variant by argument.
    if (ReadRegister(PCIE_CORE_IDENTIFICATION) == PCIE_CORE_VARIANT0) m_variant = 0;

    m_systemRegs = new CSystemControlRegisters(bus, CSystemControlRegisters::BASE_5631);
    m_interruptRegs = new CInterruptRegisters5631(bus);
    m_globalRegs = new CGlobalControlRegisters(bus);
    m_clockPowerRegs = new CClockPowerRegisters5631(bus);
    m_dmaRegs = new CDmaControlRegisters(bus);
    m_gpioRegs = new CGpioRegisters5631(bus);
    m_indirectRegs = new CIndirectAccessRegisters(bus);
    m_transferRegs = new CTransferUnitRegisters(bus);
    if (!m_systemRegs || !m_interruptRegs || !m_globalRegs || !m_clockPowerRegs || !m_dmaRegs || !m_gpioRegs ||
        !m_indirectRegs || !m_transferRegs)
        return RES_NOT_INITIALIZED;

    m_controller = new CInterruptController5631(m_interruptRegs, m_systemRegs, m_os, this);
    m_gpio = new CGpio5631(m_gpioRegs, m_os);
    m_clockManager = new CClockManager5631(m_os, m_globalRegs, m_clockPowerRegs, m_dmaRegs, m_variant);
    m_inputRouter = new CBridgeInputRouter(m_os, m_globalRegs);
    m_indirectPort = new CIndirectRegisterPort(m_os, m_indirectRegs, m_systemRegs);
    WritePortMap();
    m_sram = new CSramWindow(bus, m_os);
    Publish(m_gpio, m_controller);
    if (!m_controller || !m_gpio || !m_clockManager || !m_inputRouter || !m_indirectPort || !m_sram)
        return RES_NOT_INITIALIZED;
    // A pointer alone is not enough: each service reports through Status whether its own
    // construction worked.
    if (m_controller->Status() != RES_OK || m_gpio->Status() != RES_OK || m_clockManager->Status() != RES_OK ||
        m_inputRouter->Status() != RES_OK || m_indirectPort->Status() != RES_OK || m_sram->Status() != RES_OK)
        return RES_NOT_INITIALIZED;
    // Made only after the checks above, since it is built on the SRAM window and the interrupt
    // controller.
    m_transferUnit = new CTransferUnit(m_os, m_transferRegs, m_clockPowerRegs, m_sram, m_controller);
    if (!m_transferUnit || m_transferUnit->Status() != RES_OK) return RES_NOT_INITIALIZED;
    // Without a factory the infrared block is simply left out and its interface is not registered.
    // A factory that returns null, however, fails the whole device.
    if (m_infraredFactory) {
        const InfraredBlockParts parts = {m_os,
                                          m_gpio,
                                          m_controller,
                                          bus,
                                          m_clockPowerRegs->InfraredClock(),
                                          m_sram,
                                          m_transferUnit,
                                          m_clockManager,
                                          m_variant};
        m_infrared = m_infraredFactory(parts);
        if (!m_infrared) return RES_NOT_INITIALIZED;
    }
    WriteRegister(PORT_COMMON_ENABLE, 1);
    // The buses are required, but BuildPorts returns nothing because the device can run with ports
    // absent.
    if (BuildBuses() != RES_OK) return RES_NOT_INITIALIZED;
    BuildPorts();
    // Written only when the configuration bit is 0 and the registry setting is 0; any other
    // combination leaves the register untouched.
    if (m_configVariant == 0 && m_enableL1 == 0) WriteRegister(PCIE_CORE_L1_CONTROL, 2);

    RESULT result = RES_OK;
    // The objects are stored as PVOID, which loses their type. Each is first cast to the interface
    // class a user will cast back to, because a base class may lie at a different address from the
    // whole object. A new row needs the same cast.
    const struct {
        ULONG id;
        ULONG instance;
        PVOID object;
        bool counted;
    } interfaces[] = {
        {INTERFACE_ID_DEVICE, 0, static_cast<CBridgeDevice*>(this), true},
        {INTERFACE_ID_BRIDGE, 0, static_cast<CBridgeDevice*>(this), true},
        {INTERFACE_ID_GPIO, 0, static_cast<CGpio*>(m_gpio), true},
        {INTERFACE_ID_CLOCK, 0, static_cast<CClockManager*>(m_clockManager), true},
        {INTERFACE_ID_INTERRUPT, 0, static_cast<CInterruptController*>(m_controller), true},
        {INTERFACE_ID_INTERRUPT, 1, static_cast<CInterruptController*>(m_transferUnit), true},
        {INTERFACE_ID_INPUT_ROUTER, 0, static_cast<CInputRouter*>(m_inputRouter), false},
        {INTERFACE_ID_INDIRECT_REGISTERS, 0, static_cast<CIndirectRegisters*>(m_indirectPort), true},
    };
    // The first failure sticks: later rows are skipped, and so are the infrared and port-control
    // registrations below.
    for (const auto& i : interfaces) {
        if (result == RES_OK) result = AddInterface(i.id, i.instance, i.object, i.counted);
    }
    if (result == RES_OK && m_infrared)
        result = AddInterface(INTERFACE_ID_IR_HARDWARE, 0, m_infrared->HardwareInterface(), true);
    // The port-control id counts 1 even when port 12 could not be built;
    // GetInterface then hands out a null object.
    CStreamPort5631* controlPort = static_cast<CStreamPort5631*>(m_ports[CStreamPort5631::CONTROL_PORT]);
    if (result == RES_OK)
        result = AddInterface(INTERFACE_ID_PORT_CONTROL, 0,
                              controlPort ? static_cast<PVOID>(static_cast<CPortControl*>(controlPort))
                                          : static_cast<PVOID>(this),
                              true);
    // Whatever error a registration gave, the device reports the single code for not initialized.
    return result == RES_OK ? RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

// The position in the address list is the bus index that OpenBus accepts, so reordering the list
// would move devices to other buses. Any failure here makes Build fail, and the parts already
// stored are left to the destructor.
RESULT CBridge5631Device::BuildBuses() {
    static const ULONG i2cBases[I2C_BUSES] = {0x109000, 0x10A000, 0x10B000, 0x10C000};
    for (ULONG i = 0; i < I2C_BUSES; ++i) {
        m_i2cRegs[i] = new CI2cRegisters(m_registerBus, i2cBases[i]);
        if (!m_i2cRegs[i]) return RES_NOT_INITIALIZED;
        m_i2c[i] = new CI2cMaster(m_i2cRegs[i], 1, m_os);
        if (!m_i2c[i]) return RES_NOT_INITIALIZED;
    }
    m_spiRegs = new CSpiRegisters5631(m_registerBus);
    if (!m_spiRegs) return RES_NOT_INITIALIZED;
    m_spi = new CSpiMaster5631(m_spiRegs, m_os);
    // Initialize has to run before the status is judged, and both must succeed.
    if (!m_spi || m_spi->Initialize() != RES_OK || m_spi->Status() != RES_OK) return RES_NOT_INITIALIZED;
    return RES_OK;
}

void CBridge5631Device::BuildPorts() {
    // Channel block and vector of each capture port; ports 1, 3 and 14 do
    // not exist, 13 (the transport-stream output) follows the table.
    static const struct {
        ULONG port;
        ULONG channelBlock;
        ULONG channels;
        ULONG vector;
    } table[] = {
        {0, 0x120000, 3, 37},  {2, 0x121000, 3, 39},  {4, 0x122000, 1, 41},  {5, 0x123000, 1, 42},
        {6, 0x124000, 1, 43},  {7, 0x125000, 1, 44},  {8, 0x126000, 1, 45},  {9, 0x127000, 1, 46},
        {10, 0x128000, 1, 47}, {11, 0x129000, 1, 48}, {12, 0x12A000, 1, 49},
    };
    // Each row is independent: a failure empties one slot and the loop goes on to the next port.
    for (const auto& entry : table) {
        CDmaChannelBlockRegisters* block =
            new CDmaChannelBlockRegisters(m_registerBus, entry.channelBlock, entry.channels);
        if (!block) continue;
        // Stored before the port is made, so the device owns the block even if the port is then
        // dropped. DeletePorts frees it.
        m_channelBlocks[entry.port] = block;
        CCapturePort5631* port = nullptr;
        // Ports from FIRST_PORT upward are stream ports and also need the SRAM window and the
        // transfer unit, which is why Build makes those two before the ports.
        if (entry.port < CStreamPort5631::FIRST_PORT)
            port = new CVideoPort5631(m_portCommon, block, m_dmaRegs, entry.port, entry.vector, m_os,
                                      m_clockManager);
        else
            port = new CStreamPort5631(m_portCommon, block, m_dmaRegs, entry.port, entry.vector, m_os,
                                       m_clockManager, m_sram, m_transferUnit);
        // A port that does not come up leaves its slot empty; the bridge
        // works without it and OpenPort on it answers 17.
        if (port && port->Status() != RES_OK) {
            delete port;
            port = nullptr;
        }
        m_ports[entry.port] = port;
    }
    m_tsOutputRegs[0] = new CTsOutputRegisters5631(m_registerBus, CTsOutputRegisters5631::BASE);
    m_tsOutputRegs[1] = new CTsOutputRegisters5631(m_registerBus, CTsOutputRegisters5631::SECOND_BASE);
    if (!m_tsOutputRegs[0]) return;
    CTsPort5631* output = new CTsPort5631(m_portCommon, m_tsOutputRegs[0], m_dmaRegs, CTsPort5631::PORT_NUMBER,
                                          CTsPort5631::VECTOR, m_os, m_clockManager);
    // Treated like the capture ports: an output that fails its status check is deleted and its
    // slot stays null.
    if (output && output->Status() != RES_OK) {
        delete output;
        output = nullptr;
    }
    m_ports[CTsPort5631::PORT_NUMBER] = output;
}

// Ports hold pointers to the channel blocks and output registers, so they and their streams go
// first. The pointers are cleared afterwards, which makes a second call harmless.
void CBridge5631Device::DeletePorts() {
    DeleteStreamsAndPorts();
    for (ULONG i = 0; i < PORTS; ++i) {
        delete m_channelBlocks[i];
        m_channelBlocks[i] = nullptr;
    }
    for (CTsOutputRegisters5631*& regs : m_tsOutputRegs) {
        delete regs;
        regs = nullptr;
    }
}

// Also runs after a Build that stopped halfway, so members may be null. Deleting null does
// nothing, but the SetPowerState calls need their own tests.
CBridge5631Device::~CBridge5631Device() {
    // Users before what they use: the services go before the register files
    // they are built on, the streams before their ports, and the ports
    // before the interrupt controller and the clock manager they call.
    m_status = RES_NOT_INITIALIZED;
    for (ULONG i = 0; i < I2C_BUSES; ++i) {
        delete m_i2c[i];
        delete m_i2cRegs[i];
    }
    delete m_indirectPort;
    // The infrared block was given the GPIO, the controller, the SRAM window, the transfer unit
    // and the clock manager, so it has to go before all of them.
    delete m_infrared;
    // Set to power state 3 while its registers, the SRAM window and the controller still exist;
    // the controller and the input router get the same treatment below.
    if (m_transferUnit) m_transferUnit->SetPowerState(3);
    delete m_transferUnit;
    delete m_gpio;
    delete m_spi;
    DeletePorts();
    if (m_controller) m_controller->SetPowerState(3);
    delete m_controller;
    if (m_inputRouter) m_inputRouter->SetPowerState(3);
    delete m_inputRouter;
    // Goes before the DMA, clock-power and global registers it was constructed with.
    delete m_clockManager;
    delete m_dmaRegs;
    delete m_clockPowerRegs;
    delete m_spiRegs;
    delete m_gpioRegs;
    delete m_transferRegs;
    delete m_interruptRegs;
    delete m_portCommon;
    delete m_indirectRegs;
    delete m_systemRegs;
    delete m_sram;
    delete m_globalRegs;
    delete m_delay;
}

// Indexes below I2C_BUSES are I2C buses; BUS_SPI and BUS_REGISTERS select the other two kinds. A
// non-empty configuration is demanded even for the register bus, which does not use it. Once the
// arguments pass, the output is cleared, but the two early returns leave it as the caller had it.
RESULT CBridge5631Device::OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize,
                                  CBusInterface** bus, DecoderChipOps* gateProvider) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!configuration || !bus || configurationSize == 0) return RES_INVALID_ARG;
    *bus = nullptr;
    if (busIndex < I2C_BUSES) return OpenI2cDevice(busIndex, configuration, configurationSize, bus, gateProvider);
    if (busIndex == BUS_SPI) return OpenSpiDevice(m_spi, configuration, configurationSize, bus);
    if (busIndex == BUS_REGISTERS) {
        // The proxy is a new object for each call and the device keeps no pointer to it, so its
        // lifetime is in the caller's hands.
        CBusProxy* proxy = new CBusProxy(m_registerBus);
        if (!proxy) return RES_NO_MEMORY;
        if (proxy->Status() != RES_OK) {
            delete proxy;
            return RES_NOT_INITIALIZED;
        }
        *bus = proxy;
        return RES_OK;
    }
    return RES_NOT_SUPPORTED;
}

// Only the clock id is accepted, and the instance is ignored. The id is tested before the object,
// so an unsupported id with a null object answers RES_NOT_SUPPORTED. The object must really be a
// CInterface3Adapter, as the cast from PVOID cannot check it.
RESULT CBridge5631Device::SetInterface(ULONG id, ULONG, PVOID object) {
    if (m_status != RES_OK) return m_status;
    if (id != INTERFACE_ID_CLOCK) return RES_NOT_SUPPORTED;
    if (!object) return RES_INVALID_ARG;
    return m_clockManager->SetCallback(static_cast<CInterface3Adapter*>(object));
}

RESULT CBridge5631Device::GetInterface(ULONG id, ULONG instance, PVOID* object) {
    RESULT result = CBridgeDeviceBase::GetInterface(id, instance, object);
    // When the control port is absent, Build registered the device itself under this id, and that
    // is no CPortControl. Replacing it with null keeps callers from using it as one. The result
    // stays RES_OK, so callers must test the object as well.
    if (result == RES_OK && id == INTERFACE_ID_PORT_CONTROL &&
        !m_ports[CStreamPort5631::CONTROL_PORT])
        *object = nullptr;
    return result;
}

// Takes no action on the event; it only reports whether the device came up.
RESULT CBridge5631Device::OnHdmiReceiverCreated() {
    return m_status != RES_OK ? (RESULT)RES_NOT_INITIALIZED : RES_OK;
}
