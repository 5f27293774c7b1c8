#include "driver/frame/buses/MmioBus.h"

#include "driver/frame/Stubs.h"

CMmioBus::CMmioBus(PVOID window, ULONG windowLength, CDeviceObject* owner)
    : m_window(static_cast<PUCHAR>(window)),
      m_windowLength(windowLength),
      m_registerLimit(windowLength >= sizeof(ULONG) ? windowLength - (sizeof(ULONG) - 1) : 0),
      m_status(window && windowLength ? RES_OK : RES_NOT_INITIALIZED),
      m_owner(owner) {}

CMmioBus::~CMmioBus() {
    m_status = RES_NOT_INITIALIZED;
    m_window = nullptr;
    m_windowLength = 0;
    m_registerLimit = 0;
    m_owner = nullptr;
}

RESULT CMmioBus::Locate(const void* subAddress, ULONG subAddressLength, const void* data, ULONG dataLength,
                        volatile ULONG** reg) const {
    ULONG offset;
    if (subAddressLength == sizeof(ULONG) && dataLength == sizeof(ULONG) && subAddress && data) {
        // A register file's request (4-byte offset, 4-byte value), the one
        // every register access of the interrupt and frame paths makes, is
        // decided first.
        RtlCopyMemory(&offset, subAddress, sizeof offset);
    } else if (!subAddress || !data || subAddressLength == 0 || dataLength == 0) {
        return RES_INVALID_ARG;
    } else if (subAddressLength == 2 && dataLength == sizeof(ULONG)) {
        USHORT value;
        RtlCopyMemory(&value, subAddress, sizeof value);
        offset = value;
    } else {
        return RES_NOT_SUPPORTED;
    }
    // The whole register must lie in the window (a window whose length is
    // not a multiple of 4 must not be read past its end): one comparison of
    // its aligned offset with the limit worked out from the window's length.
    const ULONG aligned = offset & ~(ULONG)3;
    if (aligned >= m_registerLimit) return RES_INVALID_ARG;
    *reg = reinterpret_cast<volatile ULONG*>(m_window + aligned);
    return RES_OK;
}

RESULT CMmioBus::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                       ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return m_status;
    volatile ULONG* reg;
    const RESULT result = Locate(subAddress, subAddressLength, data, dataLength, &reg);
    if (result != RES_OK) return result;
    ULONG value;
    RtlCopyMemory(&value, data, sizeof value);
    WRITE_REGISTER_ULONG(reg, value);
    return RES_OK;
}

RESULT CMmioBus::Read(const void* subAddress, ULONG subAddressLength, void* data, ULONG dataLength,
                      ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return Unavailable(data, dataLength);
    volatile ULONG* reg;
    const RESULT result = Locate(subAddress, subAddressLength, data, dataLength, &reg);
    if (result != RES_OK) return result;
    const ULONG value = READ_REGISTER_ULONG(reg);
    RtlCopyMemory(data, &value, sizeof value);
    return RES_OK;
}

RESULT CMmioBus::Unavailable(void* data, ULONG dataLength) const {
    if (m_status == RES_DEVICE_REMOVED && data && dataLength == sizeof(ULONG)) {
        const ULONG ones = 0xFFFFFFFF;
        RtlCopyMemory(data, &ones, sizeof ones);
    }
    return m_status;
}

RESULT CMmioBus::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CMmioBus::SetBusLock(CBusGate* gate) {
    UNREFERENCED_PARAMETER(gate);
    return StubNotSupported();
}

RESULT CMmioBus::ReleaseBusLock() { return StubNotSupported(); }
