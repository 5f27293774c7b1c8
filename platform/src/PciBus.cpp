// The PCI bus stand-in: serves configuration space requests of the function
// below each physical device object, completes the other Plug and Play and
// power requests as a bus driver does, and answers IoGetDeviceProperty.
#include "platform/internal/PciBus.h"
#include "platform/device/Clock.h"
#include "platform/internal/IoManager.h"
#include "platform/internal/SeamMeterHooks.h"

#include <cstring>
#include <mutex>

namespace ocq::platform {
namespace {

// Null for a missing device and for a device that PciCreatePdo did not set up, which is how
// IoGetDeviceProperty recognises one it cannot answer for.
PciPdo* PdoData(PDEVICE_OBJECT device) {
    return device && device->DeviceObjectExtension ? device->DeviceObjectExtension->pciPdo : nullptr;
}

// Moves the bytes of a configuration request. Status and bytes moved go to
// the IRP; the function's answer decides which.
void TransferConfig(PciPdo* data, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto& p = stack->Parameters.ReadWriteConfig;
    ULONG length = p.Length;
    // A request starting at or past the end moves nothing and still succeeds with 0 bytes. One
    // that runs over the end is shortened: 16 bytes asked for 8 bytes before the end move 8, and
    // Information reports 8.
    if (p.Offset >= PCI_MAX_CONFIG_SPACE) length = 0;
    else if (p.Offset + length > PCI_MAX_CONFIG_SPACE) length = PCI_MAX_CONFIG_SPACE - p.Offset;
    bool ok = true;
    if (length) {
        // This object lives until the end of the block, so it spans just the call into the
        // function.
        meter::ModelCall call;
        ok = stack->MinorFunction == IRP_MN_READ_CONFIG
                 ? data->Function().ConfigRead(p.Offset, p.Buffer, length)
                 : data->Function().ConfigWrite(p.Offset, p.Buffer, length);
    }
    irp->IoStatus.Status = ok ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
    irp->IoStatus.Information = ok ? length : 0;
}

// Each request is counted, the ones that fail below included. A wrong space or a missing buffer
// replaces the data's own fail status, and a failing request completes at once even when a delay
// is set.
NTSTATUS ServeConfig(PciPdo* data, PIRP irp) {
    data->CountConfigRequest();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS fail = data->FailStatus();
    if (stack->Parameters.ReadWriteConfig.WhichSpace != PCI_WHICHSPACE_CONFIG)
        fail = STATUS_NOT_SUPPORTED;
    else if (!stack->Parameters.ReadWriteConfig.Buffer)
        fail = STATUS_INVALID_PARAMETER;
    uint64_t pend = data->PendNs();
    if (pend && NT_SUCCESS(fail)) {
        // Completed later from the clock's event thread, as a bus whose
        // request waits for the hardware.
        IoMarkIrpPending(irp);
        // The IRP is marked pending first because the event can complete it on another thread
        // before this function returns. After scheduling, the IRP must not be touched here. Both
        // pointers are captured as they are, so data has to outlive the event.
        ClockScheduleEvent(ClockNowNs() + pend, [data, irp] {
            TransferConfig(data, irp);
            IoCompleteRequest(irp, IO_NO_INCREMENT);
        });
        return STATUS_PENDING;
    }
    if (!NT_SUCCESS(fail)) {
        irp->IoStatus.Status = fail;
        irp->IoStatus.Information = 0;
    } else {
        TransferConfig(data, irp);
    }
    // The status is copied out first, as the IRP may be freed once it is completed.
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Sets the status only and leaves Information as it came. It returns its own argument, so the
// completed IRP is not read again.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Start, stop and remove requests succeed without changing any state here; the device object
// itself goes away in PciDeletePdo. Each path completes the IRP, at once or later through
// ServeConfig's event.
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    PciPdo* data = PdoData(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_READ_CONFIG:
    case IRP_MN_WRITE_CONFIG:
        return ServeConfig(data, irp);
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        if (!caps) return Complete(irp, STATUS_INVALID_PARAMETER);
        PciFunction& f = data->Function();
        // The device number goes in the high word and the function number in the low one: device
        // 3, function 1 gives 0x00030001. DevicePropertyAddress builds the same value, so the two
        // must stay in step.
        caps->Address = ((ULONG)f.DeviceNumber() << 16) | f.FunctionNumber();
        caps->UINumber = f.DeviceNumber();
        caps->DeviceD1 = 0;
        caps->DeviceD2 = 0;
        caps->SurpriseRemovalOK = 1;
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        // Every state from the first sleeping one up to shutdown maps to D3. The loop stops before
        // PowerSystemMaximum, which is the size of the array and not a state.
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s)
            caps->DeviceState[s] = PowerDeviceD3;
        return Complete(irp, STATUS_SUCCESS);
    }
    default: {
        // Not ours: leave the status the request came with.
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    }
}

// The next power IRP is released before this one is completed, while the IRP is still valid to
// pass on. A set request also reports the new state; a query is just agreed to, and other minors
// keep the status they came with.
NTSTATUS BusDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER) {
        if (stack->MinorFunction == IRP_MN_SET_POWER)
            PoSetPowerState(device, stack->Parameters.Power.Type, stack->Parameters.Power.State);
        return Complete(irp, STATUS_SUCCESS);
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusDispatchOther(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Built on first use and never freed, so device objects can point to it for the life of the
// process. Initialising a local static is thread safe, so concurrent first calls get the same
// driver.
PDRIVER_OBJECT BusDriver() {
    static PDRIVER_OBJECT driver = [] {
        auto* d = new DRIVER_OBJECT{};
        auto* ext = new DRIVER_EXTENSION{};
        ext->DriverObject = d;
        d->Type = IO_TYPE_DRIVER;
        d->Size = sizeof(DRIVER_OBJECT);
        d->DriverExtension = ext;
        // The driver name only points at this array, so it has to be static. Length leaves out the
        // terminator and MaximumLength includes it: 11 characters give 22 and 24 bytes.
        static WCHAR name[] = u"\\Driver\\pci";
        d->DriverName.Buffer = name;
        d->DriverName.Length = (USHORT)(sizeof(name) - sizeof(WCHAR));
        d->DriverName.MaximumLength = sizeof(name);
        // Every slot gets the refusing handler first, then the two served ones are replaced; in
        // the other order the loop would overwrite them.
        for (auto& f : d->MajorFunction) f = BusDispatchOther;
        d->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
        d->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
        return d;
    }();
    return driver;
}

} // namespace

// The device object keeps a plain pointer to data, so data must stay alive until PciDeletePdo. An
// empty objectName creates the device without passing a name. On failure data->pdo is left as it
// was.
NTSTATUS PciCreatePdo(PciPdo* data, PDEVICE_OBJECT* pdo) {
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(data->objectName.c_str());
    name.Length = (USHORT)(data->objectName.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    NTSTATUS status = IoCreateDevice(BusDriver(), 0, data->objectName.empty() ? nullptr : &name,
                                     FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, pdo);
    if (!NT_SUCCESS(status)) return status;
    (*pdo)->DeviceObjectExtension->pciPdo = data;
    (*pdo)->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
    (*pdo)->Flags &= ~DO_DEVICE_INITIALIZING;
    data->pdo = *pdo;
    return STATUS_SUCCESS;
}

void PciDeletePdo(PciPdo* data) {
    if (!data->pdo) return;
    IoDeleteDevice(data->pdo);
    // Clearing the pointer makes a second call return early instead of deleting the device twice.
    data->pdo = nullptr;
}

} // namespace ocq::platform

using namespace ocq::platform;

namespace {

// The needed size is stored before the buffer is checked, so a caller can ask with length 0,
// allocate ResultLength bytes and ask again. A buffer that is too small gets no partial data.
NTSTATUS PutProperty(const void* value, ULONG size, ULONG BufferLength, PVOID PropertyBuffer,
                     PULONG ResultLength) {
    *ResultLength = size;
    if (BufferLength < size || (!PropertyBuffer && size)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(PropertyBuffer, value, size);
    return STATUS_SUCCESS;
}

// The reported size counts the terminators: "PCI" takes 4 characters, 8 bytes. A multi-string ends
// with a second one, so the same text would take 10 bytes.
NTSTATUS PutString(const std::u16string& s, bool multi, ULONG BufferLength, PVOID PropertyBuffer,
                   PULONG ResultLength) {
    std::u16string value = s;
    value.push_back(u'\0');
    if (multi) value.push_back(u'\0');
    return PutProperty(value.data(), (ULONG)(value.size() * sizeof(WCHAR)), BufferLength,
                       PropertyBuffer, ResultLength);
}

} // namespace

// ResultLength is cleared before anything else can fail, so errors that carry no data report 0,
// and only a too small buffer reports a size with its error.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength) {
    if (!ResultLength) return STATUS_INVALID_PARAMETER_5;
    *ResultLength = 0;
    PciPdo* data = PdoData(DeviceObject);
    if (!data) return STATUS_INVALID_DEVICE_REQUEST;
    PciFunction& f = data->Function();
    switch (DeviceProperty) {
    case DevicePropertyAddress: {
        ULONG v = ((ULONG)f.DeviceNumber() << 16) | f.FunctionNumber();
        return PutProperty(&v, sizeof v, BufferLength, PropertyBuffer, ResultLength);
    }
    case DevicePropertyBusNumber: {
        ULONG v = f.BusNumber();
        return PutProperty(&v, sizeof v, BufferLength, PropertyBuffer, ResultLength);
    }
    case DevicePropertyUINumber: {
        ULONG v = f.DeviceNumber();
        return PutProperty(&v, sizeof v, BufferLength, PropertyBuffer, ResultLength);
    }
    // INTERFACE_TYPE is an enum, so the size copied is that of the enum and not of a ULONG by
    // name.
    case DevicePropertyLegacyBusType: {
        INTERFACE_TYPE v = PCIBus;
        return PutProperty(&v, sizeof v, BufferLength, PropertyBuffer, ResultLength);
    }
    case DevicePropertyDriverKeyName:
        return PutString(data->driverKeyName, false, BufferLength, PropertyBuffer, ResultLength);
    case DevicePropertyDeviceDescription:
        return PutString(data->description, false, BufferLength, PropertyBuffer, ResultLength);
    case DevicePropertyHardwareID:
        return PutString(data->hardwareId, true, BufferLength, PropertyBuffer, ResultLength);
    case DevicePropertyEnumeratorName:
        return PutString(u"PCI", false, BufferLength, PropertyBuffer, ResultLength);
    // A device without a name still succeeds here, with a lone terminator of 2 bytes.
    case DevicePropertyPhysicalDeviceObjectName:
        return PutString(data->objectName, false, BufferLength, PropertyBuffer, ResultLength);
    case DevicePropertyClassGuid:
        return PutString(u"{4d36e96c-e325-11ce-bfc1-08002be10318}", false, BufferLength,
                         PropertyBuffer, ResultLength);
    case DevicePropertyClassName:
        return PutString(u"MEDIA", false, BufferLength, PropertyBuffer, ResultLength);
    case DevicePropertyFriendlyName:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    default:
        return STATUS_INVALID_PARAMETER_2;
    }
}
