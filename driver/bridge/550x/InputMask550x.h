// The input mask word of the 550x global register block (0x12014), shared by
// the four transport-stream inputs (ports 6 to 9): a port in video mode sets
// its input's bits while it runs. The ports may belong to different capture
// paths, whose pin state changes are not serialised against each other, so
// every change is one read-modify-write under this object's spin lock. The
// bridge device owns the object and hands it to its transport-stream ports.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CRegister;
class COsServicesBase;
class COsSpinLock;

class CInputMask550x : public CPoolObject {
public:
    // The mask of the input of port 6 to 9 (0 for any other port).
    static ULONG PortMask(ULONG port);

    // Status 0 with a register and a spin lock, else RES_NOT_INITIALIZED (RES_INVALID_ARG for null arguments).
    CInputMask550x(CRegister* maskRegister, COsServicesBase* os);
    ~CInputMask550x() override;

    // register := register | bits, under the lock.
    RESULT Set(ULONG bits);
    // register := register & ~bits, under the lock.
    RESULT Clear(ULONG bits);

    ULONG Status() const { return m_status; }

private:
    RESULT Modify(ULONG setBits, ULONG clearBits);

    CRegister* m_register;
    COsSpinLock* m_lock = nullptr;
    ULONG m_status = RES_NOT_INITIALIZED;
};
