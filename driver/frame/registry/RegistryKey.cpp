/*
 * Walks from a device's driver key down a subkey path with one handle open at a time, and reads a
 * value of unknown size with two queries. OpenDriverSubkey passes its last handle to the caller,
 * who may use it with QueryValue and ends it with CloseKey. Nothing is kept between calls.
 */
#include "driver/frame/registry/RegistryKey.h"

#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/RegistryInterfaces.h"
#include "driver/frame/os/WideString.h"

namespace {
constexpr ACCESS_MASK DRIVER_KEY_ACCESS = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// Opens or creates one component below parent.
NTSTATUS CreateChild(HANDLE parent, PCSTR component, ULONG length, PHANDLE child) {
    // The copy has no length check of its own. It relies on OpenDriverSubkey refusing paths over
    // 260 characters, so the terminator lands at index 260 at most.
    CHAR name[REGISTRY_MAX_NAME + 1];
    RtlCopyMemory(name, component, length);
    name[length] = '\0';
    CWideString wide;
    if (!wide.Set(name, REGISTRY_MAX_NAME)) return STATUS_OBJECT_NAME_INVALID;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, wide.Get(), OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               parent, nullptr);
    return ZwCreateKey(child, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                       nullptr);
}
} // namespace

RESULT OpenDriverSubkey(PDEVICE_OBJECT physicalDeviceObject, PCSTR subkey, PHANDLE key) {
    *key = nullptr;
    if (subkey && BoundedLength(subkey, REGISTRY_MAX_NAME) > REGISTRY_MAX_NAME)
        return RES_NO_RESOURCE;

    HANDLE current = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceRegistryKey(physicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                            DRIVER_KEY_ACCESS, &current)))
        return RES_NO_RESOURCE;

    for (PCSTR p = subkey; p && *p;) {
        while (*p == '\\') ++p;
        ULONG length = 0;
        while (p[length] != '\0' && p[length] != '\\') ++length;
        // Reached after trailing backslashes, as in "PBDA\", where no component is left.
        if (length == 0) break;
        HANDLE child = nullptr;
        NTSTATUS status = CreateChild(current, p, length, &child);
        // The parent is closed before the status is looked at, so a failed create leaves no handle
        // open.
        ZwClose(current);
        if (!NT_SUCCESS(status)) return RES_NO_RESOURCE;
        current = child;
        p += length;
    }
    *key = current;
    return RES_OK;
}

PKEY_VALUE_PARTIAL_INFORMATION QueryValue(HANDLE key, PUNICODE_STRING name) {
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(key, name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) return nullptr;
    if (needed < FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data)) return nullptr;

    auto* info = (PKEY_VALUE_PARTIAL_INFORMATION)AllocZeroed(needed);
    if (!info) return nullptr;
    ULONG returned = 0;
    status = ZwQueryValueKey(key, name, KeyValuePartialInformation, info, needed, &returned);
    // The value can change between the two queries. If it grew, the second one fails and the block
    // is freed here.
    if (!NT_SUCCESS(status) || returned > needed ||
        info->DataLength > needed - FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data)) {
        FreeMemory(info);
        return nullptr;
    }
    return info;
}

RESULT CloseKey(HANDLE key) { return NT_SUCCESS(ZwClose(key)) ? RES_OK : RES_NO_RESOURCE; }
