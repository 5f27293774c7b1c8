// The device installation functions (SetupAPI) of the Win32 stand-in, over
// the simulated machine's device table: the registry's Enum tree, with the
// presence of each device kept by the stand-in (see
// platform/win32/testing/SimDevices.h). Not part of <windows.h>.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

typedef PVOID HDEVINFO;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_CLASSGUID 0x00000008
#define SPDRP_DRIVER 0x00000009

// SetupAPI's own errors (customer bit and SetupAPI facility).
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
// cbSize as the 32-bit program writes it (the record holds a pointer-sized
// field); the stand-in refuses any other.
#define SP_DEVINFO_DATA_SIZE 28

// A snapshot of the devices: of one setup class, or of all with
// DIGCF_ALLCLASSES; only those present with DIGCF_PRESENT. The enumerator, when
// given, is an enumerator name ("PCI") or a device instance id.
// INVALID_HANDLE_VALUE on failure (ERROR_INVALID_PARAMETER: no class and no
// DIGCF_ALLCLASSES; ERROR_INVALID_FLAGS: device interfaces, which the stand-in
// does not list).
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
// The index-th device of the set; ERROR_NO_MORE_ITEMS past the last.
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// SPDRP_HARDWAREID: the hardware ids as a REG_MULTI_SZ list. A buffer too small
// gives ERROR_INSUFFICIENT_BUFFER, the size needed, and the buffer as it was.
// ERROR_INVALID_DATA: the device has no such property; ERROR_NO_SUCH_DEVINST:
// it was removed after the snapshot.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       PDWORD regType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize);
// Removes the device from the system (its Enum key and driver key), present or
// not.
BOOL SetupDiRemoveDevice(HDEVINFO set, PSP_DEVINFO_DATA data);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
