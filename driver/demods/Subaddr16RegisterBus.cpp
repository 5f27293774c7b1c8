/*
 * Forwards register reads and writes to a video decoder's bus handle, narrowing each to a 2-byte
 * address and one data byte. Both directions pass the same check of status and buffers before the
 * handle is touched. The status starts from the presence of the handle and is later changed by
 * power events, so it decides whether transfers run.
 */
#include "driver/demods/Subaddr16RegisterBus.h"

#include "driver/frame/hal/HalTables.h"

namespace {
constexpr ULONG REGISTER_ADDRESS_BYTES = 2;
constexpr ULONG REGISTER_DATA_BYTES = 1;
} // namespace

CSubaddr16RegisterBus::CSubaddr16RegisterBus(HalBusFunctionTable* decoderBus)
    : m_decoderBus(decoderBus), m_status(decoderBus ? RES_OK : RES_NOT_INITIALIZED) {}

CSubaddr16RegisterBus::~CSubaddr16RegisterBus() {
    m_decoderBus = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

// The address and data buffers must hold what the transfer takes from them.
RESULT CSubaddr16RegisterBus::Check(PCVOID subAddress, ULONG subAddressLength, PCVOID data,
                                    ULONG dataLength) const {
    if (m_status != RES_OK) return m_status;
    if (!subAddress || !data) return RES_NULL_ARG;
    // Longer buffers are accepted, but only their start is used: a 4-byte address passes and its
    // first two bytes go out.
    if (subAddressLength < REGISTER_ADDRESS_BYTES || dataLength < REGISTER_DATA_BYTES)
        return RES_INVALID_ARG;
    return RES_OK;
}

RESULT CSubaddr16RegisterBus::Write(PCVOID subAddress, ULONG subAddressLength, PCVOID data,
                                    ULONG dataLength, ULONG) {
    const RESULT result = Check(subAddress, subAddressLength, data, dataLength);
    if (result != RES_OK) return result;
    // The handle may lack this entry, so it is tested before the call.
    if (!m_decoderBus->Write) return RES_NULL_ARG;
    return m_decoderBus->Write(m_decoderBus, subAddress, REGISTER_ADDRESS_BYTES, data,
                               REGISTER_DATA_BYTES);
}

RESULT CSubaddr16RegisterBus::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data,
                                   ULONG dataLength, ULONG) {
    const RESULT result = Check(subAddress, subAddressLength, data, dataLength);
    if (result != RES_OK) return result;
    if (!m_decoderBus->Read) return RES_NULL_ARG;
    return m_decoderBus->Read(m_decoderBus, subAddress, REGISTER_ADDRESS_BYTES, data,
                              REGISTER_DATA_BYTES);
}

RESULT CSubaddr16RegisterBus::SetPowerState(ULONG event) {
    // The event works on the status that Check tests, so it can stop or allow later transfers.
    return ApplyBusPowerEvent(&m_status, event);
}

RESULT CSubaddr16RegisterBus::SetBusLock(CBusGate*) { return RES_NOT_SUPPORTED; }

RESULT CSubaddr16RegisterBus::ReleaseBusLock() { return RES_NOT_SUPPORTED; }
