// Wide-string functions of the Windows run-time library (16-bit WCHAR), with
// its semantics where glibc's differ.
#pragma once

#include "platform/win32/types.h"

#include <cstdarg>
#include <cstddef>


#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

size_t wcslen(const WCHAR* s);
size_t wcsnlen(const WCHAR* s, size_t max);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
// Case folds A-Z only, as the "C" locale does.
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* find);
WCHAR* wcsstr(WCHAR* s, const WCHAR* find);
// Upper-cases a-z only (the "C" locale), in place.
WCHAR* _wcsupr(WCHAR* s);
errno_t _wcsupr_s(WCHAR* s, size_t size);

// The secure copies: a destination too small is the run-time library's
// invalid-parameter case, which ends the program; count _TRUNCATE cuts
// instead and answers STRUNCATE.
errno_t wcscpy_s(WCHAR* dest, size_t size, const WCHAR* src);
errno_t wcscat_s(WCHAR* dest, size_t size, const WCHAR* src);
errno_t wcsncpy_s(WCHAR* dest, size_t size, const WCHAR* src, size_t count);

// Leading white space and a sign allowed; stops at the first other
// character; no digits gives 0 (with *end at the start); out of range gives
// LONG_MIN/LONG_MAX of a 32-bit long and errno ERANGE.
LONG wcstol(const WCHAR* s, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* s, WCHAR** end, int base);
int _wtoi(const WCHAR* s);

// printf with the run-time library's wide rules: %s and %ls take a wide
// string, %S and %hs a narrow one; %I64d and %lld are 64-bit.
int swprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, size_t size, const WCHAR* format, va_list args);
// count _TRUNCATE: cut to the buffer, answer -1 when cut.
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...);
int _vsnwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, va_list args);
// Characters the formatted text needs (without the terminator).
int _vscwprintf(const WCHAR* format, va_list args);

// Splits a path into drive ("C:"), directory (with its trailing backslash),
// file name and extension (with its dot); null parts are skipped.
errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t driveSize, WCHAR* dir,
                      size_t dirSize, WCHAR* fname, size_t fnameSize, WCHAR* ext, size_t extSize);
errno_t _wmakepath_s(WCHAR* path, size_t size, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext);
