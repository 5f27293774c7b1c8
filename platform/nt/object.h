// Object manager routines: handles and object references.
#pragma once

#include "platform/nt/types.h"

extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* IoFileObjectType;

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

// Takes a reference on the object behind Handle and returns its body in *Object.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
// Drops a reference taken by ObReferenceObjectByHandle.
LONG_PTR ObDereferenceObject(PVOID Object);
#define ObDereferenceObjectDeferDelete(o) ObDereferenceObject(o)
// Closes a handle of any kind (thread, registry key, file).
NTSTATUS ZwClose(HANDLE Handle);
