// Kernel-streaming stand-in: driver initialisation, the device's Plug and Play
// and power handling, and the create / close / device-control dispatch that
// routes requests to filters and pins.
#include "platform/src/ks/KsInternal.h"

#include "platform/testing/CallerContext.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>
#include <set>

namespace ocq::platform::ks {
namespace {

// Process-wide tables shared by the dispatch routines and the look-ups. The lock is not recursive
// and is held only around table access, so driver callbacks can run look-ups that take it again.
struct DriverRegistry {
    std::mutex lock;
    // Filled by KsInitializeDriver and read by AddDevice; a value may be null, which gives a
    // device without descriptor or callbacks.
    std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> descriptors;
    // Live devices. DeviceFromFdo accepts a device extension's pointer only while it is in this
    // set.
    std::set<Device*> devices;
    std::map<void*, ObjectRecord> objects; // by object bag
};

DriverRegistry& Registry() {
    // Allocated once and not destroyed, so look-ups made while static objects are being torn down
    // still find a valid registry.
    static DriverRegistry* registry = new DriverRegistry;
    return *registry;
}

// The device extension of a functional device object made by the framework.
struct DeviceExtension {
    Device* device;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED halts completion at this driver's stack location,
// which hands the IRP back to ForwardAndWait instead of letting it finish.
NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the IRP to the next device and waits for it to come back; the IRP
// stays with the caller.
NTSTATUS ForwardAndWait(Device* device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The location is copied, not skipped, because the completion routine needs a stack location
    // of its own below the current one.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(device->pub.NextDeviceObject, irp);
    // Any other result means the completion routine has already run. Only the pending case has to
    // wait, and its final status is then in the IRP. The event lives on this stack frame, so
    // returning before it is signalled would leave a dangling context.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

// Returns the status it was given, not the one in the IRP, because the IRP may be gone once
// IoCompleteRequest has been called.
NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Gives the IRP away with no completion routine: the lower driver reuses this stack location and
// completes the request. Callers must set any IoStatus beforehand and not touch the IRP
// afterwards.
NTSTATUS PassDown(Device* device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(device->pub.NextDeviceObject, irp);
}

// IKsDeviceFunctions, reached through the device's outer unknown.
class OuterUnknownImpl;

} // namespace

// The reference count is kept for COM callers but controls no lifetime: AddDevice creates the
// object, and RemoveDevice or a failed AddDevice deletes it whatever the count is. An interface
// pointer is therefore valid only while the device exists.
class OuterUnknown final : public IKsDeviceFunctions {
public:
    explicit OuterUnknown(Device* device) : device_(device) {}
    NTSTATUS QueryInterface(const GUID& id, PVOID* out) override {
        if (!out) return STATUS_INVALID_PARAMETER;
        if (id == IID_IKsDeviceFunctions || id == IID_IUnknown) {
            AddRef();
            *out = static_cast<IKsDeviceFunctions*>(this);
            return STATUS_SUCCESS;
        }
        *out = nullptr;
        // The output pointer is already cleared here, so a caller that ignores the status does not
        // use a stale value.
        return STATUS_NOT_SUPPORTED;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; } // lives as long as the device
    NTSTATUS RegisterAdapterObjectEx(PADAPTER_OBJECT adapter, PDEVICE_DESCRIPTION, ULONG,
                                     ULONG maxBytes, ULONG stride) override {
        // Only the adapter and the two mapping limits are kept; the device description and the
        // unnamed ULONG are ignored.
        KsDeviceRegisterAdapterObject(&device_->pub, adapter, maxBytes, stride);
        return STATUS_SUCCESS;
    }

private:
    Device* device_;
    std::atomic<ULONG> refs_{1};
};

namespace {

// Builds the device object and its Device, attaches to the stack above the physical device,
// registers the result and then runs the driver's Add callback. Each failure path undoes what was
// done up to that point, in reverse order.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
    {
        std::lock_guard<std::mutex> guard(Registry().lock);
        auto found = Registry().descriptors.find(driver);
        // A driver without an entry is not an error: the descriptor stays null and DispatchOf then
        // returns null for this device.
        if (found != Registry().descriptors.end()) descriptor = found->second;
    }
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_KS,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status)) return status;
    auto* device = new Device;
    device->pub = {};
    device->pub.Descriptor = descriptor;
    device->pub.Bag = &device->bag;
    device->pub.FunctionalDeviceObject = fdo;
    device->pub.PhysicalDeviceObject = pdo;
    device->pub.SystemPowerState = PowerSystemWorking;
    device->pub.DevicePowerState = PowerDeviceD0;
    device->header = {KsObjectTypeDevice, &device->pub};
    device->driver = driver;
    device->unknown = new OuterUnknown(device);
    // DeviceFromFdo starts from this pointer, so it must be set before the device enters the
    // registry.
    static_cast<DeviceExtension*>(fdo->DeviceExtension)->device = device;
    // The returned device is the one directly below, which may be another driver's and not the
    // physical device itself. ForwardAndWait and PassDown send IRPs there.
    device->pub.NextDeviceObject = IoAttachDeviceToDeviceStack(fdo, pdo);
    if (!device->pub.NextDeviceObject) {
        delete device->unknown;
        delete device;
        IoDeleteDevice(fdo);
        return STATUS_NO_SUCH_DEVICE;
    }
    // IRPs sent to this device need one location for it plus those of every device below; a lower
    // StackSize of 2 gives 3 here.
    fdo->StackSize = static_cast<CHAR>(device->pub.NextDeviceObject->StackSize + 1);
    {
        // Registration comes before the Add callback so that KsGetDevice and
        // KsGetDeviceForDeviceObject already work inside it.
        std::lock_guard<std::mutex> guard(Registry().lock);
        Registry().devices.insert(device);
        Registry().objects[&device->bag] = {device, KsObjectTypeDevice, &device->pub, nullptr};
    }
    status = STATUS_SUCCESS;
    if (descriptor && descriptor->Dispatch && descriptor->Dispatch->Add)
        status = descriptor->Dispatch->Add(&device->pub);
    if (!NT_SUCCESS(status)) {
        {
            // Unregistering comes first, so no look-up can return the Device while it is being
            // taken apart.
            std::lock_guard<std::mutex> guard(Registry().lock);
            Registry().devices.erase(device);
            Registry().objects.erase(&device->bag);
        }
        IoDetachDevice(device->pub.NextDeviceObject);
        delete device->unknown;
        delete device;
        IoDeleteDevice(fdo);
        return status;
    }
    // The I/O manager refuses opens and attachments while this flag is set, so it is cleared only
    // once nothing more can fail.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Null when the device has no descriptor or the descriptor has no dispatch table; callers test
// this and then the single callback.
const KSDEVICE_DISPATCH* DispatchOf(Device* device) {
    return device->pub.Descriptor ? device->pub.Descriptor->Dispatch : nullptr;
}

// Does nothing unless the device is started, so a removal that follows a stop does not call the
// driver's Stop a second time.
void StopDevice(Device* device, PIRP irp) {
    if (!device->pub.Started) return;
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(device);
    if (dispatch && dispatch->Stop) dispatch->Stop(&device->pub, irp);
    device->pub.Started = FALSE;
}

// Empties the factory list under the device mutex and deletes the factories after releasing it. A
// create that searches the list meanwhile finds either the full list or an empty one, and
// DeleteFactory runs without this function holding the mutex.
void DeleteAllFactories(Device* device) {
    std::vector<FilterFactory*> factories;
    {
        device->mutex.Acquire();
        factories.swap(device->factories);
        device->mutex.Release();
    }
    for (FilterFactory* factory : factories) DeleteFactory(factory);
}

NTSTATUS StartDevice(Device* device, PIRP irp) {
    // The bus driver must start the hardware first; the driver's Start callback may touch
    // registers that are not reachable before that.
    NTSTATUS status = ForwardAndWait(device, irp);
    if (!NT_SUCCESS(status)) return Complete(irp, status);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(device);
    status = STATUS_SUCCESS;
    // The translated resource list is passed first and the raw one second, the order the Start
    // callback expects.
    if (dispatch && dispatch->Start)
        status = dispatch->Start(&device->pub, irp, stack->Parameters.StartDevice.AllocatedResourcesTranslated,
                                 stack->Parameters.StartDevice.AllocatedResources);
    const KSDEVICE_DESCRIPTOR* descriptor = device->pub.Descriptor;
    if (NT_SUCCESS(status) && descriptor) {
        // Creates a factory for each static filter descriptor, but only after Start has succeeded.
        // The loop ends at the first failure, and that status completes the IRP.
        for (ULONG i = 0; i < descriptor->FilterDescriptorsCount && NT_SUCCESS(status); ++i)
            status = CreateFactory(device, descriptor->FilterDescriptors[i], nullptr, nullptr, nullptr);
    }
    if (NT_SUCCESS(status)) {
        // DispatchCreate rejects opens until this is set. It is set before PostStart, so that
        // callback may already open the device's own filters.
        device->pub.Started = TRUE;
        if (dispatch && dispatch->PostStart) status = dispatch->PostStart(&device->pub);
    }
    return Complete(irp, status);
}

// Tears the device down in dependency order: callbacks first, while factories and the lower device
// still exist, then factories, then the IRP goes down, and finally the Device and its device
// object are freed.
NTSTATUS RemoveDevice(Device* device, PIRP irp) {
    StopDevice(device, irp);
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(device);
    if (dispatch && dispatch->Remove) dispatch->Remove(&device->pub, irp);
    DeleteAllFactories(device);
    irp->IoStatus.Status = STATUS_SUCCESS;
    // NextDeviceObject is still needed to forward the IRP, so detaching waits until this returns.
    // The IRP belongs to the lower driver from here on.
    NTSTATUS status = PassDown(device, irp);
    // Saved because IoDeleteDevice runs after the Device that holds this pointer has been deleted.
    PDEVICE_OBJECT fdo = device->pub.FunctionalDeviceObject;
    {
        std::lock_guard<std::mutex> guard(Registry().lock);
        Registry().devices.erase(device);
        Registry().objects.erase(&device->bag);
    }
    IoDetachDevice(device->pub.NextDeviceObject);
    delete device->unknown;
    // Also destroys the device's object bag, which frees items that no other bag holds.
    delete device;
    IoDeleteDevice(fdo);
    return status;
}

// Follows the usual Plug and Play pattern: start and capabilities are handled after the lower
// drivers, stop and removal before them. A handled IRP gets STATUS_SUCCESS before it is passed
// down, since it arrives marked as not supported.
NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp) {
    Device* device = DeviceFromFdo(fdo);
    if (!device) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDevice(device, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        status = dispatch && dispatch->QueryStop ? dispatch->QueryStop(&device->pub, irp) : STATUS_SUCCESS;
        // A veto ends here; the lower drivers never see the query.
        if (!NT_SUCCESS(status)) return Complete(irp, status);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (dispatch && dispatch->CancelStop) dispatch->CancelStop(&device->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_STOP_DEVICE:
        StopDevice(device, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        status = dispatch && dispatch->QueryRemove ? dispatch->QueryRemove(&device->pub, irp)
                                                   : STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) return Complete(irp, status);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (dispatch && dispatch->CancelRemove) dispatch->CancelRemove(&device->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        // Only informs the driver. The Device stays registered and allocated until the remove
        // request arrives, because open handles can still send it requests.
        if (dispatch && dispatch->SurpriseRemoval) dispatch->SurpriseRemoval(&device->pub, irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(device, irp);
    case IRP_MN_REMOVE_DEVICE:
        return RemoveDevice(device, irp);
    case IRP_MN_QUERY_CAPABILITIES:
        // The lower drivers fill in the capabilities first, so the driver's callback adjusts
        // finished values instead of having its own overwritten.
        status = ForwardAndWait(device, irp);
        if (NT_SUCCESS(status) && dispatch && dispatch->QueryCapabilities)
            status = dispatch->QueryCapabilities(&device->pub, irp,
                                                 stack->Parameters.DeviceCapabilities.Capabilities);
        return Complete(irp, status);
    case IRP_MN_QUERY_INTERFACE:
        if (dispatch && dispatch->QueryInterface) {
            status = dispatch->QueryInterface(&device->pub, irp);
            // STATUS_NOT_SUPPORTED means the driver does not know the interface, so the request
            // goes on to the lower drivers. Any other status, success or failure, is final.
            if (status != STATUS_NOT_SUPPORTED) return Complete(irp, status);
        }
        return PassDown(device, irp);
    default:
        // The IRP's status is left as it came, so the lower drivers and the sender can tell that
        // this driver did not handle the request.
        return PassDown(device, irp);
    }
}

// Asks the driver about device power changes and tells it of them; then marks the IRP successful
// and passes it down. System power queries reach no callback.
NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp) {
    Device* device = DeviceFromFdo(fdo);
    if (!device) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const KSDEVICE_DISPATCH* dispatch = DispatchOf(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE to = stack->Parameters.Power.State.DeviceState;
        DEVICE_POWER_STATE from = device->pub.DevicePowerState;
        if (stack->MinorFunction == IRP_MN_QUERY_POWER && dispatch && dispatch->QueryPower) {
            // Old and new system state are both the current one, because only the device state
            // changes in this request.
            NTSTATUS status = dispatch->QueryPower(&device->pub, irp, to, from,
                                                   device->pub.SystemPowerState,
                                                   device->pub.SystemPowerState,
                                                   stack->Parameters.Power.ShutdownType);
            if (!NT_SUCCESS(status)) return Complete(irp, status);
        }
        if (stack->MinorFunction == IRP_MN_SET_POWER) {
            if (dispatch && dispatch->SetPower) dispatch->SetPower(&device->pub, irp, to, from);
            // Recorded after the callback, so during SetPower the public structure still shows the
            // state being left.
            device->pub.DevicePowerState = to;
        }
    } else if (stack->MinorFunction == IRP_MN_SET_POWER) {
        // A system power change is only recorded, for later QueryPower calls to report; no driver
        // callback runs.
        device->pub.SystemPowerState = stack->Parameters.Power.State.SystemState;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(device, irp);
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT fdo, PIRP irp) {
    Device* device = DeviceFromFdo(fdo);
    if (!device) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    return PassDown(device, irp);
}

} // namespace

// --- look-ups -------------------------------------------------------------------
Device* DeviceFromFdo(PDEVICE_OBJECT fdo) {
    if (!fdo || !fdo->DeviceExtension) return nullptr;
    auto* device = static_cast<DeviceExtension*>(fdo->DeviceExtension)->device;
    std::lock_guard<std::mutex> guard(Registry().lock);
    // The set test comes first, so a pointer that is not registered is never dereferenced. The
    // second test makes sure the Device really belongs to this device object.
    return Registry().devices.count(device) && device->pub.FunctionalDeviceObject == fdo ? device
                                                                                          : nullptr;
}

// Treats FsContext as an ObjectHeader, so it may only be used on file objects opened through this
// framework. A null result means no filter or pin is attached.
ObjectHeader* HeaderOf(PFILE_OBJECT fileObject) {
    return fileObject ? static_cast<ObjectHeader*>(fileObject->FsContext) : nullptr;
}

ObjectHeader* HeaderOfIrp(PIRP irp) {
    if (!irp) return nullptr;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    return stack ? HeaderOf(stack->FileObject) : nullptr;
}

// The bag address is the key because every tracked object has a bag of its own. Tracking the same
// bag again replaces the old record, and UntrackObject must run before the bag's memory is reused.
void TrackObject(void* bag, Device* device, KSOBJECTTYPE type, PVOID object, PVOID parent) {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().objects[bag] = {device, type, object, parent};
}

// Finds the record of a public object from its Bag field. That field is read before anything is
// verified, so the pointer must refer to readable memory laid out like a KS object.
bool LookupObject(PVOID object, ObjectRecord* record) {
    if (!object) return false;
    // Device, filter factory, filter and pin all start with Descriptor and Bag.
    void* bag = reinterpret_cast<KSFILTER*>(object)->Bag;
    std::lock_guard<std::mutex> guard(Registry().lock);
    auto found = Registry().objects.find(bag);
    // A matching bag is not enough: the record must also name this very object, otherwise the
    // look-up fails and the output record is left unchanged.
    if (found == Registry().objects.end() || found->second.object != object) return false;
    *record = found->second;
    return true;
}

void UntrackObject(void* bag) {
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().objects.erase(bag);
}

// --- platform mutex -----------------------------------------------------------------
PlatformMutex::PlatformMutex() { KeInitializeEvent(&event_, SynchronizationEvent, TRUE); }
// Recursive lock built on an auto-reset event that starts signalled, so the first waiter gets
// straight through. Each Acquire needs its own Release on the same thread.
void PlatformMutex::Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    // Reading the owner without the lock works because only this thread ever stores its own id;
    // another thread's change cannot make the comparison true.
    if (owner_.load() == self) {
        ++depth_;
        return;
    }
    KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, nullptr);
    owner_.store(self);
    depth_ = 1;
}
void PlatformMutex::Release() {
    // Only the outermost release goes on. After two acquires the depth is 2: the first release
    // leaves 1 and returns, the second reaches 0 and opens the lock.
    if (owner_.load() == std::this_thread::get_id() && --depth_ > 0) return;
    depth_ = 0;
    // The owner is cleared before the event is set. In the other order, this store could wipe out
    // the id of a thread that had just acquired the lock.
    owner_.store(std::thread::id());
    KeSetEvent(&event_, IO_NO_INCREMENT, FALSE);
}

// --- object bags ---------------------------------------------------------------------
namespace {

// One entry per item, shared by all bags that hold it. The item is freed once, when the last bag
// lets go; a null free routine means ExFreePool.
struct BagItem {
    PFNKSFREE free = nullptr;
    std::vector<ObjectBag*> bags; // every bag that holds the item
};

// The lock guards the item map and also the items_ list of every bag, since FreeItem edits the
// lists of other bags.
struct BagTable {
    std::mutex lock;
    std::map<PVOID, BagItem> items;
};

BagTable& Bags() {
    static BagTable* table = new BagTable;
    return *table;
}

void FreeBagItem(PVOID item, PFNKSFREE free) {
    if (free)
        free(item);
    else
        ExFreePool(item);
}

// Unlinks the item from one bag; true (with its free routine) when no bag
// holds it any more. Called with the table lock held.
bool DropFromBag(BagTable& table, PVOID item, ObjectBag* bag, PFNKSFREE* free) {
    auto found = table.items.find(item);
    // An item without an entry reports false, so the caller does not free it.
    if (found == table.items.end()) return false;
    auto& bags = found->second.bags;
    bags.erase(std::remove(bags.begin(), bags.end(), bag), bags.end());
    if (!bags.empty()) return false;
    *free = found->second.free;
    table.items.erase(found);
    return true;
}

} // namespace

// Releases this bag's hold on each item and frees those that no other bag shares, newest first, so
// an item may rely on ones added before it.
ObjectBag::~ObjectBag() {
    std::vector<std::pair<PVOID, PFNKSFREE>> orphans;
    {
        auto& table = Bags();
        std::lock_guard<std::mutex> guard(table.lock);
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            PFNKSFREE free = nullptr;
            if (DropFromBag(table, *it, this, &free)) orphans.push_back({*it, free});
        }
        items_.clear();
    }
    // Freeing waits until the lock is released, because a free routine may itself call bag
    // functions and the lock is not recursive.
    for (auto& [item, free] : orphans) FreeBagItem(item, free);
}

NTSTATUS ObjectBag::Add(PVOID item, PFNKSFREE free) {
    if (!item) return STATUS_INVALID_PARAMETER;
    auto& table = Bags();
    std::lock_guard<std::mutex> guard(table.lock);
    // Adding an item twice to one bag succeeds without a second entry, so a single Remove is
    // enough to take it out.
    if (std::find(items_.begin(), items_.end(), item) != items_.end()) return STATUS_SUCCESS;
    BagItem& entry = table.items[item];
    // The first bag's free routine stays with the item; a different routine passed when another
    // bag adds it is ignored.
    if (entry.bags.empty()) entry.free = free;
    entry.bags.push_back(this);
    items_.push_back(item);
    return STATUS_SUCCESS;
}

bool ObjectBag::Contains(PVOID item) {
    std::lock_guard<std::mutex> guard(Bags().lock);
    return std::find(items_.begin(), items_.end(), item) != items_.end();
}

// Takes the item out of this bag only and returns how many bags held it before the call. An item
// in three bags gives 3 and lives on; one held only here gives 1; one not in this bag gives 0.
ULONG ObjectBag::Remove(PVOID item, bool free) {
    auto& table = Bags();
    PFNKSFREE routine = nullptr;
    bool last;
    ULONG remaining = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it == items_.end()) return 0;
        items_.erase(it);
        last = DropFromBag(table, item, this, &routine);
        // The entry is sure to exist here, because the item was in this bag and DropFromBag keeps
        // the entry while other bags remain.
        if (!last) remaining = static_cast<ULONG>(table.items[item].bags.size());
    }
    // With free false the item leaves the table without being freed, and ownership passes to the
    // caller.
    if (last && free) FreeBagItem(item, routine);
    return last ? 1 : remaining + 1;
}

// Frees the item at once, however many bags hold it, after first removing it from all of them so
// that no later bag destructor frees it again. The item must be in this bag; otherwise nothing
// changes.
bool ObjectBag::FreeItem(PVOID item) {
    auto& table = Bags();
    PFNKSFREE routine = nullptr;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) return false;
        auto found = table.items.find(item);
        for (ObjectBag* bag : found->second.bags)
            bag->items_.erase(std::remove(bag->items_.begin(), bag->items_.end(), item), bag->items_.end());
        routine = found->second.free;
        table.items.erase(found);
    }
    FreeBagItem(item, routine);
    return true;
}

// --- dispatch ------------------------------------------------------------------------
NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp) {
    Device* device = DeviceFromFdo(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT fileObject = stack->FileObject;
    if (!device || !fileObject) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (!device->pub.Started) return Complete(irp, STATUS_DEVICE_NOT_READY);
    // FileName.Length counts bytes and the string needs characters, so a Length of 12 gives 6.
    std::u16string name(fileObject->FileName.Buffer ? fileObject->FileName.Buffer : u"",
                        fileObject->FileName.Length / sizeof(WCHAR));
    // Opens by device path bring a leading backslash that reference strings lack; just one is
    // removed.
    if (!name.empty() && name[0] == u'\\') name.erase(0, 1);
    NTSTATUS status;
    if (fileObject->RelatedFileObject) {
        ObjectHeader* parent = HeaderOf(fileObject->RelatedFileObject);
        std::u16string pinName(kPinCreateName);
        // Only the start of the name has to match the pin name, ignoring case; whatever follows is
        // not compared. The related file object must belong to a filter, because its object is
        // cast to one below.
        if (!parent || parent->type != KsObjectTypeFilter || name.size() < pinName.size() ||
            !std::equal(pinName.begin(), pinName.end(), name.begin(),
                        [](char16_t a, char16_t b) { return std::towupper(a) == std::towupper(b); }))
            return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
        status = PinCreate(AsFilter(static_cast<PKSFILTER>(parent->object)), irp, fileObject,
                           irp->AssociatedIrp.SystemBuffer, stack->Parameters.Create.EaLength);
    } else {
        FilterFactory* target = nullptr;
        device->mutex.Acquire();
        for (FilterFactory* factory : device->factories) {
            const std::u16string& ref = factory->referenceString;
            // Inactive factories are skipped. Comparing the sizes first makes this a full match
            // and keeps the comparison within the name; an empty name matches a factory with an
            // empty reference string.
            if (factory->active && ref.size() == name.size() &&
                std::equal(ref.begin(), ref.end(), name.begin(),
                           [](char16_t a, char16_t b) { return std::towupper(a) == std::towupper(b); }))
                target = factory;
        }
        device->mutex.Release();
        if (!target) return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
        status = FilterCreate(target, irp, fileObject);
    }
    // A pending IRP may already have been completed elsewhere, so it must not be touched here.
    if (status != STATUS_PENDING) Complete(irp, status);
    return status;
}

// The header type decides between filter and pin teardown. A file object without a header has
// nothing to tear down and closes successfully.
NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    ObjectHeader* header = HeaderOfIrp(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (header && header->type == KsObjectTypeFilter)
        status = FilterClose(AsFilter(static_cast<PKSFILTER>(header->object)), irp);
    else if (header && header->type == KsObjectTypePin)
        status = PinClose(AsPin(static_cast<PKSPIN>(header->object)), irp);
    return Complete(irp, status);
}

namespace {

// Copies a caller's buffer into kernel memory, checking it as the framework
// does for requests from applications.
bool CaptureBuffer(PIRP irp, const void* source, ULONG length, bool writeBack, std::vector<UCHAR>* out) {
    out->assign(length, 0);
    // An empty buffer is valid even with a null pointer, so this test precedes the null check.
    if (length == 0) return true;
    if (!source) return false;
    // Kernel callers are exempt, since their buffers legitimately lie outside user memory.
    if (irp->RequestorMode == UserMode &&
        !IsUserMemory(CallerProcessId(), source, length, writeBack))
        return false;
    std::memcpy(out->data(), source, length);
    return true;
}

} // namespace

// Routes control requests to the open filter or pin. The pointers are the caller's own, as the I/O
// manager does not buffer these requests, so property and method handlers work on kernel copies
// and results are copied back at the end.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ObjectHeader* header = HeaderOfIrp(irp);
    if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL || !header ||
        (header->type != KsObjectTypeFilter && header->type != KsObjectTypePin))
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    void* output = irp->UserBuffer;
    // Cleared first so that the early error returns report no bytes transferred.
    irp->IoStatus.Information = 0;

    if (code == IOCTL_KS_READ_STREAM || code == IOCTL_KS_WRITE_STREAM) {
        // Streaming exists only on pins; without this test a filter object would be cast to a pin.
        if (header->type != KsObjectTypePin) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        NTSTATUS status = StreamQueue(AsPin(static_cast<PKSPIN>(header->object)), irp,
                                      code == IOCTL_KS_READ_STREAM);
        // A queued stream request stays pending and is completed later by the pin code; only an
        // immediate result is completed here.
        if (status != STATUS_PENDING) Complete(irp, status);
        return status;
    }
    if (code == IOCTL_KS_RESET_STATE) return Complete(irp, STATUS_SUCCESS);
    if (code != IOCTL_KS_PROPERTY && code != IOCTL_KS_METHOD && code != IOCTL_KS_ENABLE_EVENT &&
        code != IOCTL_KS_DISABLE_EVENT)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);

    if (code == IOCTL_KS_DISABLE_EVENT) {
        // The input is the KSEVENTDATA of the enable; none disables every event
        // of the file object.
        if (inLength != 0 && inLength < sizeof(KSEVENTDATA)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        return Complete(irp, AutomationDisableEvent(header->object, header->type, stack->FileObject,
                                                    inLength ? input : nullptr));
    }
    // Everything below reads a KSIDENTIFIER from the start of the request, so a shorter input is
    // refused before it is captured.
    if (inLength < sizeof(KSIDENTIFIER)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
    std::vector<UCHAR> request;
    if (!CaptureBuffer(irp, input, inLength, false, &request)) return Complete(irp, STATUS_ACCESS_VIOLATION);

    if (code == IOCTL_KS_ENABLE_EVENT) {
        if (outLength < sizeof(KSEVENTDATA)) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
        std::vector<UCHAR> data;
        if (!CaptureBuffer(irp, output, outLength, false, &data)) return Complete(irp, STATUS_ACCESS_VIOLATION);
        return Complete(irp, AutomationEnableEvent(irp, header->object, header->type, request.data(),
                                                   inLength, output,
                                                   reinterpret_cast<const KSEVENTDATA*>(data.data()),
                                                   outLength));
    }

    // Properties and methods: the data buffer is read for set-type requests
    // and written back for get-type ones.
    const auto* id = reinterpret_cast<const KSIDENTIFIER*>(request.data());
    // Decides whether results go back to the caller. A property does so unless its set flag is
    // present. A method does so when its write flag is absent or its read flag is present: write
    // alone copies nothing back, write with read does.
    const bool writes = code == IOCTL_KS_PROPERTY ? (id->Flags & KSPROPERTY_TYPE_SET) == 0
                                                  : (id->Flags & KSMETHOD_TYPE_WRITE) == 0 ||
                                                        (id->Flags & KSMETHOD_TYPE_READ) != 0;
    std::vector<UCHAR> data;
    if (outLength) {
        if (!output) return Complete(irp, STATUS_INVALID_PARAMETER);
        // The check asks for write access only when results will be copied back, so a set request
        // may come from read-only memory.
        if (irp->RequestorMode == UserMode && !IsUserMemory(CallerProcessId(), output, outLength, writes))
            return Complete(irp, STATUS_ACCESS_VIOLATION);
        // The buffer is copied in for get requests too, so bytes the handler leaves alone go back
        // unchanged.
        data.assign(static_cast<const UCHAR*>(output), static_cast<const UCHAR*>(output) + outLength);
    }
    ULONG_PTR information = 0;
    NTSTATUS status =
        code == IOCTL_KS_PROPERTY
            ? AutomationProperty(irp, header->object, header->type, request.data(), inLength,
                                 outLength ? data.data() : nullptr, outLength, &information)
            : AutomationMethod(irp, header->object, header->type, request.data(), inLength,
                               outLength ? data.data() : nullptr, outLength, &information);
    // Copies no more than the handler produced and no more than the caller has room for:
    // information 64 with outLength 16 copies 16 bytes. On failure the caller's buffer is
    // untouched.
    if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW && writes && outLength)
        std::memcpy(output, data.data(), std::min<ULONG_PTR>(information, outLength));
    // Set whatever the status is, and not limited to outLength, so the handler's size reaches the
    // caller even when no data was copied.
    irp->IoStatus.Information = information;
    return Complete(irp, status);
}

} // namespace ocq::platform::ks

using namespace ocq::platform::ks;

// --- public routines -------------------------------------------------------------------
NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PCUNICODE_STRING, const KSDEVICE_DESCRIPTOR* Descriptor) {
    if (!DriverObject || !DriverObject->DriverExtension) return STATUS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> guard(Registry().lock);
        Registry().descriptors[DriverObject] = Descriptor;
    }
    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT FunctionalDeviceObject) {
    Device* device = DeviceFromFdo(FunctionalDeviceObject);
    return device ? &device->pub : nullptr;
}

// Works for a device, filter factory, filter or pin alike, and returns null when the object is not
// tracked.
PKSDEVICE KsGetDevice(PVOID Object) {
    ObjectRecord record;
    return LookupObject(Object, &record) ? &record.device->pub : nullptr;
}

// The reference count is not raised, and the pointer stays valid only until the device is removed.
PUNKNOWN KsDeviceGetOuterUnknown(PKSDEVICE Device) {
    return Device ? AsDevice(Device)->unknown : nullptr;
}

void KsDeviceRegisterAdapterObject(PKSDEVICE Device, PADAPTER_OBJECT AdapterObject, ULONG MaxMappingsByteCount,
                                   ULONG MappingTableStride) {
    if (!Device) return;
    auto* device = AsDevice(Device);
    device->adapter = AdapterObject;
    device->maxMappingBytes = MaxMappingsByteCount;
    device->mappingStride = MappingTableStride;
}

// The mutex is recursive, so a thread that already holds the device may call this again, provided
// each call is matched by KsReleaseDevice.
void KsAcquireDevice(PKSDEVICE Device) { AsDevice(Device)->mutex.Acquire(); }
void KsReleaseDevice(PKSDEVICE Device) { AsDevice(Device)->mutex.Release(); }

NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free) {
    if (!ObjectBag) return STATUS_INVALID_PARAMETER;
    return static_cast<ocq::platform::ks::ObjectBag*>(ObjectBag)->Add(Item, Free);
}

ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free) {
    if (!ObjectBag) return 0;
    return static_cast<ocq::platform::ks::ObjectBag*>(ObjectBag)->Remove(Item, Free != FALSE);
}

void KsFreeObjectBagItem(KSOBJECT_BAG ObjectBag, PVOID Item) {
    if (ObjectBag && Item) static_cast<ocq::platform::ks::ObjectBag*>(ObjectBag)->FreeItem(Item);
}

// Makes an item writable by replacing it with a pool copy owned by the bag. The caller's pointer
// changes only on success; on failure it still refers to the old item.
NTSTATUS _KsEdit(KSOBJECT_BAG ObjectBag, PVOID* PointerToPointerToItem, ULONG NewSize, ULONG OldSize, ULONG Tag) {
    if (!ObjectBag || !PointerToPointerToItem) return STATUS_INVALID_PARAMETER;
    auto* bag = static_cast<ocq::platform::ks::ObjectBag*>(ObjectBag);
    PVOID old = *PointerToPointerToItem;
    // An item that is already the bag's own copy is kept when it is big enough.
    if (old && bag->Contains(old) && NewSize <= OldSize) return STATUS_SUCCESS;
    // A size of zero still allocates one byte, so the bag gets a distinct, non-null item.
    PVOID copy = ExAllocatePoolWithTag(NonPagedPool, NewSize ? NewSize : 1, Tag);
    if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(copy, 0, NewSize);
    // Copies the smaller of the two sizes. Growing from 16 to 40 bytes keeps the first 16 and
    // leaves the other 24 zero.
    if (old) std::memcpy(copy, old, std::min(NewSize, OldSize));
    // The null free routine makes the bag release the copy with ExFreePool, which matches how it
    // was allocated.
    NTSTATUS status = bag->Add(copy, nullptr);
    if (!NT_SUCCESS(status)) {
        ExFreePool(copy);
        return status;
    }
    // The old item is dropped only after its contents have been copied. One outside the bag, such
    // as a static descriptor, is left alone, and one shared with another bag survives there.
    if (old && bag->Contains(old)) bag->Remove(old, true);
    *PointerToPointerToItem = copy;
    return STATUS_SUCCESS;
}

// For a pin's file object this returns the filter the pin belongs to, so handlers can use it for
// either kind of request.
PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    ObjectHeader* header = HeaderOfIrp(Irp);
    if (!header) return nullptr;
    if (header->type == KsObjectTypeFilter) return static_cast<PKSFILTER>(header->object);
    if (header->type == KsObjectTypePin) return &AsPin(static_cast<PKSPIN>(header->object))->filter->pub;
    return nullptr;
}

PKSPIN KsGetPinFromIrp(PIRP Irp) {
    ObjectHeader* header = HeaderOfIrp(Irp);
    return header && header->type == KsObjectTypePin ? static_cast<PKSPIN>(header->object) : nullptr;
}

// Falls back to the device type when the IRP has no filter or pin behind it, so that result does
// not prove a device object was found.
KSOBJECTTYPE KsGetObjectTypeFromIrp(PIRP Irp) {
    ObjectHeader* header = HeaderOfIrp(Irp);
    return header ? header->type : KsObjectTypeDevice;
}

PVOID KsGetObjectFromFileObject(PFILE_OBJECT FileObject) {
    ObjectHeader* header = HeaderOf(FileObject);
    return header ? header->object : nullptr;
}

// Reports the process recorded in the caller context, the same one CaptureBuffer checks user
// memory against, so both agree on who is calling.
PEPROCESS IoGetCurrentProcess() {
    return ocq::platform::CallerProcessObject(ocq::platform::CallerProcessId());
}
