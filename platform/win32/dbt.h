// Device event notifications of the Win32 stand-in: a window registers for
// WM_DEVICECHANGE of device interfaces. Registrations are kept and counted
// (platform/win32/testing/SimApplication.h); no device event is delivered.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"

typedef PVOID HDEVNOTIFY;

#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

typedef struct _DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_W, *PDEV_BROADCAST_DEVICEINTERFACE_W;
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "as the 32-bit program lays it out");

// Null with ERROR_INVALID_WINDOW_HANDLE (no such window), ERROR_INVALID_DATA
// (no filter, a filter shorter than its record or of another device type),
// ERROR_INVALID_FLAGS, or the error SimFailDeviceNotifications asks for.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
