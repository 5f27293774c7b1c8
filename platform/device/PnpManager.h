// The Plug and Play manager of the platform, for tests and tools.
//
// It loads a driver (DriverEntry with a DRIVER_OBJECT and the service's
// registry path), plugs in PCI functions (a physical device object of the
// PCI bus stand-in bound to the function and to its registry keys, then the
// driver's AddDevice) and drives their life: start with resources, stop,
// query-remove / cancel-remove, remove, surprise removal and device power
// states. Every one of these is an IRP_MJ_PNP or IRP_MJ_POWER IRP sent to the
// top of the device stack through the driver object's MajorFunction table,
// and waited for, exactly as the Windows Plug and Play manager does; whatever
// fills that table (the driver itself, or the kernel-streaming stand-in's
// KsInitializeDriver) sees the same requests.
//
// The PCI bus stand-in under each physical device object serves
// IRP_MN_READ_CONFIG / IRP_MN_WRITE_CONFIG from the function's configuration
// space and completes other Plug and Play and power IRPs as a bus driver
// does. Its fault switches (PciBusControl) fail or pend configuration
// requests.
//
// What a driver (or the kernel-streaming stand-in acting for it) does on its
// side of the seam, as on Windows: DriverEntry fills MajorFunction[] and
// DriverExtension->AddDevice; AddDevice creates the functional device object,
// attaches it with IoAttachDeviceToDeviceStack (the PDO's stack) and clears
// DO_DEVICE_INITIALIZING; IRP_MN_START_DEVICE carries
// Parameters.StartDevice.AllocatedResources / AllocatedResourcesTranslated
// (one interrupt, then the memory BARs) and is sent down to the bus first;
// minor codes it does not know (IRP_MN_READ_CONFIG among them) go down
// unchanged; IRP_MN_REMOVE_DEVICE goes down, then the driver detaches and
// deletes its device object. Requests are created with IoStatus.Status =
// STATUS_NOT_SUPPORTED, like the Windows Plug and Play manager's.
//
// All calls come from one registered thread (the test's or tool's), at
// PASSIVE_LEVEL.
#pragma once

#include "platform/device/PciFunction.h"
#include "platform/nt.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ocq::platform {

// How a function's interrupt resource is reported at start.
struct PnpDeviceOptions {
    uint32_t vector = 0;          // 0: a vector of its own; give another device's to share a line
    KIRQL deviceIrql = 9;         // the translated interrupt's level
    bool sharedInterrupt = true;  // share disposition CmResourceShareShared
    bool latched = false;         // CM_RESOURCE_INTERRUPT_LATCHED instead of level-sensitive
    bool messageSignalled = false; // CM_RESOURCE_INTERRUPT_MESSAGE (drivers that want INTx refuse it)
    // Memory BARs reported, in BAR order; -1: every present memory BAR.
    int memoryRangeCount = -1;
};

// Fault switches and counters of the PCI bus stand-in under one function.
class PciBusControl {
public:
    virtual ~PciBusControl() = default;
    // Configuration requests complete with this status (STATUS_SUCCESS: served
    // normally). A failed read leaves the caller's buffer untouched.
    virtual void FailConfigRequests(NTSTATUS status) = 0;
    // Configuration requests are marked pending and completed delayNs of
    // clock time later from the clock's event thread (0: served at once).
    virtual void PendConfigRequests(uint64_t delayNs) = 0;
    // Configuration requests that reached the bus.
    virtual uint64_t ConfigRequestCount() const = 0;
};

enum class PnpState { Added, Started, Stopped, RemovePending, SurpriseRemoved, Removed };

class PnpDevice {
public:
    virtual ~PnpDevice() = default;
    virtual PDEVICE_OBJECT PhysicalDeviceObject() const = 0;
    // The top of the device stack (where requests go).
    virtual PDEVICE_OBJECT TopOfStack() const = 0;
    virtual PciFunction& Function() const = 0;
    virtual PciBusControl& Bus() = 0;
    virtual PnpState State() const = 0;
    virtual uint32_t InterruptVector() const = 0;
    // The resource lists of the last start (null before).
    virtual const CM_RESOURCE_LIST* RawResources() const = 0;
    virtual const CM_RESOURCE_LIST* TranslatedResources() const = 0;
    // Registry keys bound to the device (absolute paths).
    virtual std::u16string DeviceKeyPath() const = 0;
    virtual std::u16string DriverKeyPath() const = 0;
};

class PnpManager {
public:
    PnpManager();
    // Removes every device still present and unloads the driver.
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    // Calls DriverEntry with a fresh driver object and the registry path
    // \Registry\Machine\System\CurrentControlSet\Services\<serviceName>.
    NTSTATUS LoadDriver(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName = u"OCQelHCap");
    // Calls DriverUnload (when set) and deletes the driver object. Devices
    // still present are removed first.
    NTSTATUS UnloadDriver();
    PDRIVER_OBJECT DriverObject() const;

    // Plugs the function in: its BARs get physical addresses and register
    // windows, its interrupt line a vector, a physical device object is made
    // and bound to its registry keys, and the driver's AddDevice runs. The
    // device is returned even when AddDevice fails (state Removed) so that a
    // test can look at it.
    NTSTATUS AddDevice(PciFunction& function, PnpDevice** device, const PnpDeviceOptions& options = {});

    // IRP_MN_START_DEVICE with raw and translated resources: one interrupt,
    // then the memory BARs.
    NTSTATUS StartDevice(PnpDevice* device);
    // IRP_MN_QUERY_STOP_DEVICE, then IRP_MN_STOP_DEVICE (or
    // IRP_MN_CANCEL_STOP_DEVICE when the query fails; its status is returned).
    NTSTATUS StopDevice(PnpDevice* device);
    NTSTATUS QueryRemoveDevice(PnpDevice* device);
    NTSTATUS CancelRemoveDevice(PnpDevice* device);
    // IRP_MN_REMOVE_DEVICE, then the physical device object goes and the
    // function is unplugged. The PnpDevice is freed.
    NTSTATUS RemoveDevice(PnpDevice* device);
    // The function turns to all ones (its fault switch), then
    // IRP_MN_SURPRISE_REMOVAL. RemoveDevice follows as on Windows.
    NTSTATUS SurpriseRemoveDevice(PnpDevice* device);
    // IRP_MJ_POWER / IRP_MN_SET_POWER for a device power state.
    NTSTATUS SetDevicePower(PnpDevice* device, DEVICE_POWER_STATE state);
    // Any other Plug and Play request, prepared by the caller in the stack
    // location given to `prepare`. Returns the final status.
    NTSTATUS SendPnpIrp(PnpDevice* device, UCHAR minorFunction,
                        void (*prepare)(PIO_STACK_LOCATION, void*) = nullptr, void* context = nullptr,
                        ULONG_PTR* information = nullptr);

    std::vector<PnpDevice*> Devices() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends an IRP that the caller allocated to the top of DeviceObject's stack
// and waits for it (a platform wait); the IRP stays the caller's. Returns the
// final status. Used by the Plug and Play manager, usable by tools.
NTSTATUS PnpSendIrpAndWait(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// The driver key (absolute path) the next device added gets: tests seed it
// before the driver reads it at start.
std::u16string PnpNextDriverKeyPath();

} // namespace ocq::platform
