// System threads, the current thread, delays and stalls.
//
// A system thread runs its start routine at PASSIVE_LEVEL on its own platform
// thread, registered with the clock. It ends when the routine returns or calls
// PsTerminateSystemThread; its thread object (the KTHREAD) is then signalled,
// so KeWaitForSingleObject on it (after ObReferenceObjectByHandle with
// *PsThreadType) returns.
#pragma once

#include "platform/nt/dispatcher.h"
#include "platform/nt/object.h"
#include "platform/nt/types.h"

typedef void KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

typedef struct _OBJECT_ATTRIBUTES OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_KERNEL_HANDLE 0x00000200L

// Creates a system thread running StartRoutine(StartContext) and returns a
// handle to it in *ThreadHandle (closed with ZwClose). ProcessHandle, the
// attributes and ClientId are accepted; ClientId, when given, gets a unique id.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; does not return. Must be called at
// PASSIVE_LEVEL from a thread made by PsCreateSystemThread.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
// Sets the thread's priority (0..31) and returns the previous one. Threads
// start at 8. The value is kept for inspection; the stand-in does not schedule
// by priority.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
ULONG KeGetCurrentProcessorNumber();
ULONG KeGetCurrentProcessorNumberEx(PVOID ProcNumber);
#define KeNumberProcessors 1

// Waits the given interval: negative relative, positive absolute (100 ns
// units). Returns STATUS_SUCCESS, or STATUS_ALERTED for an alerted alertable
// wait. IRQL <= APC_LEVEL.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
// Lets MicroSeconds of clock time pass; callable at any IRQL. Other threads
// run meanwhile (a timed wait of the clock, not a spin).
void KeStallExecutionProcessor(ULONG MicroSeconds);
