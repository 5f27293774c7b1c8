// Interrupt objects and synchronised execution.
//
// IoConnectInterrupt binds a service routine to an interrupt vector of the
// platform. The routine runs on the vector's interrupt thread at the device
// IRQL (the SynchronizeIrql given at connection), holding the interrupt lock;
// KeSynchronizeExecution runs a routine at the same IRQL under the same lock,
// so the two never overlap. The lock blocks its waiters (it does not spin), so
// virtual time can move while an ISR runs.
//
// Level-sensitive lines are delivered again while the device keeps its line
// asserted and a service routine claimed the interrupt; latched lines once per
// assertion. On a shared vector the routines are called in connection order
// until one returns TRUE.
#pragma once

#include "platform/nt/spinlock.h"
#include "platform/nt/types.h"

// Opaque to drivers.
typedef struct _KINTERRUPT KINTERRUPT, *PKINTERRUPT, *PRKINTERRUPT;

typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

typedef BOOLEAN KSERVICE_ROUTINE(PKINTERRUPT Interrupt, PVOID ServiceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN KSYNCHRONIZE_ROUTINE(PVOID SynchronizeContext);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;

#define STATUS_INVALID_PARAMETER_4 ((NTSTATUS)0xC00000F2L)

// Connects ServiceRoutine to Vector. SpinLock may be null (the interrupt
// object's own lock is used); when several interrupts name one spin lock they
// serialise on it. Fails with STATUS_INVALID_PARAMETER for a vector nobody
// raises, a SynchronizeIrql below Irql or an Irql not above DISPATCH_LEVEL,
// and with STATUS_INVALID_PARAMETER when the vector is already connected
// without sharing.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector,
                            KIRQL Irql, KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode,
                            BOOLEAN ShareVector, KAFFINITY ProcessorEnableMask,
                            BOOLEAN FloatingSave);
// Disconnects; waits for a service routine of this interrupt that is running.
// The vector's interrupt thread ends with its last connection.
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
// Runs SynchronizeRoutine at the interrupt's SynchronizeIrql holding its lock;
// returns what the routine returned.
BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext);
// Takes the interrupt lock at SynchronizeIrql; returns the previous IRQL.
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt);
void KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql);
