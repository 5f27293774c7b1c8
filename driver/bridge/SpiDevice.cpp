/*
 * Turns register-bus reads and writes into transfers of the SPI master. The constructor checks the
 * descriptor and copies its configuration and command bytes, so the caller's buffer is not needed
 * afterwards. Status turns RES_OK only as its last step, and Read and Write return any other
 * status before touching the master. Both gather the sub-address into one word and pass the
 * device's identity along with the command.
 */
#include "driver/bridge/SpiDevice.h"

#include "driver/frame/os/PoolMemory.h"

namespace {

UCHAR* CopyBytes(const UCHAR* source, ULONG length) {
    UCHAR* copy = static_cast<UCHAR*>(AllocZeroed(length));
    if (!copy) return nullptr;
    for (ULONG i = 0; i < length; ++i) copy[i] = source[i];
    return copy;
}

} // namespace

CSpiDevice::CSpiDevice(CSpiMaster* master, const UCHAR* descriptor, ULONG size) {
    // Each early return leaves the status at RES_NOT_INITIALIZED. Nine bytes are the least that
    // make the length and pin bytes below readable.
    if (!master || !descriptor || size < PACKED_HEADER) return;
    m_master = master;
    // In the packed form byte 0 is the header size; in the structure form the same byte is
    // Config[0], so a structure starting with 9 is taken as packed.
    if (descriptor[0] == PACKED_HEADER) {
        const ULONG readLength = descriptor[1 + SPI_CONFIG_READ_LENGTH];
        const ULONG writeLength = descriptor[1 + SPI_CONFIG_WRITE_LENGTH];
        // The size must match exactly, which keeps the command copies inside the buffer: lengths 1
        // and 2 need 9 + 1 + 2 = 12 bytes.
        if (PACKED_HEADER + readLength + writeLength != size) return;
        if (descriptor[1 + SPI_CONFIG_CS_PIN] >= 32) return;
        for (ULONG i = 0; i < SPI_CONFIG_BYTES; ++i) m_identity.Config[i] = descriptor[1 + i];
        if (!CopyCommands(descriptor + PACKED_HEADER, descriptor + PACKED_HEADER + readLength)) return;
    } else {
        if (size != sizeof(SpiDeviceDescriptor)) return;
        SpiDeviceDescriptor given;
        UCHAR* raw = reinterpret_cast<UCHAR*>(&given);
        // Copied bytewise because a plain byte pointer promises no alignment for the structure's
        // pointers.
        for (ULONG i = 0; i < sizeof given; ++i) raw[i] = descriptor[i];
        if (given.Config[SPI_CONFIG_READ_LENGTH] && !given.ReadCommand) return;
        if (given.Config[SPI_CONFIG_WRITE_LENGTH] && !given.WriteCommand) return;
        if (given.Config[SPI_CONFIG_CS_PIN] > 31) return;
        for (ULONG i = 0; i < SPI_CONFIG_BYTES; ++i) m_identity.Config[i] = given.Config[i];
        if (!CopyCommands(given.ReadCommand, given.WriteCommand)) return;
    }
    m_status = RES_OK;
}

// Takes the lengths from m_identity, so Config must be filled first. If the second copy fails, the
// first stays in its member for the destructor to free.
bool CSpiDevice::CopyCommands(const UCHAR* read, const UCHAR* write) {
    const ULONG readLength = m_identity.Config[SPI_CONFIG_READ_LENGTH];
    const ULONG writeLength = m_identity.Config[SPI_CONFIG_WRITE_LENGTH];
    if (readLength) {
        m_readCommand = CopyBytes(read, readLength);
        if (!m_readCommand) return false;
    }
    if (writeLength) {
        m_writeCommand = CopyBytes(write, writeLength);
        if (!m_writeCommand) return false;
    }
    // The identity points at this device's own buffers, and SpiSameIdentity compares pointers, so
    // two devices with equal command bytes still count as different.
    m_identity.ReadCommand = m_readCommand;
    m_identity.WriteCommand = m_writeCommand;
    return true;
}

CSpiDevice::~CSpiDevice() {
    if (m_readCommand) FreeMemory(m_readCommand);
    if (m_writeCommand) FreeMemory(m_writeCommand);
    m_readCommand = m_writeCommand = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

// The bus interface's sub-address is a run of bytes, least significant first;
// the masters take it as one u32, so it is gathered here without reading past
// the caller's bytes.
RESULT CSpiDevice::SubAddressValue(PCVOID subAddress, ULONG length, ULONG* value) const {
    *value = 0;
    if (length == 0) return RES_OK;
    if (!subAddress || length > MAX_SUB_ADDRESS) return RES_INVALID_ARG;
    const UCHAR* bytes = static_cast<const UCHAR*>(subAddress);
    // The bytes 0x34, 0x12 give 0x1234. The cast comes before the shift because a promoted byte is
    // a signed int, too narrow for a high byte moved up by 24.
    for (ULONG i = 0; i < length; ++i) *value |= (ULONG)bytes[i] << (8 * i);
    return RES_OK;
}

RESULT CSpiDevice::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                         ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return m_status;
    const ULONG writeLength = m_identity.Config[SPI_CONFIG_WRITE_LENGTH];
    // A descriptor without a write command describes a device that cannot be written; Read treats
    // a missing read command alike.
    if (writeLength == 0) return RES_NOT_SUPPORTED;
    ULONG address = 0;
    RESULT result = SubAddressValue(subAddress, subAddressLength, &address);
    if (result != RES_OK) return result;
    return m_master->SpiWrite(&m_identity, m_writeCommand, writeLength, &address, subAddressLength,
                              static_cast<const UCHAR*>(data), dataLength);
}

RESULT CSpiDevice::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data, ULONG dataLength, ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return m_status;
    const ULONG readLength = m_identity.Config[SPI_CONFIG_READ_LENGTH];
    if (readLength == 0) return RES_NOT_SUPPORTED;
    ULONG address = 0;
    RESULT result = SubAddressValue(subAddress, subAddressLength, &address);
    if (result != RES_OK) return result;
    return m_master->SpiRead(&m_identity, m_readCommand, readLength, &address, subAddressLength,
                             static_cast<UCHAR*>(data), dataLength);
}

// Works directly on m_status, the same field that decides whether Read and Write go ahead.
RESULT CSpiDevice::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CSpiDevice::SetBusLock(CBusGate* gate) { return gate ? RES_NOT_SUPPORTED : RES_NULL_ARG; }
