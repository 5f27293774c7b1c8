#include "driver/frame/os/OsThread.h"

PKTHREAD COsThread::ReadThread() const {
    return (PKTHREAD)ReadPointerAcquire((PVOID const volatile*)&m_thread);
}

COsThread::~COsThread() {
    PKTHREAD thread = (PKTHREAD)InterlockedExchangePointer((PVOID volatile*)&m_thread, nullptr);
    if (thread) ObDereferenceObject(thread);
}

RESULT COsThread::Start(PKSTART_ROUTINE routine, PVOID context) {
    if (!routine || !context) return RES_INVALID_ARG;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return RES_IRQL_TOO_HIGH;

    // A thread still held is waited for first: starting over it would lose
    // the only reference to a thread that may still run.
    PKTHREAD old = ReadThread();
    if (old) {
        if (old == KeGetCurrentThread()) return RES_BUSY;
        RESULT joined = Join();
        if (joined != RES_OK) return joined;
    }

    // Counted before it exists, so that a routine calling Exit at once finds
    // itself counted.
    InterlockedIncrement(&m_startedCount);
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr,
                                           nullptr, routine, context);
    if (!NT_SUCCESS(status)) {
        InterlockedDecrement(&m_startedCount);
        return RES_NO_RESOURCE;
    }

    PVOID object = nullptr;
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                       &object, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) return RES_NO_MEMORY; // the thread runs on, unreferenced

    InterlockedExchangePointer((PVOID volatile*)&m_thread, object);
    return RES_OK;
}

RESULT COsThread::Exit() {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return RES_IRQL_TOO_HIGH;
    LONG count = ReadAcquire(&m_startedCount);
    while (count > 0) {
        LONG seen = InterlockedCompareExchange(&m_startedCount, count - 1, count);
        if (seen == count) {
            PsTerminateSystemThread(STATUS_SUCCESS);
            return RES_OK; // not reached
        }
        count = seen;
    }
    return RES_OK;
}

RESULT COsThread::Join() {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) return RES_WRONG_STATE;
    PKTHREAD thread = ReadThread();
    if (!thread) return RES_OK;
    NTSTATUS status = KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    if (status != STATUS_SUCCESS) return RES_WRONG_STATE;
    InterlockedExchangePointer((PVOID volatile*)&m_thread, nullptr);
    ObDereferenceObject(thread);
    // The thread uncounted itself when it ended through Exit; a routine that
    // returned instead is uncounted here. Never below zero.
    LONG count = ReadAcquire(&m_startedCount);
    while (count > 0) {
        LONG seen = InterlockedCompareExchange(&m_startedCount, count - 1, count);
        if (seen == count) break;
        count = seen;
    }
    return RES_OK;
}

RESULT COsThread::RaisePriority(ULONG unused) {
    UNREFERENCED_PARAMETER(unused);
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return RES_IRQL_TOO_HIGH;
    PKTHREAD thread = ReadThread();
    if (!thread) return RES_WRONG_STATE;
    KeSetPriorityThread(thread, OS_THREAD_RAISED_PRIORITY);
    return RES_OK;
}
