// I/O manager routines that the kernel-streaming stand-in provides: device
// interfaces (registered per filter category, with their registry keys) and
// the process of the current request.
#pragma once

#include "platform/nt.h"

// Registers (or finds) the device interface of the class for the physical
// device object, with an optional reference string. The symbolic link is
// returned in a pool string the caller frees with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString,
                                   PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

#define DEVICE_INTERFACE_INCLUDE_NONACTIVE 0x00000001

// The symbolic links of the class (of one physical device object when given),
// as a pool block of null-terminated strings ended by an empty one; the caller
// frees it with ExFreePool.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject,
                               ULONG Flags, PWSTR* SymbolicLinkList);

// Opens (creating on first use) the "Device Parameters" key of a device
// interface instance.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName,
                                          ACCESS_MASK DesiredAccess, PHANDLE DeviceInterfaceKey);

// The process of the application whose request the current thread serves (the
// system process otherwise).
PEPROCESS IoGetCurrentProcess();
#define PsGetCurrentProcess IoGetCurrentProcess
