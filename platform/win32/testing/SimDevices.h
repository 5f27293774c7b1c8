// The simulated machine's devices (test and tool hooks).
//
// The device table is the registry's Enum tree, as on Windows: one key per
// device instance (Enum\<enumerator>\<device>\<instance> below
// \Registry\Machine\System\CurrentControlSet), holding "HardwareID" (a
// multi-string, most specific id first), "ClassGUID" and, once a driver is
// bound, "Driver" (the driver key below Control\Class, whose "InfPath" names
// the installed INF). A registry seed (platform/testing/RegistryHooks.h) can therefore
// describe a machine. What the registry does not hold is the stand-in's own
// state: whether hardware is attached, and whether a device is present
// (attached and enumerated). A device rescan makes attached hardware present.
//
// Every SimInstall starts with an empty registry (its standard skeleton) and
// no devices.
#pragma once

#include "platform/win32/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ocq::win32 {

// The setup class of media devices (the card).
extern const char16_t kSimMediaClassGuid[];

struct SimDevice {
    std::u16string instanceId; // e.g. u"PCI\\VEN_1C97&DEV_5631&SUBSYS_00011C97&REV_01\\4&1F2E3D00&0&00E0"
    std::vector<std::u16string> hardwareIds;
    std::u16string classGuid = kSimMediaClassGuid;
};

// The hardware ids Windows gives a PCI function, most specific first:
// PCI\VEN_v&DEV_d&SUBSYS_s&REV_r, PCI\VEN_v&DEV_d&SUBSYS_s,
// PCI\VEN_v&DEV_d&CC_ccsspp, PCI\VEN_v&DEV_d&CC_ccss (subsystem = subsystem
// id, then subsystem vendor id, as PCI configuration space holds them).
std::vector<std::u16string> SimPciHardwareIds(WORD vendor, WORD device, WORD subsystemVendor,
                                              WORD subsystemId, BYTE revision, DWORD classCode);
// A device of a PCI function with an instance id of its own (slot numbers).
SimDevice SimPciDevice(WORD vendor, WORD device, WORD subsystemVendor, WORD subsystemId,
                       BYTE revision, unsigned slot);

// Writes the device's Enum key. present: attached and enumerated; otherwise a
// device that an earlier installation left behind.
void SimAddDevice(const SimDevice& device, bool present = true);
// Hardware plugged in but not enumerated yet: it becomes present (and gets its
// Enum key) on the next rescan that matches one of its ids.
void SimAttachDevice(const SimDevice& device);
// Unplugs the hardware: no longer attached nor present; the Enum key stays.
void SimDetachDevice(const std::u16string& instanceId);
// Presence of a device the seed or SimAddDevice described.
void SimSetDevicePresent(const std::u16string& instanceId, bool present);

bool SimDeviceEnumerated(const std::u16string& instanceId); // has its Enum key
bool SimDevicePresent(const std::u16string& instanceId);
// The INF ("oem3.inf") of the driver bound to the device, empty when none.
std::u16string SimDeviceDriverInf(const std::u16string& instanceId);
// Instance ids of every device with an Enum key, in the order of the tree.
std::vector<std::u16string> SimDeviceInstances();

// Devices the system removed (SetupAPI's removal) and those a rescan made
// present, in order, with the platform clock's time.
struct SimDeviceEvent {
    uint64_t timeNs;
    enum Kind { Removed, MadePresent } kind;
    std::u16string instanceId;
};
std::vector<SimDeviceEvent> SimDeviceEvents();

// Makes present every attached device with a hardware id that matches the
// pattern ("*" and "?", without regard to case; empty: every attached device).
// Answers how many became present. The device console's rescan.
size_t SimRescanDevices(const std::u16string& pattern);

} // namespace ocq::win32
