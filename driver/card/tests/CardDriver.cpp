/*
 * Runs each test between a driver load and an unload, with the thread count taken before the load
 * as the baseline for the check afterwards. Plug wraps a modelled function in an adapter and adds
 * its device, which the test then starts itself. Card and SendRequest reach the driver through the
 * top of that device's stack. TearDown unloads first, then drops the adapters, and only then
 * counts what is left.
 */
#include "driver/card/tests/CardDriver.h"

#include "platform/device/MmioSpace.h"
#include "platform/device/InterruptLines.h"
#include "platform/testing/DmaHooks.h"
#include "platform/testing/KernelHooks.h"
#include "platform/testing/RegistryHooks.h"

namespace ocq::frame_test {

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    // Keeps the low byte of each UTF-16 unit, so only ASCII key paths come through unchanged.
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// Registered threads other than the platform's own services (the DPC
// thread starts on first use and stays).
size_t NonServiceThreads() {
    const std::string text = platform::ClockTestDescribeThreads();
    size_t count = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends at the text's end; start then passes the size and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.find("(service)") == std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

} // namespace

void CardDriverTest::SetUp() {
    PoolCheckedTest::SetUp();
    platform::RegistryReset();
    threadsBefore_ = NonServiceThreads();
    ASSERT_EQ(STATUS_SUCCESS, pnp_.LoadDriver(DriverEntry));
}

void CardDriverTest::TearDown() {
    // Unloading removes every device still present.
    EXPECT_EQ(STATUS_SUCCESS, pnp_.UnloadDriver());
    // AddDevice took these by reference, so they must outlive the devices that the unload removes.
    adapters_.clear();
    EXPECT_EQ(0u, platform::MmioMappedWindowCount());
    EXPECT_EQ(0u, platform::DmaAdapterCount());
    EXPECT_EQ(0u, platform::InterruptThreadCount());
    EXPECT_EQ(threadsBefore_, NonServiceThreads()) << platform::ClockTestDescribeThreads();
    for (CDeviceObject* slot : DeviceTable) EXPECT_EQ(nullptr, slot);
    platform::RegistryReset();
    PoolCheckedTest::TearDown();
}

platform::PnpDevice* CardDriverTest::Plug(sim::PciFunction& function, const platform::PnpDeviceOptions& options) {
    // The size is read before the push, so the first card gets 4 and the second 5, which keeps
    // cards of one test apart.
    adapters_.push_back(std::make_unique<sim::PlatformPciFunction>(function, 3, (uint8_t)(4 + adapters_.size()), 0));
    platform::PnpDevice* device = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, pnp_.AddDevice(*adapters_.back(), &device, options));
    return device;
}

void CardDriverTest::SetParameters(platform::PnpDevice* device, const std::string& values, const std::string& subkey) {
    LoadRegistry("[" + Narrow(device->DriverKeyPath()) + "\\" + subkey + "]\n" + values);
}

std::string CardDriverTest::DumpParameters(platform::PnpDevice* device, const std::string& subkey) {
    return platform::RegistryDumpText(device->DriverKeyPath() + u"\\" +
                                      std::u16string(subkey.begin(), subkey.end()));
}

PKSDEVICE CardDriverTest::KsDevice(platform::PnpDevice* device) {
    return KsGetDeviceForDeviceObject(device->TopOfStack());
}

CDeviceObject* CardDriverTest::Card(platform::PnpDevice* device) {
    PKSDEVICE ks = KsDevice(device);
    // Context is an untyped pointer to the CStreamingDevice base; casting through that type first
    // lets the compiler adjust the address for the derived class.
    return ks ? static_cast<CDeviceObject*>(static_cast<CStreamingDevice*>(ks->Context)) : nullptr;
}

NTSTATUS CardDriverTest::SendRequest(platform::PnpDevice* device, UCHAR majorFunction, ULONG controlCode) {
    PDEVICE_OBJECT top = device->TopOfStack();
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    // Preset so that a request completed with its status untouched does not read as success.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = majorFunction;
    stack->Parameters.DeviceIoControl.IoControlCode = controlCode;
    NTSTATUS status = platform::PnpSendIrpAndWait(top, irp);
    // The sender allocated the IRP and frees it, which is possible only once the wait has
    // returned.
    IoFreeIrp(irp);
    return status;
}

} // namespace ocq::frame_test
