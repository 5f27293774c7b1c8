// Named kernel objects and global atoms of the Win32 stand-in.
//
// Names are one namespace per simulated machine, compared without regard to
// case, so two application objects in one test process see each other's
// objects as two copies of a program would. Every SimInstall forgets them.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

#define ERROR_NOT_OWNER 288L

// A mutex: a new one, or (GetLastError ERROR_ALREADY_EXISTS) a new handle to
// the existing one of that name. Null with ERROR_ACCESS_DENIED when the
// existing object may not be opened (SimDenyNamedObject).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// The global atom table: strings of at most 255 characters, counted
// references; "#n" (n below 0xC000) is the integer atom n.
ATOM GlobalAddAtomW(LPCWSTR name);
ATOM GlobalFindAtomW(LPCWSTR name);
// 0 when the reference was dropped, else the atom.
ATOM GlobalDeleteAtom(ATOM atom);
UINT GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size);
