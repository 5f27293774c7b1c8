// The cabinet decompressor interface of Cabinet.dll (FDI): its records,
// callback types, notification and error numbers.
//
// A program reaches the four entry points (FDICreate, FDICopy, FDIIsCabinet,
// FDIDestroy) through LoadLibraryW(u"Cabinet.dll") and GetProcAddress; the
// function types below are theirs. The simulated install offers the module
// by default (platform/win32/testing/SimCabinet.h switches it off, removes
// an export or scripts what a cabinet holds).
//
// Everything the decompressor reads or writes goes through the caller's
// callbacks: it opens the cabinet with the open callback (the cabinet path
// and name joined), reads its header at offset 0 first, and writes each
// extracted member to the handle the caller's copy-file notification
// answered. Names travel as the bytes the cabinet stores.
#pragma once

#include "platform/win32/types.h"

#define DIAMONDAPI

typedef ULONG CHECKSUM;
typedef ULONG UOFF;
typedef ULONG COFF;
typedef void* HFDI;

// The error block: erfOper holds an FDIERROR, erfType the run-time library's
// errno where one applies, fError whether an error happened.
typedef struct {
    int erfOper;
    int erfType;
    BOOL fError;
} ERF, *PERF;

typedef enum {
    FDIERROR_NONE = 0,
    FDIERROR_CABINET_NOT_FOUND = 1,
    FDIERROR_NOT_A_CABINET = 2,
    FDIERROR_UNKNOWN_CABINET_VERSION = 3,
    FDIERROR_CORRUPT_CABINET = 4,
    FDIERROR_ALLOC_FAIL = 5,
    FDIERROR_BAD_COMPR_TYPE = 6,
    FDIERROR_MDI_FAIL = 7,
    FDIERROR_TARGET_FILE = 8,
    FDIERROR_RESERVE_MISMATCH = 9,
    FDIERROR_WRONG_CABINET = 10,
    FDIERROR_USER_ABORT = 11,
    FDIERROR_EOF = 12,
} FDIERROR;

#define CB_MAX_CHUNK 32768U
#define CB_MAX_DISK 0x7fffffffL
#define CB_MAX_FILENAME 256
#define CB_MAX_CABINET_NAME 256
#define CB_MAX_CAB_PATH 256
#define CB_MAX_DISK_NAME 256

// Member attributes besides the file attributes: executable, name in UTF-8.
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_ARCH 0x20
#define _A_EXEC 0x40
#define _A_NAME_IS_UTF 0x80

#define cpuUNKNOWN (-1)
#define cpu80286 0
#define cpu80386 1

typedef void*(DIAMONDAPI* PFNALLOC)(ULONG cb);
typedef void(DIAMONDAPI* PFNFREE)(void* pv);
typedef INT_PTR(DIAMONDAPI* PFNOPEN)(char* pszFile, int oflag, int pmode);
// (UINT)-1: the read or write failed.
typedef UINT(DIAMONDAPI* PFNREAD)(INT_PTR hf, void* pv, UINT cb);
typedef UINT(DIAMONDAPI* PFNWRITE)(INT_PTR hf, void* pv, UINT cb);
typedef int(DIAMONDAPI* PFNCLOSE)(INT_PTR hf);
// seektype: SEEK_SET, SEEK_CUR, SEEK_END; answers the new position or -1.
typedef LONG(DIAMONDAPI* PFNSEEK)(INT_PTR hf, LONG dist, int seektype);

typedef struct {
    LONG cbCabinet;
    USHORT cFolders;
    USHORT cFiles;
    USHORT setID;
    USHORT iCabinet;
    BOOL fReserve;
    BOOL hasprev;
    BOOL hasnext;
} FDICABINETINFO, *PFDICABINETINFO;

typedef enum {
    fdidtNEW_CABINET,
    fdidtNEW_FOLDER,
    fdidtDECRYPT,
} FDIDECRYPTTYPE;

typedef struct {
    FDIDECRYPTTYPE fdidt;
    void* pvUser;
    void* pvData; // the type's own record; not used by this decompressor
} FDIDECRYPT, *PFDIDECRYPT;
typedef int(DIAMONDAPI* PFNFDIDECRYPT)(PFDIDECRYPT pfdid);

typedef enum {
    fdintCABINET_INFO = 0,    // psz1 next cabinet, psz2 next disk, psz3 cabinet path
    fdintPARTIAL_FILE = 1,    // psz1 member continued from psz2 (previous cabinet)
    fdintCOPY_FILE = 2,       // psz1 member name, cb size: answer a handle, 0 skip, -1 abort
    fdintCLOSE_FILE_INFO = 3, // hf, psz1, date, time, attribs, cb the executable flag
    fdintNEXT_CABINET = 4,    // psz1 next cabinet, psz2 its disk, psz3 path (may be changed), fdie
    fdintENUMERATE = 5,
} FDINOTIFICATIONTYPE;

typedef struct {
    LONG cb;
    char* psz1;
    char* psz2;
    char* psz3; // a buffer of CB_MAX_CAB_PATH bytes for fdintNEXT_CABINET
    void* pv;   // the caller's pvUser
    INT_PTR hf;
    USHORT date; // MS-DOS date and time as the cabinet stores them
    USHORT time;
    USHORT attribs;
    USHORT setID;
    USHORT iCabinet;
    USHORT iFolder;
    FDIERROR fdie;
} FDINOTIFICATION, *PFDINOTIFICATION;

typedef INT_PTR(DIAMONDAPI* PFNFDINOTIFY)(FDINOTIFICATIONTYPE fdint, PFDINOTIFICATION pfdin);

// The entry points' types, as GetProcAddress hands them out.
typedef HFDI(DIAMONDAPI* PFN_FDICreate)(PFNALLOC pfnalloc, PFNFREE pfnfree, PFNOPEN pfnopen,
                                        PFNREAD pfnread, PFNWRITE pfnwrite, PFNCLOSE pfnclose,
                                        PFNSEEK pfnseek, int cpuType, PERF perf);
typedef BOOL(DIAMONDAPI* PFN_FDICopy)(HFDI hfdi, char* pszCabinet, char* pszCabPath, int flags,
                                      PFNFDINOTIFY pfnfdin, PFNFDIDECRYPT pfnfdid, void* pvUser);
typedef BOOL(DIAMONDAPI* PFN_FDIIsCabinet)(HFDI hfdi, INT_PTR hf, PFDICABINETINFO pfdici);
typedef BOOL(DIAMONDAPI* PFN_FDIDestroy)(HFDI hfdi);
