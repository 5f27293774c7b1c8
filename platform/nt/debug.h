// Kernel-debugger output and bug checks.
//
// DbgPrint output goes to an in-memory sink that tests read
// (platform/testing/KernelHooks.h); setting OCQ_DBGPRINT=1 in the environment
// also echoes it to stderr.
#pragma once

#include "platform/nt/types.h"

#define DPFLTR_IHVVIDEO_ID 23
#define DPFLTR_IHVAUDIO_ID 24
#define DPFLTR_IHVNETWORK_ID 25
#define DPFLTR_IHVSTREAMING_ID 26
#define DPFLTR_IHVBUS_ID 27
#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_DEFAULT_ID 101

#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3

// printf-style formats (%wZ, %ws and %S are not supported). Returns
// STATUS_SUCCESS.
ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
// Every component and level is recorded.
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));

// Debug-build trace macros; double parentheses around the arguments.
#define KdPrint(_x_) DbgPrint _x_
#define KdPrintEx(_x_) DbgPrintEx _x_

// Prints the stop code and parameters and aborts the process.
[[noreturn]] void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR BugCheckParameter1,
                               ULONG_PTR BugCheckParameter2, ULONG_PTR BugCheckParameter3,
                               ULONG_PTR BugCheckParameter4);
[[noreturn]] void KeBugCheck(ULONG BugCheckCode);

#define IRQL_NOT_GREATER_OR_EQUAL 0x00000009UL
#define IRQL_NOT_LESS_OR_EQUAL 0x0000000AUL
#define SPIN_LOCK_ALREADY_OWNED 0x0000000FUL
#define SPIN_LOCK_NOT_OWNED 0x00000010UL
#define THREAD_NOT_MUTEX_OWNER 0x00000011UL
#define ATTEMPTED_SWITCH_FROM_DPC 0x000000B8UL
#define KERNEL_MODE_EXCEPTION_NOT_HANDLED 0x0000008EUL
#define DRIVER_IRQL_NOT_LESS_OR_EQUAL 0x000000D1UL
