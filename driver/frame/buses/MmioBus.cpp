#include "driver/frame/buses/MmioBus.h"

#include "driver/frame/Stubs.h"

CMmioBus::CMmioBus(PVOID window, ULONG windowLength, CDeviceObject* owner)
    : m_window(static_cast<PUCHAR>(window)),
      m_windowLength(windowLength),
      m_status(window && windowLength ? RES_OK : RES_NOT_INITIALIZED),
      m_owner(owner) {}

CMmioBus::~CMmioBus() {
    m_status = RES_NOT_INITIALIZED;
    m_window = nullptr;
    m_windowLength = 0;
    m_owner = nullptr;
}

volatile ULONG* CMmioBus::Register(const void* subAddress, ULONG subAddressLength, const void* data,
                                   ULONG dataLength, RESULT* result) const {
    if (!subAddress || !data || subAddressLength == 0 || dataLength == 0) {
        *result = RES_INVALID_ARG;
        return nullptr;
    }
    ULONG offset;
    if (subAddressLength == 2) {
        USHORT value;
        RtlCopyMemory(&value, subAddress, sizeof value);
        offset = value;
    } else if (subAddressLength == 4) {
        RtlCopyMemory(&offset, subAddress, sizeof offset);
    } else {
        *result = RES_NOT_SUPPORTED;
        return nullptr;
    }
    if (dataLength != sizeof(ULONG)) {
        *result = RES_NOT_SUPPORTED;
        return nullptr;
    }
    ULONG aligned = offset & ~(ULONG)3;
    // The whole register must lie in the window (a window whose length is
    // not a multiple of 4 must not be read past its end).
    if (offset >= m_windowLength || aligned + sizeof(ULONG) > m_windowLength) {
        *result = RES_INVALID_ARG;
        return nullptr;
    }
    *result = RES_OK;
    return reinterpret_cast<volatile ULONG*>(m_window + aligned);
}

RESULT CMmioBus::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data, ULONG dataLength,
                       ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) return m_status;
    RESULT result;
    volatile ULONG* reg = Register(subAddress, subAddressLength, data, dataLength, &result);
    if (!reg) return result;
    ULONG value;
    RtlCopyMemory(&value, data, sizeof value);
    WRITE_REGISTER_ULONG(reg, value);
    return RES_OK;
}

RESULT CMmioBus::Read(const void* subAddress, ULONG subAddressLength, void* data, ULONG dataLength,
                      ULONG flags) {
    UNREFERENCED_PARAMETER(flags);
    if (m_status != RES_OK) {
        if (m_status == RES_DEVICE_REMOVED && data && dataLength == sizeof(ULONG)) {
            ULONG ones = 0xFFFFFFFF;
            RtlCopyMemory(data, &ones, sizeof ones);
        }
        return m_status;
    }
    RESULT result;
    volatile ULONG* reg = Register(subAddress, subAddressLength, data, dataLength, &result);
    if (!reg) return result;
    ULONG value = READ_REGISTER_ULONG(reg);
    RtlCopyMemory(data, &value, sizeof value);
    return RES_OK;
}

RESULT CMmioBus::SetPowerState(ULONG event) { return ApplyBusPowerEvent(&m_status, event); }

RESULT CMmioBus::SetBusLock(CBusGate* gate) {
    UNREFERENCED_PARAMETER(gate);
    return StubNotSupported();
}

RESULT CMmioBus::ReleaseBusLock() { return StubNotSupported(); }
