// The FIFO-based SPI master of a 5631 bridge (block 0x106000). A transfer
// goes out as chunks that each fit the transmit FIFO: the command and
// sub-address bytes (the header) and as many data bytes as leave room, with
// the sub-address advanced by the data already sent. The chip answers byte
// for byte into the receive FIFO. Transfers are serialised by a spin lock
// held for the whole transfer; the pauses inside it are busy waits.
#pragma once

#include "driver/bridge/SpiMaster.h"

class CSpiRegisters5631;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

class CSpiMaster5631 : public CSpiMaster {
public:
    static constexpr ULONG ENABLE_POLLS = 10;
    static constexpr LONG ENABLE_POLL_MS = 5;
    static constexpr ULONG TRANSFER_PAUSE_US = 10000;

    CSpiMaster5631(CSpiRegisters5631* registers, COsServicesBase* os);
    ~CSpiMaster5631() override;

    // Enables the block and learns its FIFO size, at passive level: 9
    // without delay object or register file, or when the block does not come
    // up; RES_NOT_INITIALIZED when it was already initialised or the transmit buffer cannot
    // be allocated; else 0 and the master is ready.
    RESULT Initialize();

    RESULT SpiWrite(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                    const ULONG* subAddress, ULONG subAddressLength, const UCHAR* data,
                    ULONG dataLength) override;
    RESULT SpiRead(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                   const ULONG* subAddress, ULONG subAddressLength, UCHAR* data, ULONG dataLength) override;
    ULONG GetFifoSize() override { return m_fifoSize; }

    // Kept by the bridge's power path.
    void ForgetDevice();
    void SetPowerMode(ULONG mode) { m_powerMode = mode; }
    ULONG PowerMode() const { return m_powerMode; }
    ULONG Status() const { return m_status; }

private:
    // A read passes its buffer as both out (the filler bytes) and in.
    RESULT Transfer(bool reading, const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                    const ULONG* subAddress, ULONG subAddressLength, const UCHAR* out, UCHAR* in,
                    ULONG dataLength);
    ULONG BuildHeader(const UCHAR* command, ULONG commandLength, ULONG address, ULONG subAddressLength);
    RESULT Push(const UCHAR* bytes, ULONG count);
    RESULT Pop(UCHAR* bytes, ULONG count);
    void SetStart(bool on);
    void Pause();

    CSpiRegisters5631* m_regs;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    SpiDeviceDescriptor m_lastDevice = {};
    ULONG m_powerMode = 1;
    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_fifoSize = 0;
    UCHAR* m_txBuffer = nullptr;
};
