// Code-page conversions of the Win32 stand-in. CP_ACP is the simulated
// install's ANSI code page (932 by default).
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

UINT GetACP();
// Count -1: the text runs to its terminator, which is converted too. A size of
// 0 asks for the length needed.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count, LPWSTR wide,
                        int wideSize);
// Characters the code page cannot hold become the default character ("?"
// unless given) and set *usedDefault.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count, LPSTR text,
                        int size, LPCSTR defaultChar, LPBOOL usedDefault);
