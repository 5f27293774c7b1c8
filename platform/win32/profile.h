// Initialization-file ("profile") routines of the Win32 stand-in.
//
// Sections and keys are found without regard to case, the first occurrence
// wins; white space around keys and values is trimmed, and a value wholly
// enclosed in double or single quotes loses them; lines starting with ";" are
// comments. The file is UTF-16LE when it starts with the byte-order mark,
// otherwise text in the ANSI code page. A name without a folder lives in the
// Windows folder.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

// Copies the value (or the default, its trailing blanks removed) cut to
// size - 1 characters; returns the characters copied.
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR defaultValue,
                               LPWSTR returnedString, DWORD size, LPCWSTR fileName);
// The value's leading integer (decimal, or hexadecimal after "0x"; a sign is
// allowed); the default when the key is missing or its value empty.
UINT GetPrivateProfileIntW(LPCWSTR appName, LPCWSTR keyName, INT defaultValue, LPCWSTR fileName);
