// The Plug and Play manager: every request reaches the driver as an IRP
// through its dispatch table, the PCI bus stand-in answers below it, and
// removal leaves nothing behind.
#include "platform/device/PnpManager.h"
#include "platform/device/MmioSpace.h"
#include "platform/internal/IoManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ocq::platform;

// A function with a fixed header and one 4 KB BAR.
class FakeFunction : public PciFunction {
public:
    // On a little-endian machine the ID bytes read as vendor 0x1F3A and device 0x5631, and the
    // bytes from 0x2C as subsystem vendor 0x1234 and ID 0x5678.
    FakeFunction() {
        uint32_t ids[] = {0x56311F3A};
        std::memcpy(config, ids, 4);
        config[0x2C] = 0x34, config[0x2D] = 0x12, config[0x2E] = 0x78, config[0x2F] = 0x56;
    }
    uint8_t BusNumber() const override { return 4; }
    uint8_t DeviceNumber() const override { return 7; }
    uint8_t FunctionNumber() const override { return 1; }
    bool ConfigRead(uint32_t offset, void* buffer, uint32_t length) override {
        // Reads from a PCI device that is gone return all ones.
        if (removed) std::memset(buffer, 0xFF, length);
        else std::memcpy(buffer, config + offset, length);
        return true;
    }
    bool ConfigWrite(uint32_t offset, const void* buffer, uint32_t length) override {
        std::memcpy(config + offset, buffer, length);
        return true;
    }
    // The manager skips the other five indexes, which are not present and have size zero.
    PciBarInfo Bar(unsigned index) const override { return {index == 0, true, index == 0 ? 0x1000u : 0}; }
    // The index can be ignored, since only BAR 0 is ever assigned.
    void AssignBar(unsigned index, uint64_t base) override { barBase = base; }
    uint32_t MmioRead(unsigned, uint64_t offset, unsigned) override { return removed ? ~0u : (uint32_t)offset; }
    void MmioWrite(unsigned, uint64_t, unsigned, uint32_t) override {}
    bool InterruptAsserted() const override { return false; }
    // The listener can be dropped because this function never asserts its interrupt.
    void SetInterruptListener(std::function<void(bool)>) override {}
    void SetSurpriseRemoved(bool r) override { removed = r; }

    // Starts at zero, so the command bits the test checks can only come from AddDevice.
    uint8_t config[256] = {};
    uint64_t barBase = 0;
    bool removed = false;
};

// The order of calls as the driver saw them. It is global because the dispatch routines are plain
// functions.
std::vector<std::string> g_requests;

// The device extension holds one pointer, the next lower device. Skipping the stack location hands
// the same parameters down, and the sender's completion routine stays in place.
NTSTATUS PassDown(PDEVICE_OBJECT device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(device->DeviceExtension), irp);
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    g_requests.push_back("pnp " + std::to_string(s->MinorFunction));
    // Completed here without going down, which drives StopDevice into its cancel path.
    if (s->MinorFunction == IRP_MN_QUERY_STOP_DEVICE) {
        irp->IoStatus.Status = STATUS_DEVICE_BUSY; // refuse: stop is cancelled
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_BUSY;
    }
    // The lower pointer is read first, because it lives in the extension that goes away with the
    // device. The request goes down before the detach, and its status is saved because the IRP may
    // not be touched afterwards.
    if (s->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(device->DeviceExtension);
        irp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS status = PassDown(device, irp);
        IoDetachDevice(lower);
        IoDeleteDevice(device);
        return status;
    }
    // A config read keeps the status it arrived with, so the answer is left to the device below.
    if (s->MinorFunction != IRP_MN_READ_CONFIG) irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(device, irp);
}

NTSTATUS Power(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // The enumeration gives D0 the value 1, so PowerDeviceD3 is 4 and prints as D3.
    g_requests.push_back("power D" + std::to_string(s->Parameters.Power.State.DeviceState - 1));
    // The status is not set here, so the success the test expects has to come from the bus below.
    return PassDown(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo;
    NTSTATUS status = IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
    // A driver must clear this flag itself for device objects made in its AddDevice routine.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    g_requests.push_back("add");
    return STATUS_SUCCESS;
}

bool g_unloaded;

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    // Length counts bytes, so half of it is the number of characters.
    g_requests.push_back("entry " + std::string(path->Buffer, path->Buffer + path->Length / 2));
    driver->MajorFunction[IRP_MJ_PNP] = Pnp;
    driver->MajorFunction[IRP_MJ_POWER] = Power;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = [](PDRIVER_OBJECT) { g_unloaded = true; };
    return STATUS_SUCCESS;
}

// Walks one device from load to unload and compares the full request log at the end.
TEST(PnpManager, DrivesTheDeviceLifeThroughTheDispatchTable) {
    g_requests.clear();
    g_unloaded = false;
    // Compared again at the end to show that neither the bus object nor the driver's object is
    // left.
    size_t devicesBefore = IoDeviceObjectCount();
    // Declared outside the inner scope so that it outlives the manager, which keeps references to
    // it.
    FakeFunction function;
    {
        PnpManager pnp;
        ASSERT_EQ(STATUS_SUCCESS, pnp.LoadDriver(Entry, u"Probe"));
        PnpDevice* device = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, pnp.AddDevice(function, &device));
        EXPECT_NE(0u, function.barBase);
        EXPECT_EQ(0x06, function.config[4] & 0x06); // memory space and bus master on

        // Properties of the physical device object.
        ULONG address = 0, size = 0;
        PDEVICE_OBJECT pdo = device->PhysicalDeviceObject();
        EXPECT_EQ(STATUS_SUCCESS, IoGetDeviceProperty(pdo, DevicePropertyAddress, 4, &address, &size));
        // The device number is in the high 16 bits and the function in the low ones: 7 and 1 give
        // 0x70001.
        EXPECT_EQ((7u << 16) | 1u, address);
        // Too small on purpose: 16 bytes, while the key name has 43 characters, or 86 bytes.
        WCHAR key[8];
        EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof key, key, &size));
        EXPECT_GT(size, sizeof key);
        // The top of the stack is the driver's own object, and properties belong to the physical
        // one.
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST,
                  IoGetDeviceProperty(device->TopOfStack(), DevicePropertyAddress, 4, &address, &size));

        ASSERT_EQ(STATUS_SUCCESS, pnp.StartDevice(device));
        const CM_PARTIAL_RESOURCE_LIST& raw = device->RawResources()->List[0].PartialResourceList;
        // The interrupt comes first, then BAR 0, which is why index 1 is checked next.
        ASSERT_EQ(2u, raw.Count);
        EXPECT_EQ(function.barBase, (uint64_t)raw.PartialDescriptors[1].u.Memory.Start.QuadPart);
        EXPECT_EQ(STATUS_DEVICE_BUSY, pnp.StopDevice(device));
        EXPECT_EQ(STATUS_SUCCESS, pnp.SetDevicePower(device, PowerDeviceD3));
        EXPECT_EQ(STATUS_SUCCESS, pnp.QueryRemoveDevice(device));
        EXPECT_EQ(STATUS_SUCCESS, pnp.CancelRemoveDevice(device));
        EXPECT_EQ(STATUS_SUCCESS, pnp.SurpriseRemoveDevice(device));
        EXPECT_TRUE(function.removed);
        // The final remove request is still sent after a surprise removal.
        EXPECT_EQ(STATUS_SUCCESS, pnp.RemoveDevice(device));
        EXPECT_EQ(STATUS_SUCCESS, pnp.UnloadDriver());
    }
    EXPECT_TRUE(g_unloaded);
    EXPECT_EQ(devicesBefore, IoDeviceObjectCount());
    // In order: start 0, query stop 5, cancel stop 6, query remove 1, cancel remove 3, surprise
    // removal 23, remove 2. Stop, number 4, is absent because the driver refused the query.
    EXPECT_EQ((std::vector<std::string>{"entry \\Registry\\Machine\\System\\CurrentControlSet\\Services\\Probe",
                                        "add", "pnp 0", "pnp 5", "pnp 6", "power D3", "pnp 1", "pnp 3",
                                        "pnp 23", "pnp 2"}),
              g_requests);
}

} // namespace
