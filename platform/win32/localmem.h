// Local memory of kernel32: what system routines hand out for the caller to
// free (LocalFree), e.g. a security descriptor converted from text.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had; flags other
// than LMEM_FIXED and LMEM_ZEROINIT are refused (ERROR_INVALID_PARAMETER).
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success; a block that LocalAlloc did not give comes back with
// ERROR_INVALID_HANDLE. Null is ignored.
HLOCAL LocalFree(HLOCAL memory);
