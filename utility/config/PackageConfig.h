// The driver package's settings, read from "config.ini" in the unpacked
// package's driver folder.
#pragma once

#include "platform/win32/windows.h"

#include <string>
#include <vector>

// Date (seconds since 1970-01-01 UTC of local midnight of that day) and
// version of a DriverVer value. An empty one has date 0 and no version.
struct DriverVersionInfo {
    __time64_t date = 0;
    std::u16string version;
};

struct PackageConfig {
    static constexpr size_t kMaxDeviceIds = 100;
    static constexpr size_t kMaxRescanDeviceIds = 100;
    static constexpr size_t kMaxDeviceNames = 100;
    static constexpr size_t kMaxDriverFiles = 100;
    static constexpr size_t kMaxComponentFiles = 200;

    INT LogMode = 0;             // [Setting] Log: 0 none, 1 brief, 2 detailed
    std::u16string BaseFolder;   // the extraction folder, with a trailing backslash
    std::u16string Title;        // [Setting] Title
    std::u16string Product;      // [Setting] Product
    std::u16string InstallerParam;   // [Installer] Param
    std::u16string UninstallerParam; // [Uninstaller] Param
    DriverVersionInfo DriverVer;     // [Setting] DriverVer
    std::vector<std::u16string> DeviceIds;       // [DeviceID] Device1...
    std::vector<std::u16string> RescanDeviceIds; // [RescanDevice] Device1...
    std::vector<std::u16string> DeviceTags;      // [DeviceName] DeviceTag1... (pairs with DeviceDescs)
    std::vector<std::u16string> DeviceDescs;     // [DeviceName] DeviceDesc1...
    std::vector<std::u16string> DriverFiles;     // [Driver] Driver1...
    std::vector<std::u16string> ComponentFiles;  // [Component] Cmpnt1...

    // Where ReadConfig stopped when it answered false.
    std::u16string FailedSection;
    std::u16string FailedKey;
};

// Reads BaseFolder + driver folder + "\config.ini" into config (BaseFolder
// set by the caller). False when a required value is missing or a value is
// unsafe to act on; FailedSection/FailedKey name it, and what was read before
// it stays. In the program the main dialog calls it on its own record.
bool ReadConfig(PackageConfig* config, BOOL wow64);

// Reads "month/day/year,version". The date is local midnight of that day;
// false (and date 0) when the text gives no valid date. The version is
// everything after the first comma, unchanged.
bool ParseDriverVer(const WCHAR* text, DriverVersionInfo* info);
