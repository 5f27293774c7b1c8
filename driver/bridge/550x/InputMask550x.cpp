/*
 * Changes the shared mask word by read-modify-write under a spin lock. Set and Clear both go
 * through Modify, which returns the stored status without touching the register if construction
 * failed.
 */
#include "driver/bridge/550x/InputMask550x.h"

#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/buses/Register.h"

ULONG CInputMask550x::PortMask(ULONG port) {
    // Each port owns one bit in each of three nibbles: port 7 is port 6 shifted left by one, and
    // the four masks fill 0xFFF000 without overlap.
    switch (port) {
    case 6: return 0x111000;
    case 7: return 0x222000;
    case 8: return 0x444000;
    case 9: return 0x888000;
    default: return 0;
    }
}

CInputMask550x::CInputMask550x(CRegister* maskRegister, COsServicesBase* os) : m_register(maskRegister) {
    if (!maskRegister || !os) {
        m_status = RES_INVALID_ARG;
        return;
    }
    m_lock = os->CreateSpinLock();
    if (m_lock) m_status = RES_OK;
}

CInputMask550x::~CInputMask550x() {
    delete m_lock;
    m_lock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CInputMask550x::Set(ULONG bits) { return Modify(bits, 0); }

RESULT CInputMask550x::Clear(ULONG bits) { return Modify(0, bits); }

RESULT CInputMask550x::Modify(ULONG setBits, ULONG clearBits) {
    if (m_status != RES_OK) return m_status;
    m_lock->Acquire();
    const ULONG value = m_register->Read();
    // Clearing is applied last, so a bit in both arguments ends up 0.
    m_register->Write((value | setBits) & ~clearBits);
    m_lock->Release();
    return RES_OK;
}
