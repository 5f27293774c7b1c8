// Low-level file functions of the Windows run-time library, over the
// simulated install's files. Descriptors are the run-time library's own
// (0-2 are the standard streams; files start at 3). Text mode (the default
// unless _O_BINARY is given) writes a line feed as CR LF and reads CR LF back
// as a line feed.
#pragma once

#include "platform/win32/types.h"

#include <cstdio>

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_APPEND 0x0008
#define _O_RANDOM 0x0010
#define _O_SEQUENTIAL 0x0020
#define _O_TEMPORARY 0x0040
#define _O_NOINHERIT 0x0080
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_SHORT_LIVED 0x1000
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// Each sets errno (ENOENT, EACCES, EEXIST, EBADF, EINVAL) and answers -1 on
// failure. A file created without _S_IWRITE in pmode is read-only once made.
int _wopen(const WCHAR* fileName, int openFlag, int pmode = 0);
int _read(int fd, void* buffer, unsigned int count);
int _write(int fd, const void* buffer, unsigned int count);
LONG _lseek(int fd, LONG offset, int origin);
int _close(int fd);
// _S_IWRITE in mode makes the file writable, its absence read-only.
int _wchmod(const WCHAR* fileName, int mode);
int _wunlink(const WCHAR* fileName);

// A stdio stream over a simulated file, with the sharing flag (_SH_*) of the
// run-time library. Modes "r", "w", "a" with "+", "t" and "b" as usual (text
// unless "b"), and "x" after "w" to fail when the file exists. The stream is an ordinary FILE: fputs, fwrite, fflush and
// fclose work on it; in text mode a line feed reaches the file as CR LF.
FILE* _wfsopen(const WCHAR* fileName, const WCHAR* mode, int shareFlag);
FILE* _wfopen(const WCHAR* fileName, const WCHAR* mode);
// Wide output to a stream, converted as the run-time library does in its
// default ("C") locale: characters above 0xFF cannot be converted, so the
// output stops there and the call answers -1 (errno EILSEQ).
int fputws(const WCHAR* text, FILE* stream);
int fwprintf(FILE* stream, const WCHAR* format, ...);
int vfwprintf(FILE* stream, const WCHAR* format, va_list args);
