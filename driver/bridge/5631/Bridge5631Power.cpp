// The 5631 bridge's power sequence and board settings. A request is carried
// out through the intermediate states: D0 -> D3 records D1, powers the chip
// down (D1 -> D2) and records D3; D3 -> D0 runs D3 -> D2, powers the chip up
// (D2 -> D1) and records D0.
#include "driver/bridge/5631/Bridge5631Device.h"

#include "driver/bridge/I2cMaster.h"
#include "driver/bridge/5631/BridgeInputRouter.h"
#include "driver/bridge/5631/CapturePort5631.h"
#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/Gpio5631.h"
#include "driver/bridge/5631/TsPort5631.h"
#include "driver/bridge/5631/InterruptController5631.h"
#include "driver/bridge/5631/SpiMaster5631.h"
#include "driver/bridge/5631/TransferUnit.h"
#include "driver/frame/buses/MmioBus.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/buses/PciConfigBus.h"

namespace {

// Power hooks of the capture ports run in this order; port 13's follows.
const ULONG kPowerOrder[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Register bus power events.
constexpr ULONG BUS_POWER_UP = 3;
constexpr ULONG BUS_POWER_DOWN = 2;

// Builds the value byte by byte from little-endian data, so p needs no alignment: the bytes 10 27
// 00 00 give 0x2710.
ULONG LoadU32(const UCHAR* p) {
    return (ULONG)p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16 | (ULONG)p[3] << 24;
}

} // namespace

// Moves the PCI function itself, as the first step of PowerUp and the last of PowerDown. States 1
// to 3 go into bits 0-1 and state 0 leaves them clear. A state above 3 leaves them clear too, but
// writes only when an event status is pending. Having no configuration bus counts as success.
RESULT CBridge5631Device::SetPciPowerState(ULONG state) {
    UCHAR ready = 0;
    if (m_infrared) m_infrared->IsReady(&ready);
    if (!m_configBus) return RES_OK;
    const ULONG offset = m_configVariant ? PM_STATUS_VARIANT : PM_STATUS_DEFAULT;
    ULONG old = 0;
    // Without the register's value there is nothing sound to write back.
    const RESULT read = m_configBus->Read(&offset, sizeof offset, &old, sizeof old);
    if (read != RES_OK) return read;
    // Bit 15 (event status) is written 1 to clear it; bits 0-1 carry the state.
    ULONG value = (old & 0xFFFF0000u) + 0x8000u;
    // Wake enable (bit 8) is set only on the way into a low-power state and only if m_infrared
    // reported ready. With a zero upper half, state 3 and ready set, value becomes 0x8103 and the
    // loop below expects to read back 0x0103.
    if (state >= 1 && state <= 3) {
        value |= state;
        if (ready) value |= 0x100u;
    }
    if (state > 3 && !(old & 0x8000u)) return RES_OK;
    // The write is repeated until the register shows the new state. Bit 15 is left out of the
    // comparison because writing 1 to it clears it, so it should read 0 afterwards.
    for (ULONG attempt = 0; attempt < PM_WRITE_ATTEMPTS; ++attempt) {
        m_configBus->Write(&offset, sizeof offset, &value, sizeof value);
        if (m_delay) m_delay->StallUs(20);
        ULONG readBack = 0;
        m_configBus->Read(&offset, sizeof offset, &readBack, sizeof readBack);
        if (readBack == (value & ~0x8000u)) break;
    }
    return RES_OK;
}

// Powering up and powering down use the same port order. Ports that do not exist are skipped.
void CBridge5631Device::PortPowerHooks(ULONG state) {
    for (ULONG port : kPowerOrder) {
        if (CCapturePort5631* p = Port(port)) p->SetPowerState(state);
    }
    if (CTsPort5631* output = TsPort()) output->SetPowerState(state);
}

// Runs from the outside in. Memory-mapped registers do not answer while the function is in D3, so
// the PCI state and the register bus come before the first register write. Clock, routing and GPIO
// follow, and the ports come last, once the units they share are up.
void CBridge5631Device::PowerUp() {
    SetPciPowerState(0);
    m_registerBus->SetPowerState(BUS_POWER_UP);
    if (m_configVariant == 0 && m_enableL1 == 0) WriteRegister(PCIE_CORE_L1_CONTROL, 2);
    m_clockManager->SetPowerState(1, WAKE_NONE);
    m_inputRouter->SetPowerState(1);
    m_gpio->SetPowerState(1);
    for (ULONG i = 0; i < I2C_BUSES; ++i) m_i2c[i]->ResetIfNeeded();
    if (m_spi->Status() == RES_OK) {
        // ForgetDevice runs only when the mode really changes, here from 2 to 1 and in PowerDown
        // from 1 to 2.
        if (m_spi->PowerMode() == 2) m_spi->ForgetDevice();
        m_spi->SetPowerMode(1);
    }
    WritePortMap();
    WriteRegister(PORT_COMMON_ENABLE, 1);
    WriteRegister(PORT_COMMON_CONTROL, 0);
    m_controller->SetPowerState(1);
    m_transferUnit->SetPowerState(1);
    m_transferUnit->SetPowerState(0);
    PortPowerHooks(1);
}

// Goes broadly the opposite way to PowerUp: the ports stop first, while clocks and registers still
// work, and the PCI function enters D3 last because register access ends there.
void CBridge5631Device::PowerDown() {
    PortPowerHooks(2);
    m_transferUnit->SetPowerState(2);
    m_controller->SetPowerState(2);
    m_inputRouter->SetPowerState(2);
    if (m_spi->Status() == RES_OK) {
        if (m_spi->PowerMode() == 1) m_spi->ForgetDevice();
        m_spi->SetPowerMode(2);
    }
    m_gpio->SetPowerState(2);
    m_clockManager->SetPowerState(2, WAKE_NONE);
    m_registerBus->SetPowerState(BUS_POWER_DOWN);
    SetPciPowerState(3);
}

// Walks through neighbouring states by calling itself. Each nested call updates m_powerState, so
// the tests after it see the state just reached. D3 to D0 nests 0, 1, 2: the innermost call
// records 2, the middle one then sees 2 and runs PowerUp, and the outer one records 0.
RESULT CBridge5631Device::SetPowerState(ULONG state, ULONG wakeMode) {
    if (state > 3) return RES_NOT_SUPPORTED;
    // A bridge that did not come up has no sub-objects to move; it only
    // records the state.
    if (m_status != RES_OK) {
        m_powerState = state;
        return RES_OK;
    }
    RESULT result = RES_OK;
    switch (state) {
    case 0:
        if (m_powerState == 1) {
            // With wake armed, D1 was entered without touching the PCI state or the register bus,
            // so there is nothing to bring back for them.
            if (!m_wakeArmed) {
                SetPciPowerState(0);
                m_registerBus->SetPowerState(BUS_POWER_UP);
                m_controller->SetPowerState(0);
            }
            // Wake mode ends on an explicit mode 2, or on a plain request while armed. Any other
            // mode leaves m_wakeArmed set for a later call.
            if (wakeMode == 2 || (m_wakeArmed && wakeMode == WAKE_NONE)) {
                if (m_infrared && m_infrared->IsStarted()) m_infrared->SetPowerState(0, 2);
                m_clockManager->SetPowerState(0, 2);
                m_wakeArmed = 0;
            }
        } else if (m_powerState >= 2) {
            result = SetPowerState(1, WAKE_NONE);
        }
        m_powerState = 0;
        break;
    case 1:
        if (m_powerState == 0) {
            // Arming needs a real wake mode with bit 0 or 1 set. The nested calls pass WAKE_NONE
            // and therefore never arm on their way through D1.
            if (wakeMode != 0 && wakeMode != WAKE_NONE && (wakeMode & 3)) {
                if (m_infrared && m_infrared->IsStarted()) m_infrared->SetPowerState(1, wakeMode);
                m_clockManager->SetPowerState(1, wakeMode);
                if (wakeMode == 3 && m_infrared) m_infrared->IsStarted();
                m_wakeArmed = 1;
            }
        } else if (m_powerState == 3) {
            result = SetPowerState(2, WAKE_NONE);
        }
        // Tested after the nested call on purpose: coming from D3, m_powerState has become 2 by
        // now. A request with a wake mode only records D1.
        if (m_powerState == 2 && wakeMode == WAKE_NONE) PowerUp();
        m_powerState = 1;
        break;
    case 2:
        if (m_powerState == 0) result = SetPowerState(1, WAKE_NONE);
        // The only place PowerDown is called. From D0 the nested call has already recorded D1, and
        // from D3 this case just records D2.
        if (m_powerState == 1 && wakeMode == WAKE_NONE) PowerDown();
        m_powerState = 2;
        break;
    default:
        if (m_powerState == 0) {
            result = SetPowerState(2, WAKE_NONE);
        } else if (m_powerState == 1 && wakeMode == 2) {
            m_clockManager->SetPowerState(0, WAKE_NONE);
        }
        m_powerState = 3;
        break;
    }
    return result;
}

// A payload longer than BOARD_SETTINGS_SIZE carries an I2C speed mask in its last byte. One of
// exactly that size sets clocks and ports but no speeds, and a shorter one loads only the clock
// defaults and leaves the port parameters alone.
RESULT CBridge5631Device::ApplyBoardSettings(const UCHAR* payload, ULONG size) {
    if (m_status != RES_OK) return m_status;
    if (!payload) return RES_INVALID_ARG;
    const bool useDefault = size < BOARD_SETTINGS_SIZE;
    if (size > BOARD_SETTINGS_SIZE) {
        const UCHAR speeds = payload[size - 1];
        for (ULONG i = 0; i < I2C_BUSES; ++i) {
            // Bit i selects bus i, so 0x03 calls SetSpeed(1) on buses 0 and 1. A clear bit leaves
            // the bus as it is. A failure returns before the clock block is loaded.
            if (!(speeds & (1u << i))) continue;
            const RESULT result = m_i2c[i]->SetSpeed(1);
            if (result != RES_OK) return result;
        }
    }
    if (m_clockManager->Status() != RES_OK) return m_clockManager->Status();
    // Shorter payloads take the clock manager's default block; loading applies it.
    m_clockManager->LoadParameters(useDefault ? nullptr : payload, useDefault ? 0 : BOARD_SETTINGS_SIZE);
    if (useDefault) return RES_OK;
    return ApplyPortParameters(payload);
}

// The block must hold at least 104 bytes, since port 7's word starts at 100. Missing ports are
// skipped. The first failure ends the loop, and ports already set keep their new parameter.
RESULT CBridge5631Device::ApplyPortParameters(const UCHAR* block) {
    // Port and the byte offset of its parameter in the settings block.
    static const struct {
        ULONG port;
        ULONG offset;
    } parameters[] = {{6, 72}, {7, 100}, {10, 84}, {11, 88}, {12, 92}, {13, 96}};
    for (const auto& p : parameters) {
        if (!m_ports[p.port]) continue;
        const ULONG value = LoadU32(block + p.offset);
        const RESULT result = m_ports[p.port]->SetParameter(&value, sizeof value);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}
