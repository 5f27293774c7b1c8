// Modules of the Win32 stand-in: LoadLibraryW and GetProcAddress over the
// simulated install's module table (kernel32 always; further system DLLs as
// the install registers them), and the program's own file name.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

// ERROR_MOD_NOT_FOUND for a module the simulated system lacks.
HMODULE LoadLibraryW(LPCWSTR fileName);
// ERROR_PROC_NOT_FOUND for a name the module does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// Null: the program's own module.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The program's path (module null) or a loaded module's. A short buffer gets
// size - 1 characters and the terminator, the result is size and the error
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
