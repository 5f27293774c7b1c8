// Routines run in step with the card's interrupt service routine: at the
// interrupt's synchronisation IRQL, holding its interrupt lock.
#pragma once

#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "platform/nt.h"

// Handed to the stream ports, which change their frame lists through it.
class CInterruptSync : public CPoolObject {
public:
    // Status RES_INVALID_ARG without an interrupt, else 0. The interrupt is not owned.
    explicit CInterruptSync(PKINTERRUPT interrupt);
    ~CInterruptSync() override;

    // 0 when the routine returned TRUE, 66 when it returned FALSE; RES_NOT_INITIALIZED when
    // the object is not ready; RES_INVALID_ARG for a null routine or context.
    virtual RESULT Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context);
    // The same lock for a scope of the caller's (KeAcquireInterruptSpinLock):
    // false, with nothing taken, when the object is not ready.
    bool AcquireLock(KIRQL* previous);
    void ReleaseLock(KIRQL previous);

    ULONG Status() const { return m_status; }

private:
    PKINTERRUPT m_interrupt;
    ULONG m_status;
};

// Holds the connected interrupt from its connection to just before its
// disconnection.
class CInterruptGuard : public CPoolObject {
public:
    explicit CInterruptGuard(PKINTERRUPT interrupt) : m_interrupt(interrupt) {}

    void SetInterrupt(PKINTERRUPT interrupt) { m_interrupt = interrupt; }
    PKINTERRUPT Interrupt() const { return m_interrupt; }

    // What the routine returned; FALSE without calling it when the routine,
    // the context or the interrupt is missing.
    virtual BOOLEAN Synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context);

private:
    PKINTERRUPT m_interrupt;
};
