// The byte-wise SPI master of a 550x bridge (block 0xD000). Its chip select
// is a GPIO pin of the device's choice (driven through CGpio550x) and its bit
// clock comes from clock 2 of the clock unit, which the master keeps low (10)
// while it is idle across power transitions and raises to its operating
// frequency for the next transfer. Transfers are serialised by a spin lock;
// every byte is polled for a bounded time.
#pragma once

#include "driver/bridge/SpiMaster.h"

class CSpiRegisters550x;
class CGpio550x;
class CClockUnit550x;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

class CSpiMaster550x : public CSpiMaster {
public:
    static constexpr LONG BIT_CLOCK = 2;
    static constexpr ULONG IDLE_FREQUENCY = 10;
    static constexpr ULONG BYTE_POLLS = 100;
    static constexpr USHORT BYTE_POLL_US = 10;

    CSpiMaster550x(CSpiRegisters550x* registers, CGpio550x* gpio, CClockUnit550x* clocks, COsServicesBase* os);
    ~CSpiMaster550x() override;

    RESULT SpiWrite(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                    const ULONG* subAddress, ULONG subAddressLength, const UCHAR* data,
                    ULONG dataLength) override;
    RESULT SpiRead(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                   const ULONG* subAddress, ULONG subAddressLength, UCHAR* data, ULONG dataLength) override;
    ULONG GetFifoSize() override { return 1; }

    // Power hook (0 to 3); 19 above.
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }
    ULONG OperatingFrequency() const { return m_operatingFrequency; }

private:
    RESULT Transfer(bool reading, const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                    const ULONG* subAddress, ULONG subAddressLength, const UCHAR* out, UCHAR* in,
                    ULONG dataLength);
    RESULT ApplyDevice(const SpiDeviceDescriptor* identity);
    RESULT TransferByte(UCHAR out, UCHAR* in);
    void ChipSelect(const SpiDeviceDescriptor& device, bool active);

    CSpiRegisters550x* m_regs;
    CGpio550x* m_gpio;
    CClockUnit550x* m_clocks;
    ULONG m_operatingFrequency = 0;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    ULONG m_status = RES_NOT_INITIALIZED;
    SpiDeviceDescriptor m_lastDevice = {};
    ULONG m_powerState = 0;
};
