/*
 * Converts the path to a counted wide string, opens the file through a kernel handle, reads once
 * from offset 0 and closes it, returning the first failing status.
 */
#include "driver/frame/os/OsFileLoader.h"

RESULT COsFileLoader::ReadWholeFile(PCSTR path, PVOID buffer, ULONG length) {
    if (!path || !buffer || length < 1 || length > OS_FILE_MAX_READ ||
        KeGetCurrentIrql() > PASSIVE_LEVEL)
        return RES_INVALID_ARG;

    ANSI_STRING ansiPath;
    RtlInitAnsiString(&ansiPath, path);
    UNICODE_STRING widePath;
    // TRUE makes the routine allocate the wide buffer, which must be freed here.
    NTSTATUS status = RtlAnsiStringToUnicodeString(&widePath, &ansiPath, TRUE);
    if (!NT_SUCCESS(status)) return (RESULT)status;

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &widePath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, nullptr,
                          FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    // Freed before the status check, so a failed open releases it too.
    RtlFreeUnicodeString(&widePath);
    if (!NT_SUCCESS(status)) return (RESULT)status;

    LARGE_INTEGER offset;
    offset.QuadPart = 0;
    NTSTATUS readStatus =
        ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &offset, nullptr);
    // Closed before the read status is examined, so a failed read leaks no handle; its status
    // outranks the close status.
    NTSTATUS closeStatus = ZwClose(file);
    if (!NT_SUCCESS(readStatus)) return (RESULT)readStatus;
    if (!NT_SUCCESS(closeStatus)) return (RESULT)closeStatus;
    return RES_OK;
}
