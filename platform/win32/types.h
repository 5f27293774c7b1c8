// Base types of the Win32 stand-in.
//
// The kernel stand-in's base types hold here too (32-bit ULONG/DWORD, 16-bit
// WCHAR = char16_t, wide literals written u"..."); this header adds the Win32
// user-mode names on top of them. The utility is a 32-bit program: records it
// hands to the system carry the 32-bit program's sizes in their size fields,
// and the stand-in refuses other sizes as Windows does.
#pragma once

#include "platform/nt/types.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
// The C library's wide functions first: the run-time library's WCHAR forms
// of the same names (platform/win32/crt/) are overloads declared after them,
// so std::wcstol and its sisters keep naming only the C library's.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

typedef int BOOL, *PBOOL, *LPBOOL;
typedef uint16_t WORD, *PWORD, *LPWORD;
typedef DWORD* LPDWORD;
typedef long long __int64;
typedef int64_t __time64_t;
typedef int errno_t;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef uintptr_t UINT_PTR, WPARAM;
typedef intptr_t INT_PTR, LPARAM, LRESULT;
typedef uint8_t* LPBYTE;
typedef LONG* LPLONG;
typedef HANDLE* LPHANDLE;
typedef WORD ATOM;
typedef DWORD COLORREF;

// Opaque handles: distinct types, as STRICT Windows headers declare them.
#define OCQ_DECLARE_HANDLE(name) \
    struct name##__ {            \
        int unused;              \
    };                           \
    typedef struct name##__* name
OCQ_DECLARE_HANDLE(HWND);
OCQ_DECLARE_HANDLE(HINSTANCE);
OCQ_DECLARE_HANDLE(HICON);
OCQ_DECLARE_HANDLE(HMENU);
OCQ_DECLARE_HANDLE(HRSRC);
OCQ_DECLARE_HANDLE(HFONT);
OCQ_DECLARE_HANDLE(HBRUSH);
OCQ_DECLARE_HANDLE(HDC);
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HICON HCURSOR;

// Windows declares it returning INT_PTR; a void () function type is the one
// GCC lets a program cast to and from any other without a warning, which is
// what every GetProcAddress caller does.
typedef void (*FARPROC)();

#define WINAPI
#define CALLBACK
#define APIENTRY
#define PASCAL
#define CONST const

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INFINITE 0xFFFFFFFFu

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | (((WORD)((BYTE)(b))) << 8)))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | (((DWORD)((WORD)(b))) << 16)))
#define LOWORD(l) ((WORD)(((DWORD_PTR_CAST)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR_CAST)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR_CAST)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR_CAST)(w)) >> 8) & 0xff))
typedef uintptr_t DWORD_PTR_CAST;
typedef uintptr_t DWORD_PTR;
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

// 100 ns intervals since 1601-01-01 UTC.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16, "Win32 time records");
