// The Plug and Play manager for tests and tools.
#include "platform/device/PnpManager.h"
#include "platform/device/InterruptLines.h"
#include "platform/device/MmioSpace.h"
#include "platform/internal/IoManager.h"
#include "platform/internal/PciBus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace ocq::platform {

// From platform/testing/RegistryHooks.h (whose comments trip -Wcomment here):
// binds a device object to its hardware and software keys.
void RegistryBindDevice(const void* deviceObject, const std::u16string& deviceKeyPath,
                        const std::u16string& driverKeyPath);
// Unplug makes this call before PciDeletePdo, while the address still names the object that was
// bound.
void RegistryUnbindDevice(const void* deviceObject);

namespace {

// Used both in the full driver key path and in the shorter driverKeyName of the bus object. The
// two must name the same key, so both take it from here.
constexpr char16_t kMediaClass[] = u"{4d36e96c-e325-11ce-bfc1-08002be10318}";
// Shared by all managers in the process and never reset, so a device added by a second manager
// does not take the key paths of an earlier one.
std::atomic<unsigned> g_instanceCounter{0};

// Fills the string from the right, one hex digit per step, so the result has exactly the requested
// width. Short values get leading zeros and higher digits are dropped: Hex(0x39, 2) gives "39" and
// Hex(0x39, 4) gives "0039".
std::u16string Hex(uint32_t value, int digits) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string s(digits, u'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[i] = kDigits[value & 0xF];
    return s;
}

// Works like Hex in base ten: Decimal(12, 4) gives "0012".
std::u16string Decimal(unsigned value, int digits) {
    std::u16string s(digits, u'0');
    for (int i = digits - 1; i >= 0; --i, value /= 10) s[i] = (char16_t)(u'0' + value % 10);
    return s;
}

std::u16string DriverKeyPathOf(unsigned instance) {
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + std::u16string(kMediaClass) +
           u"\\" + Decimal(instance, 4);
}

// The width is in bytes and must not exceed 4, the size of the buffer. Starting from zero keeps
// the upper bytes clear when only one or two are read.
uint32_t ConfigValue(PciFunction& f, uint32_t offset, unsigned width) {
    uint32_t v = 0;
    f.ConfigRead(offset, &v, width);
    return v;
}

// The lists come from calloc in BuildResources, because their length varies, so they must go back
// through free and not delete.
struct CmListDeleter {
    void operator()(CM_RESOURCE_LIST* p) const { std::free(p); }
};
using CmList = std::unique_ptr<CM_RESOURCE_LIST, CmListDeleter>;

// Default entry of the dispatch table. It has to complete the IRP, because PnpSendIrpAndWait waits
// until the completion routine runs. The status is returned as a constant, since the IRP may no
// longer be touched once it is completed.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so the
// sender still owns it and can read its status and free it. The event lives on the waiter's stack,
// so nothing here may use it after the set.
NTSTATUS SignalCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Ties one PCI function to its bus object, resources and Plug and Play state. It keeps a reference
// to the function, which must therefore outlive the device. Its own address serves as the
// interrupt source number, so the object must not move; the manager holds it through a unique_ptr
// for that reason.
class Device final : public PnpDevice {
public:
    Device(PciFunction& function) : function_(function), bus_(function) {}

    PDEVICE_OBJECT PhysicalDeviceObject() const override { return bus_.pdo; }
    // Looked up on each call, because the top changes when the driver attaches or detaches its own
    // device object.
    PDEVICE_OBJECT TopOfStack() const override { return IoGetAttachedDevice(bus_.pdo); }
    PciFunction& Function() const override { return function_; }
    PciBusControl& Bus() override { return bus_; }
    PnpState State() const override { return state; }
    uint32_t InterruptVector() const override { return vector; }
    const CM_RESOURCE_LIST* RawResources() const override { return raw.get(); }
    const CM_RESOURCE_LIST* TranslatedResources() const override { return translated.get(); }
    std::u16string DeviceKeyPath() const override { return deviceKey; }
    std::u16string DriverKeyPath() const override { return driverKey; }

    PciFunction& function_;
    PciPdo bus_;
    PnpState state = PnpState::Added;
    uint32_t vector = 0;
    PnpDeviceOptions options;
    std::vector<uint64_t> barBases; // physical base per BAR, 0 when absent
    CmList raw, translated;
    std::u16string deviceKey, driverKey;
};

} // namespace

// The driver's extension and name strings live here, and the driver object only points at them.
// They must stay unchanged and in place for as long as the driver is loaded.
struct PnpManager::Impl {
    PDRIVER_OBJECT driver = nullptr;
    DRIVER_EXTENSION extension{};
    std::u16string serviceName, registryPath, driverName;
    UNICODE_STRING registryPathString{};
    std::vector<std::unique_ptr<Device>> devices;
    // Counts the devices on each vector, so that a shared vector is deleted only with its last
    // user.
    std::map<uint32_t, unsigned> vectorUsers;

    // Turns a caller's pointer into one of this manager's devices. The pointer is only compared
    // and not followed, so null, or a device that is not in the list, gives null.
    Device* Find(PnpDevice* d) {
        for (auto& p : devices)
            if (p.get() == d) return p.get();
        return nullptr;
    }

    // Sends one request to the top of the device stack and waits for its end. The prepare callback
    // fills the parameters of the stack location before the IRP leaves. If no IRP can be
    // allocated, information is left unwritten.
    NTSTATUS Send(Device* d, UCHAR major, UCHAR minor, void (*prepare)(PIO_STACK_LOCATION, void*),
                  void* context, ULONG_PTR* information) {
        PDEVICE_OBJECT top = d->TopOfStack();
        // Each device object in the stack needs its own stack location, and the top object's
        // StackSize holds that count.
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
        // Drivers leave the status alone for requests they do not know, so an unhandled request
        // comes back as not supported instead of as a success.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = major;
        stack->MinorFunction = minor;
        if (prepare) prepare(stack, context);
        NTSTATUS status = PnpSendIrpAndWait(top, irp);
        // Must be read before the IRP is freed. The top device is not used again here, because a
        // remove request lets the driver delete it.
        if (information) *information = irp->IoStatus.Information;
        IoFreeIrp(irp);
        return status;
    }

    // Undoes the hardware and bus setup of AddDevice. It relies on the device having been counted
    // in vectorUsers, so it may run only after that step and only once per device.
    void Unplug(Device* d) {
        // The listener goes first, so the function cannot raise the line again after it is lowered
        // below.
        d->function_.SetInterruptListener(nullptr);
        // Withdraws only this device's hold on the line, since another device may share the
        // vector.
        InterruptSetLine(d->vector, false, reinterpret_cast<uintptr_t>(d));
        if (--vectorUsers[d->vector] == 0) {
            vectorUsers.erase(d->vector);
            InterruptDeleteVector(d->vector);
        }
        // The range handlers hold a reference to the function, so they must go before the caller
        // can destroy it. A zero entry was never registered.
        for (uint64_t base : d->barBases)
            if (base) MmioUnregisterRange(base);
        if (d->bus_.pdo) {
            RegistryUnbindDevice(d->bus_.pdo);
            // The driver should have detached during removal. This only reports the leftover; the
            // bus object is deleted either way.
            if (d->bus_.pdo->AttachedDevice)
                std::fprintf(stderr, "Plug and Play: a device is still attached to a removed device\n");
            PciDeletePdo(&d->bus_);
        }
    }

    // Destroys the Device as well as its list entry, so it must be the last step and the pointer
    // is dead afterwards.
    void Forget(Device* d) {
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [d](const std::unique_ptr<Device>& p) { return p.get() == d; }),
                      devices.end());
    }

    // Builds a list with one interrupt descriptor followed by the memory ranges. The raw and
    // translated forms differ only in the interrupt's numbers; the memory addresses are the same
    // in both.
    CmList BuildResources(Device* d, bool translatedList) {
        PciFunction& f = d->function_;
        std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> parts;
        CM_PARTIAL_RESOURCE_DESCRIPTOR irq{};
        irq.Type = CmResourceTypeInterrupt;
        irq.ShareDisposition = d->options.sharedInterrupt ? CmResourceShareShared
                                                          : CmResourceShareDeviceExclusive;
        irq.Flags = (d->options.latched ? CM_RESOURCE_INTERRUPT_LATCHED
                                        : CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE) |
                    (d->options.messageSignalled ? CM_RESOURCE_INTERRUPT_MESSAGE : 0);
        if (translatedList) {
            irq.u.Interrupt.Level = d->options.deviceIrql;
            irq.u.Interrupt.Vector = d->vector;
        } else if (d->options.messageSignalled) {
            // A raw message interrupt uses another member of the same union, so it carries a
            // message count and the vector itself instead of a bus line.
            irq.u.MessageInterrupt.Raw.MessageCount = 1;
            irq.u.MessageInterrupt.Raw.Vector = d->vector;
        } else {
            // The bus line the vector stands for.
            irq.u.Interrupt.Level = d->vector - 0x50;
            irq.u.Interrupt.Vector = d->vector - 0x50;
        }
        // A processor mask: bit 0 alone means the first processor.
        irq.u.Interrupt.Affinity = 1;
        parts.push_back(irq);
        // A positive count limits the ranges, zero gives none, and a negative count never reaches
        // zero, so every mapped BAR is listed. With BARs 0 and 2 mapped and a count of 1, only BAR
        // 0 is reported.
        int left = d->options.memoryRangeCount;
        for (unsigned i = 0; i < 6 && left != 0; ++i) {
            if (!d->barBases[i]) continue;
            CM_PARTIAL_RESOURCE_DESCRIPTOR mem{};
            mem.Type = CmResourceTypeMemory;
            mem.ShareDisposition = CmResourceShareDeviceExclusive;
            mem.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
            mem.u.Memory.Start.QuadPart = (LONGLONG)d->barBases[i];
            mem.u.Memory.Length = (ULONG)f.Bar(i).size;
            parts.push_back(mem);
            if (left > 0) --left;
        }
        // CM_RESOURCE_LIST already holds room for one descriptor, hence the minus one. The
        // interrupt is always present, so the subtraction cannot go below zero. An interrupt and
        // two ranges need the base size plus two descriptors.
        size_t size = sizeof(CM_RESOURCE_LIST) + (parts.size() - 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
        CmList list(static_cast<CM_RESOURCE_LIST*>(std::calloc(1, size)));
        list->Count = 1;
        list->List[0].InterfaceType = PCIBus;
        list->List[0].BusNumber = f.BusNumber();
        list->List[0].PartialResourceList.Version = 1;
        list->List[0].PartialResourceList.Revision = 1;
        list->List[0].PartialResourceList.Count = (ULONG)parts.size();
        std::memcpy(list->List[0].PartialResourceList.PartialDescriptors, parts.data(),
                    parts.size() * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
        return list;
    }
};

// The caller must have filled the next stack location, and still owns the IRP on return. The event
// can live on this stack because the function does not return before completion.
NTSTATUS PnpSendIrpAndWait(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The three TRUE values ask for the routine on success, error and cancellation. Missing one of
    // them would leave the wait below without a signal.
    IoSetCompletionRoutine(Irp, SignalCompletion, &done, TRUE, TRUE, TRUE);
    (void)IoCallDriver(DeviceObject, Irp);
    // Whether the stack returned STATUS_PENDING or completed at once, the
    // completion routine sets the event; the final status is the IRP's.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return Irp->IoStatus.Status;
}

PnpManager::PnpManager() : impl_(std::make_unique<Impl>()) {}

// UnloadDriver removes the devices itself. Each RemoveDevice call shrinks the list whatever status
// the driver gives, so the loop ends.
PnpManager::~PnpManager() {
    if (impl_->driver) UnloadDriver();
    while (!impl_->devices.empty()) RemoveDevice(impl_->devices.back().get());
}

// Builds the driver object and runs the entry point. A manager holds one driver at a time, so a
// second load is refused until UnloadDriver succeeds.
NTSTATUS PnpManager::LoadDriver(PDRIVER_INITIALIZE driverEntry, const std::u16string& serviceName) {
    if (impl_->driver || !driverEntry) return STATUS_INVALID_DEVICE_STATE;
    Impl& m = *impl_;
    m.serviceName = serviceName;
    m.registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
    m.driverName = u"\\Driver\\" + serviceName;
    // Set only after the strings have their final value, since a later assignment could move the
    // buffer.
    m.registryPathString.Buffer = m.registryPath.data();
    m.registryPathString.Length = (USHORT)(m.registryPath.size() * sizeof(WCHAR));
    m.registryPathString.MaximumLength = m.registryPathString.Length;

    auto* driver = new DRIVER_OBJECT{};
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    m.extension = DRIVER_EXTENSION{};
    m.extension.DriverObject = driver;
    m.extension.ServiceKeyName.Buffer = m.serviceName.data();
    m.extension.ServiceKeyName.Length = (USHORT)(m.serviceName.size() * sizeof(WCHAR));
    m.extension.ServiceKeyName.MaximumLength = m.extension.ServiceKeyName.Length;
    driver->DriverExtension = &m.extension;
    driver->DriverName.Buffer = m.driverName.data();
    // Lengths are in bytes and leave out the terminator: "\Driver\Probe" has 13 characters, so 26.
    driver->DriverName.Length = (USHORT)(m.driverName.size() * sizeof(WCHAR));
    driver->DriverName.MaximumLength = driver->DriverName.Length;
    driver->HardwareDatabase = nullptr;
    driver->DriverInit = driverEntry;
    // Filled before the entry point runs, so the driver overwrites just the entries it handles and
    // none is left null.
    for (auto& f : driver->MajorFunction) f = InvalidDeviceRequest;

    // The driver gets a copy of the descriptor, so changing its fields does not alter the stored
    // one. The characters are still shared.
    UNICODE_STRING path = m.registryPathString;
    NTSTATUS status = driverEntry(driver, &path);
    // The driver member is still null here, so after a failure another load can be tried.
    if (!NT_SUCCESS(status)) {
        delete driver;
        return status;
    }
    m.driver = driver;
    return STATUS_SUCCESS;
}

// Removes the devices first, so that the driver can delete its device objects before it is
// unloaded.
NTSTATUS PnpManager::UnloadDriver() {
    Impl& m = *impl_;
    if (!m.driver) return STATUS_INVALID_DEVICE_STATE;
    while (!m.devices.empty()) RemoveDevice(m.devices.back().get());
    // Leftover objects still point at the driver object, so it is kept and the manager stays
    // loaded.
    if (m.driver->DeviceObject) {
        std::fprintf(stderr, "Plug and Play: the driver still has device objects at unload\n");
        return STATUS_DEVICE_BUSY;
    }
    if (m.driver->DriverUnload) m.driver->DriverUnload(m.driver);
    delete m.driver;
    m.driver = nullptr;
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT PnpManager::DriverObject() const { return impl_->driver; }

// A snapshot of borrowed pointers; each is valid only until its device is removed.
std::vector<PnpDevice*> PnpManager::Devices() const {
    std::vector<PnpDevice*> out;
    for (auto& d : impl_->devices) out.push_back(d.get());
    return out;
}

// Plays firmware, bus and Plug and Play manager in turn: it maps the BARs, connects the interrupt,
// creates the bus object and calls the driver's AddDevice. Starting the device is a separate call.
NTSTATUS PnpManager::AddDevice(PciFunction& function, PnpDevice** device, const PnpDeviceOptions& options) {
    Impl& m = *impl_;
    if (device) *device = nullptr;
    if (!m.driver) return STATUS_INVALID_DEVICE_STATE;
    auto owned = std::make_unique<Device>(function);
    Device* d = owned.get();
    d->options = options;
    // The list owns the device from here on, so a later failure must go through Forget. Moving the
    // unique_ptr leaves the object and d in place.
    m.devices.push_back(std::move(owned));

    // Firmware enumeration: BARs get addresses, memory decoding and bus
    // mastering are enabled, the interrupt line gets a vector.
    d->barBases.assign(6, 0);
    for (unsigned i = 0; i < 6; ++i) {
        PciBarInfo bar = function.Bar(i);
        // I/O port BARs and empty ones get no address and keep a zero base.
        if (!bar.present || !bar.memory || bar.size == 0) continue;
        uint64_t base = MmioAllocatePhysical(bar.size);
        if (!base) continue;
        function.AssignBar(i, base);
        MmioRangeHandler handler;
        // The index is copied but the function is captured by reference, so accesses to this range
        // reach it until Unplug removes the range.
        handler.read = [&function, i](uint64_t offset, unsigned width) { return function.MmioRead(i, offset, width); };
        handler.write = [&function, i](uint64_t offset, unsigned width, uint32_t value) {
            function.MmioWrite(i, offset, width, value);
        };
        // The base is recorded only when registration worked, so Unplug does not remove a range
        // that was never added.
        if (MmioRegisterRange(base, bar.size, std::move(handler))) d->barBases[i] = base;
    }
    uint16_t command = (uint16_t)ConfigValue(function, 0x04, 2);
    // The other command bits are kept: 0x0100 becomes 0x0106.
    command |= 0x0006; // memory space, bus master
    function.ConfigWrite(0x04, &command, 2);

    // Zero means the caller has no preference. A given vector may be one that another device
    // already uses.
    if (options.vector) {
        d->vector = options.vector;
        InterruptCreateVector(d->vector);
    } else {
        d->vector = InterruptAllocateVector();
    }
    m.vectorUsers[d->vector]++;
    uint32_t vector = d->vector;
    auto source = reinterpret_cast<uintptr_t>(d);
    // The listener captures plain values, not the Device. The source value keeps devices on one
    // vector apart, so one lowering its line does not cancel another's.
    function.SetInterruptListener([vector, source](bool asserted) { InterruptSetLine(vector, asserted, source); });
    // A line that was already asserted would otherwise go unnoticed, as the listener hears only
    // later changes.
    InterruptSetLine(vector, function.InterruptAsserted(), source);

    // The physical device object and its registry keys.
    unsigned instance = g_instanceCounter++;
    uint16_t vendor = (uint16_t)ConfigValue(function, 0x00, 2);
    uint16_t deviceId = (uint16_t)ConfigValue(function, 0x02, 2);
    uint8_t revision = (uint8_t)ConfigValue(function, 0x08, 1);
    uint16_t subVendor = (uint16_t)ConfigValue(function, 0x2C, 2);
    uint16_t subId = (uint16_t)ConfigValue(function, 0x2E, 2);
    // The subsystem ID comes before its vendor. Vendor 1F3A, device 5631, subsystem 5678 of vendor
    // 1234 and revision 0 give PCI\VEN_1F3A&DEV_5631&SUBSYS_56781234&REV_00.
    std::u16string hwid = u"PCI\\VEN_" + Hex(vendor, 4) + u"&DEV_" + Hex(deviceId, 4) + u"&SUBSYS_" +
                          Hex(subId, 4) + Hex(subVendor, 4) + u"&REV_" + Hex(revision, 2);
    // Device 7, function 1 packs to 7 * 8 + 1 = 57, or 0x39, so instance 0 gives
    // "4&1F2E3D00&0&39E0".
    std::u16string instanceId = u"4&" + Hex(0x1F2E3D00u + instance, 8) + u"&0&" +
                                Hex((uint32_t)(function.DeviceNumber() << 3 | function.FunctionNumber()), 2) +
                                u"E0";
    d->bus_.hardwareId = hwid;
    d->bus_.description = u"PCI device " + Hex(vendor, 4) + u":" + Hex(deviceId, 4);
    d->bus_.driverKeyName = std::u16string(kMediaClass) + u"\\" + Decimal(instance, 4);
    d->bus_.objectName = u"\\Device\\NTPNP_PCI" + Decimal(instance, 4);
    d->deviceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\" + hwid + u"\\" + instanceId +
                   u"\\Device Parameters";
    d->driverKey = DriverKeyPathOf(instance);

    PDEVICE_OBJECT pdo = nullptr;
    NTSTATUS status = PciCreatePdo(&d->bus_, &pdo);
    // Without a bus object there is nothing to hand out, so the hardware setup is undone and the
    // device dropped.
    if (!NT_SUCCESS(status)) {
        m.Unplug(d);
        m.Forget(d);
        return status;
    }
    // Bound before the driver is called, so the driver can already open its keys in its AddDevice
    // routine.
    RegistryBindDevice(pdo, d->deviceKey, d->driverKey);
    if (device) *device = d;

    PDRIVER_ADD_DEVICE add = m.driver->DriverExtension->AddDevice;
    status = add ? add(m.driver, pdo) : STATUS_NOT_SUPPORTED;
    // The device stays in the list with its resources. This state makes other requests fail and
    // lets RemoveDevice clean up without sending an IRP.
    if (!NT_SUCCESS(status)) d->state = PnpState::Removed;
    return status;
}

NTSTATUS PnpManager::StartDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed || d->state == PnpState::SurpriseRemoved)
        return STATUS_INVALID_DEVICE_STATE;
    // The device owns the lists, so they stay readable after the request. Another start replaces
    // them, and pointers to the old ones become invalid.
    d->raw = impl_->BuildResources(d, false);
    d->translated = impl_->BuildResources(d, true);
    struct Lists {
        PCM_RESOURCE_LIST raw, translated;
    } lists{d->raw.get(), d->translated.get()};
    // The callback is a plain function pointer and cannot capture, so the lists travel through the
    // context. A local is enough because Send waits.
    NTSTATUS status = impl_->Send(
        d, IRP_MJ_PNP, IRP_MN_START_DEVICE,
        [](PIO_STACK_LOCATION s, void* c) {
            auto* l = static_cast<Lists*>(c);
            s->Parameters.StartDevice.AllocatedResources = l->raw;
            s->Parameters.StartDevice.AllocatedResourcesTranslated = l->translated;
        },
        &lists, nullptr);
    if (NT_SUCCESS(status)) d->state = PnpState::Started;
    return status;
}

// Asks first and stops only if the driver agrees. After a refusal the driver gets a cancel
// request, and the caller gets the status of the query, not of the cancel.
NTSTATUS PnpManager::StopDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
        impl_->Send(d, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, nullptr, nullptr, nullptr);
        return status;
    }
    status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr, nullptr, nullptr);
    // Set whatever the stop request returned.
    d->state = PnpState::Stopped;
    return status;
}

NTSTATUS PnpManager::QueryRemoveDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr, nullptr);
    if (NT_SUCCESS(status)) d->state = PnpState::RemovePending;
    return status;
}

// The request is sent in any state but Removed, yet only a pending removal changes state, so a
// surprise-removed device stays so.
NTSTATUS PnpManager::CancelRemoveDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr, nullptr);
    if (d->state == PnpState::RemovePending) d->state = PnpState::Started;
    return status;
}

// Also accepts a device whose AddDevice failed. The device is gone on return even if the status is
// an error, so the caller must drop its pointer.
NTSTATUS PnpManager::RemoveDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d) return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS status = STATUS_SUCCESS;
    if (d->state != PnpState::Removed && d->bus_.pdo)
        status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr, nullptr);
    // Comes after the request, so the registers and the interrupt are still connected while the
    // driver shuts down.
    impl_->Unplug(d);
    impl_->Forget(d);
    return status;
}

NTSTATUS PnpManager::SurpriseRemoveDevice(PnpDevice* device) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    // Set before the request, so the driver already finds the hardware missing when it handles the
    // removal. The device still needs RemoveDevice afterwards.
    d->function_.SetSurpriseRemoved(true);
    NTSTATUS status = impl_->Send(d, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr, nullptr);
    d->state = PnpState::SurpriseRemoved;
    return status;
}

// Sends the power request without touching the Plug and Play state. The address of the parameter
// is valid for the callback, which runs inside Send.
NTSTATUS PnpManager::SetDevicePower(PnpDevice* device, DEVICE_POWER_STATE state) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    return impl_->Send(
        d, IRP_MJ_POWER, IRP_MN_SET_POWER,
        [](PIO_STACK_LOCATION s, void* c) {
            s->Parameters.Power.Type = DevicePowerState;
            s->Parameters.Power.State.DeviceState = *static_cast<DEVICE_POWER_STATE*>(c);
            s->Parameters.Power.ShutdownType = PowerActionNone;
        },
        &state, nullptr);
}

// For requests without a method of their own. The recorded state does not follow what is sent
// here.
NTSTATUS PnpManager::SendPnpIrp(PnpDevice* device, UCHAR minorFunction,
                                void (*prepare)(PIO_STACK_LOCATION, void*), void* context,
                                ULONG_PTR* information) {
    Device* d = impl_->Find(device);
    if (!d || d->state == PnpState::Removed) return STATUS_INVALID_DEVICE_STATE;
    return impl_->Send(d, IRP_MJ_PNP, minorFunction, prepare, context, information);
}

// Reads the counter without advancing it, so a caller can fill the key before adding the device.
// With the counter at 3 the path ends in 0003. Any device added in between takes that number.
std::u16string PnpNextDriverKeyPath() { return DriverKeyPathOf(g_instanceCounter.load()); }

} // namespace ocq::platform
