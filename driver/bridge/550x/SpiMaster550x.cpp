/*
 * Runs byte-wise SPI transactions with a GPIO pin as chip select. SpiRead and SpiWrite both funnel
 * into Transfer, which holds the spin lock from device setup to the release of the chip select.
 * ApplyDevice raises the bit clock from its idle frequency and reprograms the block when the
 * device differs from the last one, and TransferByte polls each byte to completion. Power changes
 * forget that last device, so the next transfer programs the registers again.
 */
#include "driver/bridge/550x/SpiMaster550x.h"

#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/Gpio550x.h"
#include "driver/bridge/550x/SpiRegisters550x.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

constexpr ULONG STATUS_DONE = 0x80;
// Bits 3 to 6; a status with one of them set ends the byte as failed.
constexpr ULONG STATUS_FAILURES = 0x78;

} // namespace

CSpiMaster550x::CSpiMaster550x(CSpiRegisters550x* registers, CGpio550x* gpio, CClockUnit550x* clocks,
                               COsServicesBase* os)
    : m_regs(registers), m_gpio(gpio), m_clocks(clocks), m_os(os) {
    if (m_os) {
        m_lock = m_os->CreateSpinLock();
        m_delay = m_os->CreateDelay();
    }
    if (m_regs && m_gpio && m_clocks && m_lock && m_delay) m_status = RES_OK;
    if (m_clocks && m_clocks->IsReady()) {
        // The original frequency has to be read before the clock is lowered to idle: ApplyDevice
        // returns to it for transfers and the destructor puts it back.
        m_clocks->GetClock(BIT_CLOCK, &m_operatingFrequency);
        m_clocks->SetClock(BIT_CLOCK, IDLE_FREQUENCY);
    }
}

CSpiMaster550x::~CSpiMaster550x() {
    // A saved frequency of 0 means none was obtained, so nothing is written back.
    if (m_clocks && m_clocks->IsReady() && m_operatingFrequency) {
        m_clocks->SetClock(BIT_CLOCK, m_operatingFrequency);
    }
    delete m_lock;
    delete m_delay;
    m_lock = nullptr;
    m_delay = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CSpiMaster550x::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    switch (state) {
    case 0:
    case 3:
        break;
    case 1:
    case 2:
        // Only a direct change between states 1 and 2 resets the cached device and idles the
        // clock; states 0 and 3 are merely recorded.
        if ((state == 1 && m_powerState == 2) || (state == 2 && m_powerState == 1)) {
            // Clearing the cached identity makes the next ApplyDevice write divider and control
            // again instead of relying on register contents from before the power change.
            m_lastDevice = SpiDeviceDescriptor{};
            ULONG current = 0;
            if (m_clocks->GetClock(BIT_CLOCK, &current) == RES_OK && current == m_operatingFrequency) {
                m_clocks->SetClock(BIT_CLOCK, IDLE_FREQUENCY);
            }
        }
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    m_powerState = state;
    return RES_OK;
}

RESULT CSpiMaster550x::ApplyDevice(const SpiDeviceDescriptor* identity) {
    if (!identity) return RES_INVALID_ARG;
    // Done before the identity check, because the clock may have been idled while the cached
    // device stayed the same.
    if (m_clocks->IsReady()) {
        ULONG current = 0;
        if (m_clocks->GetClock(BIT_CLOCK, &current) == RES_OK && current != m_operatingFrequency) {
            m_clocks->SetClock(BIT_CLOCK, m_operatingFrequency);
        }
    }
    if (SpiSameIdentity(*identity, m_lastDevice)) return RES_OK;
    const UCHAR divider = identity->Config[SPI_CONFIG_DIVIDER];
    // The divider must be even and at least 8: 8 and 10 pass, 6 and 9 do not. The pin limit of 31
    // keeps the one-bit mask built in Transfer within 32 bits. Refusing here leaves the cached
    // device and the registers as they were.
    if ((divider & 1) || divider < 8 || identity->Config[SPI_CONFIG_CS_PIN] > 31) return RES_INVALID_ARG;
    m_lastDevice = *identity;
    m_regs->Divider.Write(divider);
    // For example, LSB first with both flags zero gives 0x20 + 0x40 + 0x08 = 0x68; the second flag
    // works inverted, setting its bit when it is zero.
    ULONG control = 0x20;
    if (identity->Config[SPI_CONFIG_LSB_FIRST]) control += 0x40;
    if (identity->Config[SPI_CONFIG_FLAG0]) control += 0x10;
    if (identity->Config[SPI_CONFIG_FLAG1] == 0) control |= 0x08;
    m_regs->Control.Write(control);
    return RES_OK;
}

void CSpiMaster550x::ChipSelect(const SpiDeviceDescriptor& device, bool active) {
    // Any nonzero active level counts as high, and the inactive level is its opposite, so devices
    // of either polarity share this path.
    const UCHAR level = device.Config[SPI_CONFIG_CS_ACTIVE_LEVEL] ? 1 : 0;
    m_gpio->SetPin(device.Config[SPI_CONFIG_CS_PIN], active ? level : (UCHAR)!level);
}

// A failure bit wins over the done bit: a byte that the block flags as
// failed is not reported as sent.
RESULT CSpiMaster550x::TransferByte(UCHAR out, UCHAR* in) {
    // Writing the data register starts the byte; the received one is read from the same register
    // once done is seen. A status of 0x88 carries done and a failure bit, and returns
    // RES_WRONG_STATE.
    m_regs->Data.Write(out);
    for (ULONG i = 0; i < BYTE_POLLS; ++i) {
        m_delay->StallUs(BYTE_POLL_US);
        if (m_status != RES_OK) return RES_NOT_INITIALIZED;
        const ULONG status = m_regs->Status.Read();
        if (status & STATUS_FAILURES) return RES_WRONG_STATE;
        if (status & STATUS_DONE) {
            const UCHAR received = (UCHAR)m_regs->Data.Read();
            if (in) *in = received;
            return RES_OK;
        }
    }
    // Neither done nor failure appeared within the polls, which is reported apart from a flagged
    // failure.
    return RES_BUS_FAILURE;
}

RESULT CSpiMaster550x::SpiWrite(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                                const ULONG* subAddress, ULONG subAddressLength, const UCHAR* data,
                                ULONG dataLength) {
    return Transfer(false, identity, command, commandLength, subAddress, subAddressLength, data, nullptr,
                    dataLength);
}

RESULT CSpiMaster550x::SpiRead(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                               const ULONG* subAddress, ULONG subAddressLength, UCHAR* data,
                               ULONG dataLength) {
    return Transfer(true, identity, command, commandLength, subAddress, subAddressLength, nullptr, data,
                    dataLength);
}

RESULT CSpiMaster550x::Transfer(bool reading, const SpiDeviceDescriptor* identity, const UCHAR* command,
                                ULONG commandLength, const ULONG* subAddress, ULONG subAddressLength,
                                const UCHAR* out, UCHAR* in, ULONG dataLength) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    m_lock->Acquire();
    if (ApplyDevice(identity) != RES_OK) {
        m_lock->Release();
        // Any refusal by ApplyDevice, a null identity included, reaches the caller as
        // RES_NOT_INITIALIZED.
        return RES_NOT_INITIALIZED;
    }
    const bool dataMissing = reading ? (!in && dataLength) : (!out && dataLength);
    // Null pointers are accepted with a zero length, so a command alone is valid. The address is a
    // single 32-bit word, hence at most four bytes. These checks precede the chip select, so a
    // refused call never selects the device.
    if ((!command && commandLength) || (!subAddress && subAddressLength) || dataMissing || subAddressLength > 4) {
        m_lock->Release();
        return RES_INVALID_ARG;
    }
    const SpiDeviceDescriptor& device = *identity;
    const ULONG pinMask = 1u << device.Config[SPI_CONFIG_CS_PIN];
    ChipSelect(device, true);
    m_gpio->WriteFunctionSelect(pinMask, 0);
    m_gpio->WriteDirection(pinMask, 0, 0);
    m_delay->StallUs(1);

    RESULT result = RES_OK;
    // The loops share one result: after a failed byte the rest are skipped, but control still
    // reaches the deselect and unlock at the end.
    for (ULONG i = 0; i < commandLength && result == RES_OK; ++i) {
        result = TransferByte(command[i], nullptr);
        // A write's leading command bytes are transactions of their own.
        if (result == RES_OK && !reading && i + 1 < commandLength) {
            ChipSelect(device, false);
            m_delay->StallUs(1);
            ChipSelect(device, true);
        }
    }
    const ULONG address = subAddressLength ? *subAddress : 0;
    const bool lsbFirst = device.Config[SPI_CONFIG_LSB_FIRST] != 0;
    for (ULONG i = 0; i < subAddressLength && result == RES_OK; ++i) {
        // Address 0x012345 with three bytes goes out as 01 23 45, using shifts 16, 8 and 0; for an
        // LSB-first device the order is 45 23 01.
        const ULONG shift = lsbFirst ? 8 * i : 8 * (subAddressLength - 1 - i);
        result = TransferByte((UCHAR)(address >> shift), nullptr);
    }
    for (ULONG i = 0; i < dataLength && result == RES_OK; ++i) {
        // SPI shifts both ways at once, so a read sends a zero byte for each byte it receives.
        result = reading ? TransferByte(0x00, &in[i]) : TransferByte(out[i], nullptr);
    }
    m_delay->StallUs(1);
    // Reached on success and failure alike; a return added above this point would leave the device
    // selected and the lock held.
    ChipSelect(device, false);
    m_lock->Release();
    return result;
}
