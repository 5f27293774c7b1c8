// Thread-local storage slots of kernel32.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)

// A free slot (null in every thread), or TLS_OUT_OF_INDEXES when all 1088
// are taken.
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
// Null (and ERROR_INVALID_PARAMETER) for a slot not allocated; otherwise the
// calling thread's value, with the last error ERROR_SUCCESS.
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
