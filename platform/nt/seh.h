// Structured exception handling of the kernel stand-in.
//
// Windows drivers guard probes of caller memory with __try/__except. Driver
// code here is built without C++ exceptions, so the stand-in offers one macro
// pair with the same shape:
//
//     NT_TRY {
//         MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
//     } NT_EXCEPT {
//         status = GetExceptionCode();
//     }
//
// A probe that fails raises (ExRaiseStatus), which jumps back to the innermost
// NT_TRY of the calling thread (setjmp/longjmp) and runs its NT_EXCEPT block.
// Rules, as with setjmp: locals that are changed inside NT_TRY and read in
// NT_EXCEPT must be volatile (or live in memory reached through a pointer),
// and no object with a destructor may be created inside the NT_TRY block
// itself (driver code has none; platform routines raise only from frames that
// hold no lock and own no such object). Leaving NT_TRY by return or break is
// fine. A raise with no NT_TRY on the thread stops the process, as the
// unhandled kernel exception would.
#pragma once

#include "platform/nt/types.h"

#include <csetjmp>

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

#define STATUS_DATATYPE_MISALIGNMENT ((NTSTATUS)0x80000002L)

// Raises an exception with the given code in the calling thread.
[[noreturn]] VOID ExRaiseStatus(NTSTATUS Status);
[[noreturn]] inline VOID ExRaiseAccessViolation() { ExRaiseStatus(STATUS_ACCESS_VIOLATION); }

namespace ocq::platform::seh {

// One NT_TRY scope; kept on a per-thread chain while its guarded block runs.
// Raise unlinks the innermost frame before it jumps back into it, so a raise
// inside NT_EXCEPT goes to the next outer scope.
struct Frame {
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // True the first time (run the guarded block), false afterwards.
    bool FirstPass() { return pass++ == 0; }

    std::jmp_buf buffer;
    NTSTATUS code = STATUS_SUCCESS;
    Frame* outer = nullptr;
    bool linked = false;
    int pass = 0;
};

[[noreturn]] void Raise(NTSTATUS status);
// Number of NT_TRY scopes active on the calling thread (tests check that
// every path unlinks its frame).
int ActiveFrameCount();

} // namespace ocq::platform::seh

#define NT_TRY                                                                 \
    for (::ocq::platform::seh::Frame ntSehFrame_; ntSehFrame_.FirstPass();)    \
        if (setjmp(ntSehFrame_.buffer) == 0)
#define NT_EXCEPT else
// Valid inside an NT_EXCEPT block: the code that was raised.
#define GetExceptionCode() (ntSehFrame_.code)
