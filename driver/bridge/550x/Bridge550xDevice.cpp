/*
 * Brings up a 550x bridge chip, owns its register files and units, and carries it through power
 * changes. The constructor's Build creates the register files, then the units that work on them,
 * then the ports, and sets m_status to RES_OK only as its last step; the public calls that depend
 * on a complete device check that status first. OpenBus hands out I2C, SPI and host port access to
 * the board's other chips. SetPowerState tracks the current state in m_powerState and brings units
 * up and down in a fixed order, so the register bus is usable while they are being programmed.
 */
#include "driver/bridge/550x/Bridge550xDevice.h"

#include "driver/bridge/BridgeFactory.h"
#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/I2cRegisters.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/bridge/550x/AudioInputRegisters550x.h"
#include "driver/bridge/550x/AudioPort550x.h"
#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/GlobalRegisters550x.h"
#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/bridge/550x/InputMask550x.h"
#include "driver/bridge/550x/InterruptController550x.h"
#include "driver/bridge/550x/InterruptRegisters550x.h"
#include "driver/bridge/550x/PageTableRegisters550x.h"
#include "driver/bridge/550x/HostPortController550x.h"
#include "driver/bridge/550x/HostPortRegisters550x.h"
#include "driver/bridge/550x/HostPortWindow.h"
#include "driver/bridge/550x/SpiMaster550x.h"
#include "driver/bridge/550x/SpiRegisters550x.h"
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/bridge/550x/TsPort550x.h"
#include "driver/bridge/550x/VbiPort550x.h"
#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/VideoPort550x.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/buses/PciConfigBus.h"
#include "driver/frame/interrupts/InterruptSync.h"

namespace {
// The CONFIG_ offsets are for PCI configuration space and go through ReadConfig and WriteConfig;
// the offsets from GLOBAL_BOARD_WORD on belong to the memory-mapped registers. 0x04 and 0x10 are
// the standard command register and first base address register.
constexpr ULONG CONFIG_COMMAND = 0x04;
constexpr ULONG CONFIG_BAR0 = 0x10;
constexpr ULONG CONFIG_ERROR_CONTROL = 0x58;
constexpr ULONG CONFIG_POWER_CONTROL = 0x78;
constexpr ULONG COMMAND_SERR_ENABLE = 0x100;
constexpr ULONG BAR0_TYPE_BITS = 4; // 64-bit memory range
constexpr ULONG GLOBAL_BOARD_WORD = 0x12010;
constexpr ULONG GLOBAL_MASK_WORD = 0x12014;
constexpr ULONG GLOBAL_WORD_028 = 0x12028;
constexpr ULONG SYSTEM_CONTROL = 0x14000;
constexpr ULONG INTERRUPT_RESET = 0xAFF0;
constexpr ULONG PAGE_TABLE_RESET = 0x9FF0;
constexpr ULONG BUFFER_ADDRESS_RESET = 0x8FF0;
constexpr ULONG PAGE_TABLE_CONTROL = 0x9000;
constexpr ULONG GPIO_OUTPUT = 0xE004;
constexpr ULONG GPIO_DIRECTION = 0xE00C;
constexpr ULONG I2C_BASE[2] = {0xC000, 0xB000};
constexpr ULONG BOARD_SETTINGS_MIN = 8;
constexpr ULONG BOARD_SETTINGS_MAX = 12;

// Assembling the word byte by byte needs no alignment of the payload. The bytes 01 02 00 80 give
// 0x80000201.
ULONG ReadLe32(const UCHAR* bytes) {
    return (ULONG)bytes[0] | (ULONG)bytes[1] << 8 | (ULONG)bytes[2] << 16 | (ULONG)bytes[3] << 24;
}
} // namespace

CBridgeDeviceBase* NewBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                       CPciConfigBus* configBus) {
    return new CBridge550xDevice(identity, os, registerBus, configBus);
}

CBridge550xDevice::CBridge550xDevice(const PciIdentity* identity, COsServicesBase* os, CMmioBus* registerBus,
                                     CPciConfigBus* configBus)
    : CBridgeDeviceBase(identity, os, registerBus, configBus, {PORTS, I2C_BUSES, false, true}) {
    if (!identity || !os || !registerBus || !configBus) return;
    m_revision = identity->RevisionId;
    Build();
}

// Each early return leaves m_status short of RES_OK and whatever was created so far in its
// members, where the destructor finds it.
void CBridge550xDevice::Build() {
    // A first memory range that does not match the assigned address is
    // written back (with its 64-bit type bits); without an address to
    // write there is nothing to repair it with.
    const ULONG bar0 = m_identity.Bar0Low | BAR0_TYPE_BITS;
    ULONG current = 0;
    // A failed read says nothing about the range, so it skips the repair. With Bar0Low at
    // 0xF7C00000, for example, the register has to read 0xF7C00004.
    if (ReadConfig(CONFIG_BAR0, &current) && current != bar0) {
        if (m_identity.Bar0Low == 0 && m_identity.Bar0High == 0) return;
        WriteConfig(CONFIG_BAR0, bar0);
        ReadConfig(CONFIG_BAR0, &current);
    }
    m_portLock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
    if (!m_delay) return;
    SetSystemErrorEnable(0);

    CBusInterface* bus = m_registerBus;
    m_clockRegs = new CClockRegisters550x(bus);
    if (!m_clockRegs) return;
    m_clock = new CClockUnit550x(m_clockRegs, m_os);
    if (!m_clock || m_clock->Status() != RES_OK) return;
    for (ULONG i = 0; i < VIDEO_INPUTS; ++i) m_videoRegs[i] = new CVideoInputRegisters550x(bus, 0x1000 * i);
    for (ULONG i = 0; i < TS_INPUTS; ++i) m_tsRegs[i] = new CTsInputRegisters550x(bus, 0x2000 + 0x1000 * i);
    m_globalRegs = new CGlobalRegisters550x(bus, GetPortRevision());

    // Some late 0x5500 chips report revision 1 in configuration space; they
    // are told apart by bit 28 of the board word, which only they keep.
    if (m_identity.DeviceId == 0x5500 && m_revision < 2 && m_globalRegs) {
        // The board word's own value is saved and put back, whatever the probe shows. The probe
        // has to run before m_inputMask and m_hostPort are created, since one takes a register of
        // m_globalRegs and the other takes m_revision.
        const ULONG kept = ReadRegister(GLOBAL_BOARD_WORD);
        WriteRegister(GLOBAL_BOARD_WORD, PROBE_VALUE);
        WriteRegister(GLOBAL_BOARD_WORD, PROBE_VALUE);
        const ULONG probed = ReadRegister(GLOBAL_BOARD_WORD);
        WriteRegister(GLOBAL_BOARD_WORD, kept);
        if (probed == PROBE_VALUE) {
            m_revision = 2;
            // The first object was built before the probe corrected the revision, so it is
            // replaced.
            delete m_globalRegs;
            m_globalRegs = new CGlobalRegisters550x(bus, m_revision);
        }
    }

    for (ULONG i = 0; i < AUDIO_INPUTS; ++i) m_audioRegs[i] = new CAudioInputRegisters550x(bus, 0x6000 + 0x1000 * i);
    m_bufferRegs = new CBufferAddressRegisters550x(bus);
    m_pageTableRegs = new CPageTableUnitRegisters550x(bus);
    m_interruptRegs = new CInterruptRegisters550x(bus);
    for (ULONG i = 0; i < I2C_BUSES; ++i) m_i2cRegs[i] = new CI2cRegisters(bus, I2C_BASE[i]);
    m_spiRegs = new CSpiRegisters550x(bus);
    m_hostPortRegs = new CHostPortRegisters550x(bus);
    m_gpioRegs = new CGpioRegisters550x(bus);
    m_systemRegs = new CSystemControlRegisters(bus, CSystemControlRegisters::BASE_550X);

    if (m_gpioRegs) m_gpio = new CGpio550x(m_gpioRegs, m_os);
    if (m_spiRegs && m_gpio) m_spi = new CSpiMaster550x(m_spiRegs, m_gpio, m_clock, m_os);
    if (m_hostPortRegs && m_gpio) {
        m_hostPort = new CHostPortController550x(m_hostPortRegs, m_gpio, m_clock, m_os, m_revision);
    }
    for (ULONG i = 0; i < I2C_BUSES; ++i) {
        if (m_i2cRegs[i]) m_i2c[i] = new CI2cMaster(m_i2cRegs[i], 0, m_os);
    }
    if (m_interruptRegs) m_controller = new CInterruptController550x(m_interruptRegs, m_os);
    if (m_globalRegs) m_inputMask = new CInputMask550x(m_globalRegs->Word(5), m_os);
    m_portHardwareLock = m_os->CreateSpinLock();
    Publish(m_gpio, m_controller);

    // The allocations above are checked together here, before the first unit is used. m_hostPort
    // is not among them, so a device can run without it; OpenBus and the power code test it for
    // null.
    if (!m_i2c[0] || !m_i2c[1] || !m_spi || !m_gpio || !m_controller || !m_systemRegs || !m_globalRegs ||
        !m_bufferRegs || !m_interruptRegs || !m_gpioRegs || !m_spiRegs || !m_i2cRegs[0] || !m_i2cRegs[1] ||
        !m_hostPortRegs || !m_portLock || !m_inputMask || !m_portHardwareLock) {
        return;
    }
    for (ULONG i = 0; i < VIDEO_INPUTS; ++i) {
        if (!m_videoRegs[i]) return;
    }
    for (ULONG i = 0; i < TS_INPUTS; ++i) {
        if (!m_tsRegs[i]) return;
    }
    for (ULONG i = 0; i < AUDIO_INPUTS; ++i) {
        if (!m_audioRegs[i]) return;
    }

    // The interrupt, page table and buffer address units are reset before the ports are built on
    // them, and the page tables are enabled only after their reset.
    WriteRegister(SYSTEM_CONTROL, SYSTEM_CONTROL_VALUE);
    WriteRegister(INTERRUPT_RESET, 1);
    WriteRegister(PAGE_TABLE_RESET, 1);
    WriteRegister(BUFFER_ADDRESS_RESET, 1);

    switch (m_identity.DeviceId) {
    case 0x5500:
        for (ULONG i = 0; i < I2C_BUSES; ++i) m_i2c[i]->SetSpeed(0);
        break;
    case 0x5501:
    case 0x5502: {
        // Pin 24 (and 25 on the 0x5502) drives the board's reset line: low
        // for 10 ms, then high.
        const ULONG pins = m_identity.DeviceId == 0x5501 ? 0x1000000 : 0x3000000;
        // A zero bit makes a pin an output: for the 0x5501 the direction word is 0xFEFFFFFF, which
        // leaves only pin 24 driven.
        WriteRegister(GPIO_DIRECTION, ~pins);
        WriteRegister(GPIO_OUTPUT, 0);
        m_delay->SleepMs(10);
        WriteRegister(GPIO_OUTPUT, pins);
        break;
    }
    default:
        // An unknown device id ends here without ports and without RES_OK.
        return;
    }
    WriteRegister(PAGE_TABLE_CONTROL, PAGE_TABLE_ENABLE);

    if (!BuildPorts()) {
        m_status = RES_NO_MEMORY;
        return;
    }
    if (AddInterface(INTERFACE_ID_DEVICE, 0, static_cast<CBridgeDevice*>(this)) != RES_OK ||
        AddInterface(INTERFACE_ID_BRIDGE, 0, static_cast<CBridgeDevice*>(this)) != RES_OK) {
        return;
    }
    m_status = RES_OK;
}

// Port, buffer address set and interrupt vector share one number. Each video input takes three:
// input 0 has video port 0, which also uses set 1, and VBI port 2; input 1 has video port 3 with
// set 4, and VBI port 5. Indexes 1 and 4 therefore have no port object. Transport stream ports
// start at 6 and audio ports at 10. Ports built before a failure stay in m_ports.
bool CBridge550xDevice::BuildPorts() {
    CPageTableUnitRegisters550x* units = m_pageTableRegs;
    for (ULONG input = 0; input < VIDEO_INPUTS; ++input) {
        const ULONG video = 3 * input;
        const ULONG vbi = video + 2;
        m_ports[video] = new CVideoPort550x(units, m_bufferRegs->Set(video), m_bufferRegs->Set(video + 1),
                                            m_videoRegs[input], video, video, m_clock, m_os, this);
        if (!m_ports[video]) return false;
        m_ports[vbi] = new CVbiPort550x(units, m_bufferRegs->Set(vbi), m_videoRegs[input], vbi, vbi, m_clock, m_os,
                                        this);
        if (!m_ports[vbi]) return false;
    }
    for (ULONG i = 0; i < TS_INPUTS; ++i) {
        const ULONG port = 6 + i;
        m_ports[port] = new CTsPort550x(units, m_bufferRegs->Set(port), m_tsRegs[i], port, port, m_inputMask,
                                        m_clock, m_os, this);
        if (!m_ports[port]) return false;
    }
    for (ULONG i = 0; i < AUDIO_INPUTS; ++i) {
        const ULONG port = 10 + i;
        m_ports[port] = new CAudioPort550x(units, m_bufferRegs->Set(port), m_audioRegs[i], port, port, m_clock,
                                           m_os, this);
        if (!m_ports[port]) return false;
    }
    return true;
}

CBridge550xDevice::~CBridge550xDevice() {
    // Cleared first, so that calls which check the status are refused while the parts are being
    // deleted.
    m_status = RES_NOT_INITIALIZED;
    for (ULONG i = 0; i < I2C_BUSES; ++i) {
        delete m_i2c[i];
        delete m_i2cRegs[i];
    }
    // The ports' streams leave the controller (and its registers) before it
    // goes.
    DeleteStreamsAndPorts();
    delete m_controller;
    delete m_interruptRegs;
    delete m_inputMask;
    delete m_systemRegs;
    for (ULONG i = 0; i < VIDEO_INPUTS; ++i) delete m_videoRegs[i];
    for (ULONG i = 0; i < TS_INPUTS; ++i) delete m_tsRegs[i];
    for (ULONG i = 0; i < AUDIO_INPUTS; ++i) delete m_audioRegs[i];
    delete m_pageTableRegs;
    delete m_gpio;
    delete m_gpioRegs;
    delete m_globalRegs;
    delete m_spi;
    delete m_spiRegs;
    delete m_bufferRegs;
    delete m_hostPort;
    delete m_hostPortRegs;
    delete m_clock;
    delete m_clockRegs;
    delete m_delay;
    delete m_portHardwareLock;
    // The bus is only forgotten here, not deleted. Without it SetSystemErrorEnable and
    // SetPciPowerState return at once.
    m_configBus = nullptr;
}

// The address is sent as a single byte, so offsets must stay below 0x100. On failure the value is
// zero and must not be used for a read-modify-write.
bool CBridge550xDevice::ReadConfig(ULONG offset, ULONG* value) {
    *value = 0;
    const UCHAR address = (UCHAR)offset;
    if (m_configBus->Read(&address, 1, value, sizeof(*value)) == RES_OK) return true;
    *value = 0;
    return false;
}

void CBridge550xDevice::WriteConfig(ULONG offset, ULONG value) {
    const UCHAR address = (UCHAR)offset;
    m_configBus->Write(&address, 1, &value, sizeof(value));
}

// No error is reported, so a caller cannot tell a failed read from a register's real value.
ULONG CBridge550xDevice::ReadRegister(ULONG offset) {
    ULONG value = 0;
    m_registerBus->Read(&offset, sizeof(offset), &value, sizeof(value));
    return value;
}

void CBridge550xDevice::WriteRegister(ULONG offset, ULONG value) {
    m_registerBus->Write(&offset, sizeof(offset), &value, sizeof(value));
}

// Acts only below revision 2 and otherwise reports success. With enable 0, a command word of
// 0x0106 becomes 0x0006. Bit 1 of the error control register is cleared whichever way enable is
// set. If that second read fails, the command register has already been changed.
RESULT CBridge550xDevice::SetSystemErrorEnable(ULONG enable) {
    if (m_revision >= 2 || !m_configBus) return RES_OK;
    // A register whose read failed is left alone: writing back the empty
    // value would clear the command register's memory and bus-master enables.
    ULONG command = 0;
    if (!ReadConfig(CONFIG_COMMAND, &command)) return RES_READ_FAILED;
    command = enable ? (command | COMMAND_SERR_ENABLE) : (command & ~COMMAND_SERR_ENABLE);
    WriteConfig(CONFIG_COMMAND, command);
    ULONG errorControl = 0;
    if (!ReadConfig(CONFIG_ERROR_CONTROL, &errorControl)) return RES_READ_FAILED;
    WriteConfig(CONFIG_ERROR_CONTROL, errorControl & ~2u);
    return RES_OK;
}

// Only the two low bits change: an old value of 0x08 with state 2 gives 0x0A. The 0x5502 and
// states above 2 are left alone with RES_OK. The 50 microsecond stall follows only a real change.
RESULT CBridge550xDevice::SetPciPowerState(ULONG state) {
    if (m_identity.DeviceId == 0x5502 || !m_configBus || state > 2) return RES_OK;
    ULONG old = 0;
    if (!ReadConfig(CONFIG_POWER_CONTROL, &old)) return RES_READ_FAILED;
    const ULONG value = (old & ~3u) | state;
    if (value != old) {
        WriteConfig(CONFIG_POWER_CONTROL, value);
        KeStallExecutionProcessor(50);
    }
    return RES_OK;
}

// Takes the port spin lock first and the interrupt lock second; ReleasePortLock gives them back in
// reverse. The hold records what was really taken, so above DISPATCH_LEVEL it stays empty and the
// release does nothing, and without an interrupt object only the spin lock is held. Each caller
// needs its own hold and must pass the same one to the release.
void CBridge550xDevice::AcquirePortLock(PortLockHold550x* hold) {
    *hold = {};
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) return; // inside the interrupt lock already
    hold->spinLock = m_portHardwareLock;
    hold->spinLock->Acquire();
    CInterruptSync* sync = m_controller ? m_controller->InterruptSync() : nullptr;
    if (sync && sync->AcquireLock(&hold->interruptIrql)) hold->sync = sync;
}

void CBridge550xDevice::ReleasePortLock(PortLockHold550x* hold) {
    if (hold->sync) hold->sync->ReleaseLock(hold->interruptIrql);
    if (hold->spinLock) hold->spinLock->Release();
    *hold = {};
}

// Indexes 0 and 1 are the I2C buses, 2 is SPI and 3 the host port. Once the arguments are accepted
// *bus is null until a device is opened, but a refused argument leaves it untouched. No pointer to
// a new host port window is kept here, so it passes to the caller.
RESULT CBridge550xDevice::OpenBus(ULONG busIndex, const UCHAR* configuration, ULONG configurationSize,
                                  CBusInterface** bus, DecoderChipOps* gateProvider) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!configuration || !bus || configurationSize == 0) return RES_INVALID_ARG;
    *bus = nullptr;
    switch (busIndex) {
    case 0:
    case 1:
        return OpenI2cDevice(busIndex, configuration, configurationSize, bus, gateProvider);
    case 2:
        return OpenSpiDevice(m_spi, configuration, configurationSize, bus);
    case 3: {
        if (configurationSize != HOST_WINDOW_CONFIG_BYTES) return RES_INVALID_ARG;
        if (!m_hostPort) return RES_NOT_INITIALIZED;
        CHostPortWindow* window = new CHostPortWindow(m_hostPort, configuration, configurationSize);
        if (!window) return RES_NO_MEMORY;
        if (window->Status() != RES_OK) {
            delete window;
            return RES_NOT_INITIALIZED;
        }
        *bus = window;
        return RES_OK;
    }
    default:
        return RES_NOT_SUPPORTED;
    }
}

RESULT CBridge550xDevice::ApplyBoardSettings(const UCHAR* payload, ULONG size) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!payload || size < BOARD_SETTINGS_MIN || size > BOARD_SETTINGS_MAX) return RES_INVALID_ARG;
    WriteRegister(GLOBAL_BOARD_WORD, ReadLe32(payload));
    WriteRegister(GLOBAL_MASK_WORD, ReadLe32(payload + 4));
    // The third word is written only for a full 12 bytes; with 9 to 11 the bytes after the eighth
    // are ignored.
    if (size == BOARD_SETTINGS_MAX) WriteRegister(GLOBAL_WORD_028, ReadLe32(payload + 8));
    return RES_OK;
}

RESULT CBridge550xDevice::OnHdmiReceiverCreated() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    m_hdmiReceiver = 1;
    return RES_OK;
}

void CBridge550xDevice::MarkSurpriseRemoved() {
    CBridgeDeviceBase::MarkSurpriseRemoved();
    // m_clock is null if Build returned before creating it.
    if (m_clock) m_clock->MarkRemoved();
}

// The downcast holds because BuildPorts stores only 550x ports. The result can be null even for an
// index in range, such as 1 or 4.
CPort550x* CBridge550xDevice::Port550x(ULONG index) const {
    return index < PORTS ? static_cast<CPort550x*>(m_ports[index]) : nullptr;
}

void CBridge550xDevice::PowerPorts(ULONG state) {
    // Video ports come first, then VBI, transport stream and audio. Indexes 1 and 4 are left out
    // because they have no port.
    static constexpr ULONG ORDER[] = {0, 3, 2, 5, 6, 7, 8, 9, 10, 11};
    for (ULONG index : ORDER) {
        if (CPort550x* port = Port550x(index)) port->SetPowerState(state);
    }
}

// The register bus is raised before the first register access. Clock and GPIO come up ahead of the
// SPI and host port units that were built on them, and the page tables are reset and enabled again
// before the ports, which come last.
void CBridge550xDevice::PowerUp() {
    SetPciPowerState(0);
    m_registerBus->SetPowerState(3);
    SetSystemErrorEnable(0);
    WriteRegister(SYSTEM_CONTROL, SYSTEM_CONTROL_VALUE);
    m_clock->SetPowerState(1);
    m_gpio->SetPowerState(1);
    for (ULONG i = 0; i < I2C_BUSES; ++i) m_i2c[i]->ResetIfNeeded();
    if (m_hostPort) m_hostPort->SetPowerState(1);
    m_spi->SetPowerState(1);
    WriteRegister(PAGE_TABLE_RESET, 1);
    WriteRegister(BUFFER_ADDRESS_RESET, 1);
    WriteRegister(PAGE_TABLE_CONTROL, PAGE_TABLE_ENABLE);
    m_globalRegs->Restore();
    m_controller->SetPowerState(1);
    PowerPorts(1);
}

void CBridge550xDevice::PowerDown() {
    // State 1, when entered from 0, leaves the register bus at 2, so it is raised again before the
    // register work below.
    SetPciPowerState(0);
    m_registerBus->SetPowerState(3);
    m_clock->GateClock(CClockUnit550x::PORT_ALL);
    // PowerUp restores these registers, so they must be saved while the bus can still be read; the
    // bus is lowered as the very last step.
    m_globalRegs->Save();
    PowerPorts(2);
    if (m_hostPort) m_hostPort->SetPowerState(2);
    m_spi->SetPowerState(2);
    m_gpio->SetPowerState(2);
    m_clock->SetPowerState(2);
    m_controller->SetPowerState(2);
    m_registerBus->SetPowerState(2);
}

// Larger numbers mean less power. Some changes go through a neighbouring state by a nested call,
// which also updates m_powerState, so the tests after it see the new value. From 0 to 2, the inner
// call enters state 1, then the test for 1 succeeds and PowerDown runs.
RESULT CBridge550xDevice::SetPowerState(ULONG state, ULONG wakeMode) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    RESULT result = RES_OK;
    switch (state) {
    case 0:
        if (m_powerState == 1) {
            SetPciPowerState(0);
            m_registerBus->SetPowerState(3);
            m_controller->SetPowerState(0);
        } else if (m_powerState >= 2) {
            result = SetPowerState(1, wakeMode);
        }
        m_powerState = 0;
        return result;
    case 1:
        if (m_powerState == 0) {
            m_controller->SetPowerState(1);
            m_registerBus->SetPowerState(2);
            SetPciPowerState(1);
        } else if (m_powerState == 3) {
            result = SetPowerState(2, wakeMode);
        }
        // Kept apart from the branches above so that it also catches state 3: the nested call has
        // just recorded 2, and PowerUp follows.
        if (m_powerState == 2) PowerUp();
        m_powerState = 1;
        return result;
    case 2:
        if (m_powerState == 0) result = SetPowerState(1, wakeMode);
        if (m_powerState == 1) PowerDown();
        m_powerState = 2;
        return result;
    case 3:
        if (m_powerState == 0) result = SetPowerState(2, wakeMode);
        m_powerState = 3;
        return result;
    default:
        return RES_NOT_SUPPORTED;
    }
}
