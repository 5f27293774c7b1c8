// Shell folders of the Win32 stand-in.
#pragma once

#include "platform/win32/types.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026

// Writes the folder (no trailing backslash unless it is a drive root) into a
// buffer of MAX_PATH characters; FALSE when the simulated system has no such
// folder (or, with create FALSE, it does not exist).
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int csidl, BOOL create);
