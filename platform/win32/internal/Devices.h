// The simulated machine's device table, shared by the SetupAPI stand-in, the
// simulated tools and the test hooks (testing/SimDevices.h). Devices live in
// the registry's Enum tree; attachment and presence are kept here.
#pragma once

#include "platform/win32/types.h"

#include <string>
#include <vector>

namespace ocq::win32 {

struct DeviceEntry {
    std::u16string instanceId; // "PCI\VEN_...\4&..." as the keys spell it
    std::vector<std::u16string> hardwareIds;
    std::u16string classGuid;
    std::u16string driver;     // the "Driver" binding, empty when none
};

// Every device with an Enum key, in the order of the tree.
std::vector<DeviceEntry> ListDevices();
bool FindDevice(const std::u16string& instanceId, DeviceEntry* entry);
bool IsDevicePresent(const std::u16string& instanceId);
// The devnode number of an instance (stable for the install's life).
DWORD DevInstOf(const std::u16string& instanceId);
// Deletes the Enum key and the driver key; the device is no longer present
// (hardware still attached shows up again on a rescan). False when there was
// no Enum key.
bool RemoveDevice(const std::u16string& instanceId);

// Binds the device to an installed INF: a new driver key below
// Control\Class\<class> with "InfPath", "MatchingDeviceId" and
// "DriverVersion", named by the device's "Driver" value.
bool BindDriver(const std::u16string& instanceId, const std::u16string& classGuid,
                const std::u16string& infName, const std::u16string& matchingId,
                const std::u16string& driverVersion);
void UnbindDriver(const std::u16string& instanceId);
std::u16string BoundInf(const std::u16string& instanceId);

// Device information lists not destroyed (counted as open handles), and
// their forgetting on a new install.
size_t DeviceInfoListCount();
void CloseDeviceInfoLists();

// Forgets attachment and presence (SimInstall; the registry is reset there).
void ResetDevices();

} // namespace ocq::win32
