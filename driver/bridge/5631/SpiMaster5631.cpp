/*
 * Runs SPI transfers through the 5631's transmit and receive FIFOs. Initialize must succeed first:
 * it enables the block, derives the usable FIFO size and allocates the transmit buffer, and until
 * then Transfer refuses to work. SpiWrite and SpiRead both end in Transfer, which for each chunk
 * builds header and data in the shared buffer, pushes them, raises the start bit, pauses and pops
 * the same number of bytes back. The spin lock protects that buffer, the FIFOs and the last
 * device.
 */
#include "driver/bridge/5631/SpiMaster5631.h"

#include "driver/bridge/5631/SpiRegisters5631.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

constexpr ULONG CONTROL_START = 0x01;
constexpr ULONG CONTROL_MODE = 0x02;
constexpr ULONG CONTROL_ENABLE = 0x40;
constexpr ULONG CONTROL_ACTIVE = 0x80;
constexpr ULONG STATUS_TX_FULL = 0x02;
constexpr ULONG STATUS_RX_EMPTY = 0x04;
constexpr USHORT EDGE_STALL_US = 5;

} // namespace

// Without OS services the lock and delay stay null, which Initialize then reports as
// RES_INVALID_ARG.
CSpiMaster5631::CSpiMaster5631(CSpiRegisters5631* registers, COsServicesBase* os) : m_regs(registers), m_os(os) {
    if (!m_os) return;
    m_lock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
}

CSpiMaster5631::~CSpiMaster5631() {
    if (m_txBuffer) FreeMemory(m_txBuffer);
    m_txBuffer = nullptr;
    delete m_delay;
    delete m_lock;
    m_delay = nullptr;
    m_lock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CSpiMaster5631::Initialize() {
    if (!m_delay || !m_regs || !m_lock) return RES_INVALID_ARG;
    CRegister& control = m_regs->Control;
    control.Write(control.Read() | CONTROL_ENABLE);
    bool up = false;
    for (ULONG i = 0; i < ENABLE_POLLS && !up; ++i) {
        m_delay->SleepMs(ENABLE_POLL_MS);
        // The block counts as up once any control bit besides the enable bit reads back set.
        up = (control.Read() & ~CONTROL_ENABLE) != 0;
    }
    if (!up) return RES_INVALID_ARG;
    control.Write(control.Read() & ~CONTROL_MODE);
    m_regs->Timing1.Write(m_regs->Timing1.Read());
    CRegister* timing2 = m_regs->Control028.At(0);
    if (timing2) timing2->Write(timing2->Read() + 7);
    m_regs->Config.Write(m_regs->Config.Read() | 0x01);
    control.Write(control.Read() | CONTROL_ACTIVE);
    const ULONG depths = m_regs->FifoDepths.Read();
    const ULONG tx = (depths & 0xFF) + 1;
    const ULONG rx = ((depths >> 8) & 0xFF) + 1;
    // Each register byte holds a depth minus one: 0x0F07 gives 8 for transmit and 16 for receive,
    // so the size is 8. The smaller one counts because every byte sent brings one back, and a
    // chunk must fit both FIFOs.
    m_fifoSize = tx < rx ? tx : rx;
    m_delay->SleepMs(10);
    // A repeated call ends here and keeps the existing buffer.
    if (m_txBuffer) return RES_NOT_INITIALIZED;
    m_txBuffer = static_cast<UCHAR*>(AllocZeroed(m_fifoSize));
    if (!m_txBuffer) return RES_NOT_INITIALIZED;
    m_status = RES_OK;
    return RES_OK;
}

void CSpiMaster5631::ForgetDevice() { m_lastDevice = SpiDeviceDescriptor{}; }

void CSpiMaster5631::SetStart(bool on) {
    const ULONG control = m_regs->Control.Read();
    m_regs->Control.Write(on ? (control | CONTROL_START) : (control & ~CONTROL_START));
}

// The transfer runs under the spin lock, so its pauses are busy waits.
void CSpiMaster5631::Pause() {
    for (ULONG waited = 0; waited < TRANSFER_PAUSE_US; waited += OS_DELAY_MAX_STALL_US) {
        m_delay->StallUs(OS_DELAY_MAX_STALL_US);
    }
}

// Does not wait for room: a full FIFO ends the push at once, with the earlier bytes already in it.
RESULT CSpiMaster5631::Push(const UCHAR* bytes, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (m_regs->Status.Read() & STATUS_TX_FULL) return RES_WRITE_FAILED;
        m_regs->Data.Write(bytes[i]);
    }
    return RES_OK;
}

// Pops count bytes; into bytes when given, else discarded.
RESULT CSpiMaster5631::Pop(UCHAR* bytes, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        // Checked before every byte, because reading the data register is what takes a byte out of
        // the FIFO.
        if (m_regs->Status.Read() & STATUS_RX_EMPTY) return RES_READ_FAILED;
        const UCHAR byte = (UCHAR)m_regs->Data.Read();
        if (bytes) bytes[i] = byte;
    }
    return RES_OK;
}

// The sub-address goes out most significant byte first, whatever its length.
ULONG CSpiMaster5631::BuildHeader(const UCHAR* command, ULONG commandLength, ULONG address,
                                  ULONG subAddressLength) {
    ULONG n = 0;
    for (ULONG i = 0; i < commandLength; ++i) m_txBuffer[n++] = command[i];
    for (ULONG i = 0; i < subAddressLength; ++i) {
        // Address 0x012345 with length 3 goes out as 0x01, 0x23, 0x45.
        m_txBuffer[n++] = (UCHAR)(address >> (8 * (subAddressLength - 1 - i)));
    }
    return n;
}

RESULT CSpiMaster5631::SpiWrite(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                                const ULONG* subAddress, ULONG subAddressLength, const UCHAR* data,
                                ULONG dataLength) {
    return Transfer(false, identity, command, commandLength, subAddress, subAddressLength, data, nullptr,
                    dataLength);
}

RESULT CSpiMaster5631::SpiRead(const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                               const ULONG* subAddress, ULONG subAddressLength, UCHAR* data,
                               ULONG dataLength) {
    return Transfer(true, identity, command, commandLength, subAddress, subAddressLength, data, data,
                    dataLength);
}

RESULT CSpiMaster5631::Transfer(bool reading, const SpiDeviceDescriptor* identity, const UCHAR* command, ULONG commandLength,
                                const ULONG* subAddress, ULONG subAddressLength, const UCHAR* out, UCHAR* in,
                                ULONG dataLength) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const UCHAR* data = out;
    m_lock->Acquire();
    if (identity) m_lastDevice = *identity;
    const ULONG headerLength = commandLength + subAddressLength;
    // The header must leave room for at least one data byte, or the chunk loop below would make no
    // progress. With a FIFO of 8 it may be 7 bytes long at most.
    if ((!command && commandLength) || (!subAddress && subAddressLength) || (!data && dataLength) ||
        subAddressLength > 4 || headerLength > m_fifoSize - 1) {
        m_lock->Release();
        return RES_INVALID_ARG;
    }
    m_delay->StallUs(EDGE_STALL_US);
    ULONG address = subAddressLength ? *subAddress : 0;
    RESULT result = RES_OK;
    // Without data a write sends just the header, and a read touches no FIFO and returns RES_OK.
    if (dataLength == 0) {
        if (!reading) {
            const ULONG n = BuildHeader(command, commandLength, address, subAddressLength);
            SetStart(false);
            result = Push(m_txBuffer, n);
            if (result == RES_OK) {
                SetStart(true);
                Pause();
                // The replies to the header carry nothing for the caller, but must be drained so
                // they are not taken for the next transfer's answer.
                result = Pop(nullptr, n);
            }
        }
    } else {
        ULONG done = 0;
        while (done < dataLength && result == RES_OK) {
            const ULONG header = BuildHeader(command, commandLength, address, subAddressLength);
            ULONG chunk = dataLength - done;
            // With a FIFO of 8 and a 4-byte header, 10 data bytes go out as chunks of 4, 4 and 2,
            // at the start address plus 0, 4 and 8.
            if (chunk > m_fifoSize - header) chunk = m_fifoSize - header;
            // A read clocks its buffer's current bytes out as fillers.
            for (ULONG i = 0; i < chunk; ++i) m_txBuffer[header + i] = data[done + i];
            // Takes effect in the next round, since this chunk's header is already built.
            address += chunk;
            Pause();
            // Start stays low while the FIFO is filled and is raised once the whole chunk is in.
            SetStart(false);
            result = Push(m_txBuffer, header + chunk);
            if (result != RES_OK) break;
            SetStart(true);
            Pause();
            if (!reading) {
                result = Pop(nullptr, header + chunk);
            } else {
                // The first replies answer the header bytes; the caller's data begins after them.
                result = Pop(nullptr, header);
                if (result != RES_OK) break;
                Pause();
                result = Pop(in + done, chunk);
            }
            done += chunk;
        }
    }
    // A failed transfer skips this stall but still releases the lock; a failed read may already
    // have filled part of the caller's buffer.
    if (result == RES_OK) m_delay->StallUs(EDGE_STALL_US);
    m_lock->Release();
    return result;
}
