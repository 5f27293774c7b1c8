// Processes of the Win32 stand-in.
//
// What CreateProcessW starts is a simulated program: the program file must
// exist, and its first line names the simulator that runs (see
// platform/win32/testing/SimPrograms.h). The program runs on its own thread,
// registered with the platform clock, inside this process, with the caller's
// rights (the utility runs elevated, and so do the tools it starts).
#pragma once

#include "platform/win32/synchapi.h"
#include "platform/win32/types.h"

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

#define CREATE_SUSPENDED 0x00000004
#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define STILL_ACTIVE 259

typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;
// cb as the 32-bit program writes it (the record holds pointers); the
// stand-in refuses any other.
#define STARTUPINFOW_SIZE 68

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Without an application name the program is the command line's first item:
// a quoted path up to its closing quote, or else, as Windows does, the
// shortest run of words up to a blank that names an existing file (".exe"
// added to a name without an extension). The simulator gets the command
// line and its arguments split by the run-time library's rules. Errors:
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND (no program file),
// ERROR_ACCESS_DENIED (a folder), ERROR_BAD_EXE_FORMAT (no simulator of that
// name), ERROR_INVALID_PARAMETER (no command line, a wrong cb), or the error
// a test's switch asks for.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the program runs, then the code it ended with.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
