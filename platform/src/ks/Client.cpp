// The application side of the kernel-streaming stand-in: requests built as an
// application's I/O manager builds them, sent to the top of the device stack
// in the application's process context.
#include "platform/ks/client/KsClient.h"

#include "platform/device/PnpManager.h"
#include "platform/internal/Scheduler.h"
#include "platform/src/ks/KsInternal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ocq::platform::ksclient {
namespace {

using ks::EventObject;

// An empty string stands for each way this can fail: the key does not open, the value cannot be
// read, or it is not a REG_SZ. The UNICODE_STRING borrows the characters of link and counts bytes,
// hence the factor of two.
std::u16string ReadFriendlyName(const std::u16string& link) {
    UNICODE_STRING name{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2),
                        const_cast<char16_t*>(link.data())};
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&name, KEY_READ, &key))) return {};
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"FriendlyName");
    std::vector<UCHAR> buffer(sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 1024);
    ULONG length = 0;
    std::u16string result;
    if (NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer.data(),
                                   static_cast<ULONG>(buffer.size()), &length))) {
        auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer.data());
        if (info->Type == REG_SZ) {
            // DataLength is in bytes and may include the terminator, which must not end up inside
            // the string. Stored as "Mic" plus a null, the value has 8 bytes, giving 4 characters,
            // and the loop trims it to 3.
            result.assign(reinterpret_cast<const char16_t*>(info->Data), info->DataLength / 2);
            while (!result.empty() && result.back() == u'\0') result.pop_back();
        }
    }
    ZwClose(key);
    return result;
}

// The name is copied, so the caller's string may go away. The object and its name are two
// allocations, and whoever holds the result has to release both through DeleteFileObject.
PFILE_OBJECT NewFileObject(PDEVICE_OBJECT device, const std::u16string& name, PFILE_OBJECT related) {
    auto* file = new FILE_OBJECT{};
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->RelatedFileObject = related;
    auto* text = new char16_t[name.size() + 1];
    std::memcpy(text, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    // Length leaves out the terminator and MaximumLength includes it, both in bytes: a name of 5
    // characters gives 10 and 12.
    file->FileName = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2 + 2), text};
    return file;
}

void DeleteFileObject(PFILE_OBJECT file) {
    delete[] file->FileName.Buffer;
    delete file;
}

// Sends the IRP in the application's context and waits for it.
NTSTATUS SendAndWait(Application& app, PDEVICE_OBJECT device, PIRP irp) {
    // The scope stays alive until the return, so the whole wait runs in the application's context,
    // not just the dispatch.
    CallerContextScope scope(UserMode, app.Id());
    NoteApplicationRequest();
    irp->RequestorMode = UserMode;
    return PnpSendIrpAndWait(device, irp);
}

// Callers complete the next stack location, the one the top driver will see as its own once the
// IRP is sent. The device's StackSize provides a location for each driver below, so the device
// passed here must be the one the IRP is sent to. Returns null when no IRP can be allocated.
PIRP NewIrp(PDEVICE_OBJECT device, UCHAR major, PFILE_OBJECT file) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (!irp) return nullptr;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    irp->Tail.Overlay.OriginalFileObject = file;
    // A zeroed status would read as STATUS_SUCCESS, so a request that is completed without a
    // status being set ends as not supported instead.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return irp;
}

// The create data travels as the system buffer, with its length in EaLength, and still belongs to
// the caller. A failed create leaves the file object alone: Open and CreateConnectedPin delete it
// themselves.
NTSTATUS Create(Application& app, PDEVICE_OBJECT device, PFILE_OBJECT file, void* createData, ULONG createLength) {
    PIRP irp = NewIrp(device, IRP_MJ_CREATE, file);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->AssociatedIrp.SystemBuffer = createData;
    IoGetNextIrpStackLocation(irp)->Parameters.Create.EaLength = createLength;
    NTSTATUS status = SendAndWait(app, device, irp);
    IoFreeIrp(irp);
    return status;
}

// The status is dropped because the callers delete the file object next, whatever the driver
// answered.
void Close(Application& app, PDEVICE_OBJECT device, PFILE_OBJECT file) {
    PIRP irp = NewIrp(device, IRP_MJ_CLOSE, file);
    if (!irp) return;
    SendAndWait(app, device, irp);
    IoFreeIrp(irp);
}

// A device-control request as the I/O manager keeps it while the driver
// has it: the IRP, the system buffer of buffered data and the MDL of a
// direct output buffer.
struct IoctlRequest {
    // Null until BuildIoctl has succeeded and again after FinishIoctl, which is how
    // PendingDeviceControl knows whether there is an IRP to wait for or cancel.
    PIRP irp = nullptr;
    // The IRP's SystemBuffer points into this storage, so the vector must not be resized or
    // destroyed while the driver has the request.
    std::vector<UCHAR> system;
    PMDL mdl = nullptr;
    ULONG method = METHOD_BUFFERED;
    void* output = nullptr;
    ULONG outputLength = 0;
    // The completion routine is given the address of this event. The request therefore has to stay
    // at one place in memory from BuildIoctl until completion.
    KEVENT done;
};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion processing, so the IRP remains
// valid for FinishIoctl to read and free. Once the event is set the waiter may free the IRP, so
// nothing here may touch it afterwards.
NTSTATUS RequestDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Probes and locks a caller's pages as the I/O manager does for direct I/O;
// false when the range is not the caller's. A function of its own, so that no
// local of the caller lives across the guard's jump.
bool ProbeAndLockUserPages(PMDL mdl, LOCK_OPERATION operation) {
    // Written inside the guarded block and read after a possible jump out of it. Without volatile
    // its value after the jump would not be reliable.
    volatile bool locked = false;
    NT_TRY {
        MmProbeAndLockPages(mdl, UserMode, operation);
        locked = true;
    }
    NT_EXCEPT { locked = false; }
    return locked;
}

// Builds the IRP: the method bits of the code decide how the buffers travel
// (buffered, direct or neither), as the I/O manager does.
NTSTATUS BuildIoctl(Application& app, PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, void* input,
                    ULONG inputLength, void* output, ULONG outputLength, IoctlRequest* request) {
    PIRP irp = NewIrp(device, IRP_MJ_DEVICE_CONTROL, file);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The method is the low two bits of the code: 0 is buffered, 1 is direct input, 2 is direct
    // output and 3 is neither.
    const ULONG method = METHOD_FROM_CTL_CODE(code);
    request->method = method;
    request->output = output;
    request->outputLength = outputLength;
    // With METHOD_NEITHER the caller's raw pointers go to the driver without a check or a copy.
    // They mean something only in the application's context, which CallIoctl sets up for the
    // dispatch.
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        irp->UserBuffer = output;
    } else {
        // Buffered input (and output for METHOD_BUFFERED) in a system buffer.
        ULONG size = method == METHOD_BUFFERED ? std::max(inputLength, outputLength) : inputLength;
        // Buffered requests use one buffer for both directions, so the larger length counts: 24
        // bytes in and 100 out give 100 bytes, the first 24 from the input and the rest zero. At
        // least one byte is allocated so that the system buffer pointer is not null.
        request->system.assign(size ? size : 1, 0);
        if (inputLength) {
            if (!input || !IsUserMemory(app.Id(), input, inputLength, false)) {
                IoFreeIrp(irp);
                return STATUS_ACCESS_VIOLATION;
            }
            std::memcpy(request->system.data(), input, inputLength);
        }
        irp->AssociatedIrp.SystemBuffer = request->system.data();
        irp->UserBuffer = output;
        // The lock operation is seen from the device: METHOD_OUT_DIRECT writes into the caller's
        // pages, METHOD_IN_DIRECT only reads them. With an output length of zero there is no MDL
        // and MdlAddress stays null.
        if (method != METHOD_BUFFERED && outputLength) {
            PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr);
            bool locked = false;
            if (mdl) {
                CallerContextScope scope(UserMode, app.Id());
                locked = ProbeAndLockUserPages(mdl, method == METHOD_OUT_DIRECT ? IoWriteAccess : IoReadAccess);
            }
            if (!locked) {
                // Here the MDL was allocated but its pages were not locked, so it is freed without
                // unlocking. request->mdl is set only after a successful lock, which lets
                // FinishIoctl unlock whatever it finds there.
                if (mdl) IoFreeMdl(mdl);
                IoFreeIrp(irp);
                return STATUS_ACCESS_VIOLATION;
            }
            irp->MdlAddress = mdl;
            request->mdl = mdl;
        }
    }
    KeInitializeEvent(&request->done, NotificationEvent, FALSE);
    // The three flags ask for the routine on success, on error and on cancellation. The waits
    // without a timeout depend on this, since any ending that skipped the event would block them
    // forever.
    IoSetCompletionRoutine(irp, RequestDone, &request->done, TRUE, TRUE, TRUE);
    // Set last, so a failed build leaves it null and no one waits on an event that was never
    // initialised.
    request->irp = irp;
    return STATUS_SUCCESS;
}

// Sends the built IRP in the application's context; the status the driver
// returned (STATUS_PENDING while it keeps the request).
NTSTATUS CallIoctl(Application& app, PDEVICE_OBJECT device, IoctlRequest* request) {
    CallerContextScope scope(UserMode, app.Id());
    NoteApplicationRequest();
    request->irp->RequestorMode = UserMode;
    return IoCallDriver(device, request->irp);
}

// After completion: buffered output copied back, the MDL unlocked, the IRP
// freed; the final status.
NTSTATUS FinishIoctl(Application& app, IoctlRequest* request, ULONG_PTR* information) {
    // Must run once per request and only after the done event is set; before that the driver may
    // still be using the IRP, the system buffer and the locked pages. Status and information are
    // read out first because the IRP is freed below.
    PIRP irp = request->irp;
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    if (request->method == METHOD_BUFFERED && NT_SUCCESS(status) && request->outputLength && request->output) {
        // The whole output range must be writable by the application, even if fewer bytes are
        // copied. The copy takes the smaller length: a driver that reports 40 bytes for a 16-byte
        // buffer gets 16 copied, while the caller still sees 40 as information.
        if (IsUserMemory(app.Id(), request->output, request->outputLength, true))
            std::memcpy(request->output, request->system.data(), std::min<ULONG_PTR>(info, request->outputLength));
        else
            status = STATUS_ACCESS_VIOLATION;
    }
    if (request->mdl) {
        MmUnlockPages(request->mdl);
        IoFreeMdl(request->mdl);
        request->mdl = nullptr;
    }
    if (information) *information = info;
    IoFreeIrp(irp);
    request->irp = nullptr;
    return status;
}

// The request, with its event and system buffer, lives on this stack frame. That works because the
// wait below has no timeout, so the frame cannot be left while the driver still holds the IRP.
NTSTATUS SendIoctl(Application& app, PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, void* input,
                   ULONG inputLength, void* output, ULONG outputLength, ULONG_PTR* information) {
    IoctlRequest request;
    NTSTATUS status = BuildIoctl(app, device, file, code, input, inputLength, output, outputLength, &request);
    if (!NT_SUCCESS(status)) return status;
    // Whether the driver returned STATUS_PENDING or completed at once, the
    // completion routine sets the event; the final status is the IRP's.
    (void)CallIoctl(app, device, &request);
    KeWaitForSingleObject(&request.done, Executive, KernelMode, FALSE, nullptr);
    return FinishIoctl(app, &request, information);
}

} // namespace

// Disabled interfaces are left out. The friendly name is read from the registry on each call and
// is empty when there is none.
std::vector<InterfaceInfo> ListInterfaces(const GUID& category, PDEVICE_OBJECT pdo) {
    std::vector<InterfaceInfo> list;
    for (const auto& r : ks::InterfaceList(category, pdo)) {
        if (!r.enabled) continue;
        list.push_back({r.link, r.category, r.reference, ReadFriendlyName(r.link), r.pdo});
    }
    return list;
}

// --- application -------------------------------------------------------------------
Application::Application(ProcessId id, Rights rights) : id_(id) { SetRights(rights); }

Application::~Application() {
    // The privilege is recorded under the process id, not in this object, so it has to be taken
    // back explicitly. Below, each block is unregistered before it is released, so that its
    // address range does not keep counting as user memory when something else reuses it.
    SetProcessPrivilege(id_, SE_LOAD_DRIVER_PRIVILEGE, false);
    for (auto& [block, size] : blocks_) {
        UnregisterUserMemory(id_, block);
        std::free(block);
    }
    for (auto& [block, size] : lowBlocks_) {
        UnregisterUserMemory(id_, block);
        munmap(block, size);
    }
}

void Application::SetRights(Rights rights) {
    // Works in both directions: any value other than LoadDriver takes the privilege away again.
    SetProcessPrivilege(id_, SE_LOAD_DRIVER_PRIVILEGE, rights == Rights::LoadDriver);
}

// For callers that need an address fitting in 31 bits. It does not return null: if no such memory
// is found the process aborts.
void* Application::AllocateLow(size_t bytes) {
    // Rounds up to whole pages. With 4096-byte pages, 5000 becomes 8192, 4096 stays as it is, and
    // 0 is raised to one page by the next line.
    size_t rounded = (bytes + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1);
    if (rounded == 0) rounded = PAGE_SIZE;
    void* block = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    // The end of the block is tested, not only its start, so that the last byte also lies below 2
    // GB. A block ending exactly at 0x80000000 still passes.
    if (block == MAP_FAILED || reinterpret_cast<uintptr_t>(block) + rounded > 0x80000000u) {
        std::fprintf(stderr, "AllocateLow: no memory below 2 GB for %zu bytes\n", bytes);
        std::abort();
    }
    RegisterUserMemory(id_, block, rounded);
    std::lock_guard<std::mutex> guard(blocksLock_);
    lowBlocks_.push_back({block, rounded});
    return block;
}

// Blocks are zeroed, so callers may fill in only some fields of a request. There is no way to free
// a single block: each stays until the application is destroyed, and even a small KSPROPERTY takes
// a whole page. The registered range is the rounded size, not the size asked for.
void* Application::Allocate(size_t bytes) {
    size_t rounded = (bytes + PAGE_SIZE - 1) & ~size_t(PAGE_SIZE - 1);
    if (rounded == 0) rounded = PAGE_SIZE;
    void* block = std::aligned_alloc(PAGE_SIZE, rounded);
    std::memset(block, 0, rounded);
    RegisterUserMemory(id_, block, rounded);
    std::lock_guard<std::mutex> guard(blocksLock_);
    blocks_.push_back({block, rounded});
    return block;
}

// --- events --------------------------------------------------------------------------
KsEvent::KsEvent() {
    auto* object = new EventObject;
    // Points into the object the handle refers to, so it may be used only while the handle is
    // open.
    event_ = &object->event;
    handle_ = ObInsertHandle(object);
}

KsEvent::~KsEvent() { ZwClose(handle_); }

bool KsEvent::Wait(uint64_t timeoutMs) {
    LARGE_INTEGER timeout;
    // A negative timeout is relative and counts units of 100 ns: 5 ms becomes -50000. Zero polls
    // without blocking.
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
    NTSTATUS status = KeWaitForSingleObject(event_, Executive, KernelMode, FALSE, &timeout);
    if (status != STATUS_SUCCESS) return false;
    // A successful wait uses up the signal, so the next Wait needs a new one. Several signals
    // before a single Wait count as one.
    KeClearEvent(event_);
    return true;
}

// Only looks at the state; unlike Wait it leaves the signal in place.
bool KsEvent::IsSignalled() { return KeReadStateEvent(event_) != 0; }

// --- objects ----------------------------------------------------------------------------
KsObject::~KsObject() { CloseHandle(); }

void KsObject::CloseHandle() {
    // The first call does the closing; later ones, including the destructor's after an explicit
    // close, return at once. The flag is set before inFlight_ is read, while Ioctl raises
    // inFlight_ before it reads the flag. So either Ioctl sees the closing and sends nothing, or
    // the loop below sees its request and waits. Swapping either pair would let a request use a
    // deleted file object.
    if (closing_.exchange(true)) return;
    while (inFlight_.load() != 0) std::this_thread::yield();
    if (file_) {
        Close(*app_, device_, file_);
        DeleteFileObject(file_);
        file_ = nullptr;
    }
}

NTSTATUS KsObject::Ioctl(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                         ULONG_PTR* information) {
    // A request holds the file object until it is done.
    ++inFlight_;
    // After closing has begun no IRP is built and information is not written, which is why the
    // callers set their own variable to zero first.
    const NTSTATUS status =
        closing_.load() ? STATUS_INVALID_HANDLE
                        : SendIoctl(*app_, device_, file_, code, input, inputLength, output, outputLength, information);
    --inFlight_;
    return status;
}

// The request is the input buffer and the value is the output buffer, for sets as well as gets.
// The returned length is written on failure too.
NTSTATUS KsObject::Property(const void* request, ULONG requestLength, void* data, ULONG dataLength, ULONG* returned) {
    ULONG_PTR info = 0;
    NTSTATUS status =
        Ioctl(IOCTL_KS_PROPERTY, const_cast<void*>(request), requestLength, data, dataLength, &info);
    if (returned) *returned = static_cast<ULONG>(info);
    return status;
}

// Only the request is placed in application memory here. The data pointer is passed on unchanged,
// so the caller should supply memory from Allocate, as GetState does.
NTSTATUS KsObject::GetProperty(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* returned) {
    auto* request = static_cast<KSPROPERTY*>(app_->Allocate(sizeof(KSPROPERTY)));
    request->Set = set;
    request->Id = id;
    request->Flags = KSPROPERTY_TYPE_GET;
    return Property(request, sizeof(KSPROPERTY), data, dataLength, returned);
}

// The value is copied directly behind the request in the same block, so data may be ordinary
// memory. The request length still covers only the KSPROPERTY; the value goes separately as the
// data buffer.
NTSTATUS KsObject::SetProperty(const GUID& set, ULONG id, const void* data, ULONG dataLength) {
    auto* request = static_cast<KSPROPERTY*>(app_->Allocate(sizeof(KSPROPERTY) + dataLength));
    request->Set = set;
    request->Id = id;
    request->Flags = KSPROPERTY_TYPE_SET;
    void* copy = request + 1;
    if (dataLength) std::memcpy(copy, data, dataLength);
    return Property(request, sizeof(KSPROPERTY), copy, dataLength);
}

NTSTATUS KsObject::NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength,
                                ULONG* returned) {
    auto* request = static_cast<KSNODEPROPERTY*>(app_->Allocate(sizeof(KSNODEPROPERTY)));
    request->Property.Set = set;
    request->Property.Id = id;
    // The topology flag is added here, so callers pass only the kind of access, such as
    // KSPROPERTY_TYPE_GET. Unlike SetProperty, a value to be set is not copied.
    request->Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    request->NodeId = node;
    return Property(request, sizeof(KSNODEPROPERTY), data, dataLength, returned);
}

NTSTATUS KsObject::Method(const void* request, ULONG requestLength, void* data, ULONG dataLength, ULONG* returned) {
    ULONG_PTR info = 0;
    NTSTATUS status = Ioctl(IOCTL_KS_METHOD, const_cast<void*>(request), requestLength, data, dataLength, &info);
    if (returned) *returned = static_cast<ULONG>(info);
    return status;
}

// The flags go out unchanged, so the caller has to choose the method type bits.
NTSTATUS KsObject::CallMethod(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength, ULONG* returned) {
    auto* request = static_cast<KSMETHOD*>(app_->Allocate(sizeof(KSMETHOD)));
    request->Set = set;
    request->Id = id;
    request->Flags = flags;
    return Method(request, sizeof(KSMETHOD), data, dataLength, returned);
}

NTSTATUS KsObject::EnableEvent(const void* request, ULONG requestLength, KSEVENTDATA* eventData,
                               ULONG eventDataLength, const KsEvent& event, bool oneShot) {
    // The copy lets Flags be rewritten without changing the caller's request. requestLength must
    // cover at least a KSEVENT, because its Flags field is read and written below.
    auto* copy = static_cast<UCHAR*>(app_->Allocate(requestLength));
    std::memcpy(copy, request, requestLength);
    auto* id = reinterpret_cast<KSEVENT*>(copy);
    // Only the topology bit of the caller's flags survives; the type is decided by oneShot alone.
    id->Flags = (id->Flags & KSEVENT_TYPE_TOPOLOGY) | (oneShot ? KSEVENT_TYPE_ONESHOT : KSEVENT_TYPE_ENABLE);
    eventData->NotificationType = KSEVENTF_EVENT_HANDLE;
    // The handle still belongs to the KsEvent. eventData itself is passed by address and not
    // copied, and the same address is what DisableEvent needs later.
    eventData->EventHandle.Event = event.Handle();
    ULONG_PTR info = 0;
    return Ioctl(IOCTL_KS_ENABLE_EVENT, copy, requestLength, eventData, eventDataLength, &info);
}

NTSTATUS KsObject::DisableEvent(KSEVENTDATA* eventData) {
    ULONG_PTR info = 0;
    // The event data travels as input here, not as output as when enabling. A null pointer is sent
    // as an empty input buffer.
    return Ioctl(IOCTL_KS_DISABLE_EVENT, eventData, eventData ? sizeof(KSEVENTDATA) : 0, nullptr, 0, &info);
}

// --- filters ----------------------------------------------------------------------------
NTSTATUS KsFilter::Open(Application& app, const std::u16string& symbolicLink, std::unique_ptr<KsFilter>* filter) {
    ks::InterfaceRecord record;
    // An unknown link and a known but disabled interface give different statuses. On every failure
    // *filter is left as it was.
    if (!filter || !ks::InterfaceLookup(symbolicLink, &record)) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!record.enabled) return STATUS_NO_SUCH_DEVICE;
    // Requests enter at the top of the stack, so drivers attached above the physical device see
    // them too. The same device is kept for the filter's later requests and for its pins.
    PDEVICE_OBJECT top = IoGetAttachedDevice(record.pdo);
    // The name is a backslash and the interface's reference string: reference "wave" gives
    // "\wave", and an empty reference gives the backslash alone. The file is owned here until the
    // KsFilter takes it over on success.
    PFILE_OBJECT file = NewFileObject(top, u"\\" + record.reference, nullptr);
    NTSTATUS status = Create(app, top, file, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        DeleteFileObject(file);
        return status;
    }
    filter->reset(new KsFilter(app, top, file));
    return status;
}

NTSTATUS KsFilter::CreatePin(ULONG pinId, const void* format, ULONG formatSize, std::unique_ptr<KsPin>* pin) {
    // An unconnected pin is the general case with the standard medium and no other pin.
    const KSPIN_MEDIUM standard = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    return CreateConnectedPin(pinId, format, formatSize, standard, nullptr, pin);
}

NTSTATUS KsFilter::CreateConnectedPin(ULONG pinId, const void* format, ULONG formatSize, const KSPIN_MEDIUM& medium,
                                      const KsPin* connectTo, std::unique_ptr<KsPin>* pin) {
    if (!pin || !format || formatSize < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
    // The format has to follow the KSPIN_CONNECT without a gap, so both go in one block, and this
    // length covers them together.
    ULONG length = sizeof(KSPIN_CONNECT) + formatSize;
    auto* connect = static_cast<KSPIN_CONNECT*>(app_->Allocate(length));
    connect->Interface.Set = KSINTERFACESETID_Standard;
    connect->Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    connect->Medium = medium;
    connect->PinId = pinId;
    // The other pin is named by the address of its file object cast to a handle, not by an entry
    // in a handle table.
    connect->PinToHandle = connectTo ? reinterpret_cast<HANDLE>(connectTo->FileObject()) : nullptr;
    connect->Priority = {KSPRIORITY_NORMAL, 1};
    std::memcpy(connect + 1, format, formatSize);
    // The filter's file object is passed as the related one, which ties the new pin to its filter.
    // The filter must therefore still be open at this point.
    PFILE_OBJECT file = NewFileObject(device_, ks::kPinCreateName, file_);
    NTSTATUS status = Create(*app_, device_, file, connect, length);
    if (!NT_SUCCESS(status)) {
        DeleteFileObject(file);
        return status;
    }
    pin->reset(new KsPin(*app_, device_, file));
    return status;
}

// --- pins -------------------------------------------------------------------------------
struct KsPin::Buffer {
    PIRP irp = nullptr;
    // Its address is given to the completion routine. Buffers are held by unique_ptr, so the event
    // stays put when the pointer moves into the queue.
    KEVENT done;
    UCHAR* header = nullptr;
    ULONG headerSize = 0;
    UCHAR* data = nullptr;
    ULONG frameExtent = 0;
    // Distance of data from the start of its block, kept so that a spare is reused only for a
    // request with the same alignment.
    ULONG dataOffset = 0;
    unsigned sequence = 0;
};

namespace {
// The IRP is kept alive after completion; Submit, WaitCompleted or the destructor frees it after
// waiting for the event.
NTSTATUS BufferDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS KsPin::SetState(KSSTATE state) {
    // The driver receives the address of the value, so it is put in application memory instead of
    // on this stack.
    auto* value = static_cast<KSSTATE*>(app_->Allocate(sizeof(KSSTATE)));
    *value = state;
    auto* request = static_cast<KSPROPERTY*>(app_->Allocate(sizeof(KSPROPERTY)));
    request->Set = KSPROPSETID_Connection;
    request->Id = KSPROPERTY_CONNECTION_STATE;
    request->Flags = KSPROPERTY_TYPE_SET;
    return Property(request, sizeof(KSPROPERTY), value, sizeof(KSSTATE));
}

NTSTATUS KsPin::GetState(KSSTATE* state) {
    auto* value = static_cast<KSSTATE*>(app_->Allocate(sizeof(KSSTATE)));
    NTSTATUS status = GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, value, sizeof(KSSTATE));
    if (NT_SUCCESS(status) && state) *state = *value;
    return status;
}

// Takes over the buffer. It joins the queue only if the driver accepted it, and is dropped
// otherwise. An error that comes after STATUS_PENDING is not reported here but in the status
// WaitCompleted hands out.
NTSTATUS KsPin::Submit(std::unique_ptr<Buffer> buffer, ULONG code) {
    KeInitializeEvent(&buffer->done, NotificationEvent, FALSE);
    PIRP irp = NewIrp(device_, IRP_MJ_DEVICE_CONTROL, file_);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.OutputBufferLength = buffer->headerSize;
    // For reads and writes alike, the stream header goes in the user buffer with its size as
    // output length; the frame data is reached through the header's Data pointer.
    irp->UserBuffer = buffer->header;
    IoSetCompletionRoutine(irp, BufferDone, &buffer->done, TRUE, TRUE, TRUE);
    buffer->irp = irp;
    NTSTATUS status;
    {
        CallerContextScope scope(UserMode, app_->Id());
        NoteApplicationRequest();
        irp->RequestorMode = UserMode;
        status = IoCallDriver(device_, irp);
    }
    if (status != STATUS_PENDING && !NT_SUCCESS(status)) {
        // Even with an immediate error the completion routine uses the event inside the buffer, so
        // it must have run before the buffer is destroyed on return.
        KeWaitForSingleObject(&buffer->done, Executive, KernelMode, FALSE, nullptr);
        IoFreeIrp(irp);
        return status;
    }
    // A request that completed at once is queued like a pending one, with its event already set,
    // so results keep the order of submission.
    buffers_.push_back(std::move(buffer));
    return STATUS_SUCCESS;
}

// Stops at the first failure. Buffers queued before it stay with the driver and must still be
// collected.
NTSTATUS KsPin::QueueBuffers(unsigned count, ULONG frameSize, ULONG headerSize, ULONG dataOffset) {
    if (headerSize == 0) headerSize = sizeof(KSSTREAM_HEADER);
    for (unsigned i = 0; i < count; ++i) {
        auto buffer = std::make_unique<Buffer>();
        buffer->headerSize = headerSize;
        buffer->dataOffset = dataOffset;
        auto spare = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) {
            return s.headerSize == headerSize && s.frameSize == frameSize && s.dataOffset == dataOffset;
        });
        if (spare != spares_.end()) {
            buffer->header = spare->header;
            // A spare must look like a fresh allocation to the driver, so the old header is
            // cleared. The frame data keeps its previous contents.
            std::memset(buffer->header, 0, headerSize);
            buffer->data = spare->data;
            spares_.erase(spare);
        } else {
            buffer->header = static_cast<UCHAR*>(app_->Allocate(headerSize));
            // The offset is added to the allocation and then skipped: offset 16 and frame size
            // 1000 ask for 1016 bytes, with data starting 16 bytes past a page boundary.
            buffer->data = static_cast<UCHAR*>(app_->Allocate(dataOffset + frameSize)) + dataOffset;
        }
        buffer->frameExtent = frameSize;
        buffer->sequence = nextSequence_++;
        auto* header = reinterpret_cast<KSSTREAM_HEADER*>(buffer->header);
        header->Size = headerSize;
        header->FrameExtent = frameSize;
        header->Data = buffer->data;
        // A ratio of 1/1 leaves time values unscaled; the zeroed memory would give 0/0.
        header->PresentationTime.Numerator = header->PresentationTime.Denominator = 1;
        NTSTATUS status = Submit(std::move(buffer), IOCTL_KS_READ_STREAM);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KsPin::WriteBuffer(const void* bytes, ULONG size, ULONG optionsFlags, ULONG frameExtent, ULONG headerSize,
                            ULONG dataOffset) {
    if (headerSize == 0) headerSize = sizeof(KSSTREAM_HEADER);
    if (frameExtent == 0) frameExtent = size;
    auto buffer = std::make_unique<Buffer>();
    buffer->headerSize = headerSize;
    buffer->dataOffset = dataOffset;
    buffer->header = static_cast<UCHAR*>(app_->Allocate(headerSize));
    // The larger of the two lengths is allocated, so the header may state an extent that differs
    // from the data: 100 bytes with an extent of 40 still get room for 100. The bytes are copied,
    // so the caller may reuse them right away.
    buffer->data = static_cast<UCHAR*>(app_->Allocate(dataOffset + std::max(size, frameExtent))) + dataOffset;
    if (size) std::memcpy(buffer->data, bytes, size);
    buffer->frameExtent = frameExtent;
    buffer->sequence = nextSequence_++;
    auto* header = reinterpret_cast<KSSTREAM_HEADER*>(buffer->header);
    header->Size = headerSize;
    header->FrameExtent = frameExtent;
    header->DataUsed = size;
    header->Data = buffer->data;
    header->OptionsFlags = optionsFlags;
    header->PresentationTime.Numerator = header->PresentationTime.Denominator = 1;
    return Submit(std::move(buffer), IOCTL_KS_WRITE_STREAM);
}

bool KsPin::WaitCompleted(uint64_t timeoutMs, Completed* completed) {
    // False means either that nothing is queued or that the wait timed out. Only the oldest buffer
    // is looked at, even if a later one has finished first.
    if (buffers_.empty()) return false;
    Buffer* buffer = buffers_.front().get();
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
    if (KeWaitForSingleObject(&buffer->done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) return false;
    if (completed) {
        completed->status = buffer->irp->IoStatus.Status;
        completed->sequence = buffer->sequence;
        // The header is a copy, but data below is a pointer to the frame itself. With reuse_ on, a
        // later QueueBuffers can hand that frame to the driver again, so the caller has to read it
        // before then.
        completed->header.assign(buffer->header, buffer->header + buffer->headerSize);
        completed->data = buffer->data;
        completed->frameExtent = buffer->frameExtent;
    }
    IoFreeIrp(buffer->irp);
    if (reuse_)
        spares_.push_back({buffer->header, buffer->data, buffer->headerSize, buffer->frameExtent, buffer->dataOffset});
    buffers_.pop_front();
    return true;
}

// Counts the finished run at the front of the queue, which is how many WaitCompleted calls would
// succeed at once. With done, done, pending, done the result is 2.
size_t KsPin::CompletedCount() const {
    size_t count = 0;
    for (const auto& buffer : buffers_) {
        if (!KeReadStateEvent(const_cast<PKEVENT>(&buffer->done))) break;
        ++count;
    }
    return count;
}

KsPin::~KsPin() {
    // Closing the pin gives every buffer back; then their IRPs are freed.
    if (file_) {
        // This cannot be left to the base destructor, which runs after buffers_ is gone, while the
        // IRPs still point at the events in it. Clearing file_ keeps the base class from closing a
        // second time.
        Close(*app_, device_, file_);
        DeleteFileObject(file_);
        file_ = nullptr;
    }
    for (auto& buffer : buffers_) {
        // Also needed when CloseHandle was called earlier: file_ is null then, but uncollected
        // IRPs are still in the queue.
        KeWaitForSingleObject(&buffer->done, Executive, KernelMode, FALSE, nullptr);
        IoFreeIrp(buffer->irp);
    }
}

NTSTATUS DeviceControl(Application& app, PDEVICE_OBJECT physicalDeviceObject, PFILE_OBJECT fileObject, ULONG code,
                       void* input, ULONG inputLength, void* output, ULONG outputLength, ULONG_PTR* information) {
    // Takes the physical device and sends to the top of its stack. The file object is passed on as
    // given.
    if (!physicalDeviceObject) return STATUS_INVALID_PARAMETER;
    return SendIoctl(app, IoGetAttachedDevice(physicalDeviceObject), fileObject, code, input, inputLength, output,
                     outputLength, information);
}

// --- requests the driver keeps -----------------------------------------------------
struct PendingDeviceControl::State {
    Application* app = nullptr;
    IoctlRequest request;
    // Guards against a second FinishIoctl, which would work on an IRP already freed.
    bool finished = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
};

// The state is on the heap, so the addresses the IRP holds stay the same.
PendingDeviceControl::PendingDeviceControl() : state_(std::make_unique<State>()) {}

PendingDeviceControl::~PendingDeviceControl() {
    // The driver may still be using the buffers, so destruction blocks until the request
    // completes. It does not cancel; a caller who does not want to wait for the driver calls
    // Cancel first.
    if (!state_->finished && state_->request.irp) {
        KeWaitForSingleObject(&state_->request.done, Executive, KernelMode, FALSE, nullptr);
        Finish();
    }
}

// Collects the result once the event is set. For a buffered request the output reaches the
// application's buffer here, not when the driver completes, so Wait, Done, Status or Information
// has to be called before reading it. It is const because it changes only what state_ points to.
void PendingDeviceControl::Finish() const {
    state_->status = FinishIoctl(*state_->app, &state_->request, &state_->information);
    state_->finished = true;
}

bool PendingDeviceControl::Wait(uint64_t timeoutMs) {
    if (state_->finished) return true;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10000LL * static_cast<LONGLONG>(timeoutMs);
    if (KeWaitForSingleObject(&state_->request.done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS)
        return false;
    Finish();
    return true;
}

bool PendingDeviceControl::Done() const {
    if (state_->finished) return true;
    if (KeReadStateEvent(&state_->request.done) == 0) return false;
    Finish();
    return true;
}

// Only asks for cancellation; the request still has to complete and be collected. An IRP that is
// complete but not collected is still valid here, because only Finish frees it.
void PendingDeviceControl::Cancel() {
    if (!state_->finished && state_->request.irp) IoCancelIrp(state_->request.irp);
}

NTSTATUS PendingDeviceControl::Status() const {
    // Collects the result if it is ready. Until then the status is STATUS_PENDING, and Information
    // gives 0.
    Done();
    return state_->status;
}

ULONG_PTR PendingDeviceControl::Information() const {
    Done();
    return state_->information;
}

NTSTATUS StartDeviceControl(Application& app, PDEVICE_OBJECT physicalDeviceObject, PFILE_OBJECT fileObject,
                            ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                            std::unique_ptr<PendingDeviceControl>* request) {
    if (!physicalDeviceObject || !request) return STATUS_INVALID_PARAMETER;
    // Destroys any earlier request first, which waits for it to complete. If the new one cannot be
    // built, *request stays null.
    request->reset();
    PDEVICE_OBJECT device = IoGetAttachedDevice(physicalDeviceObject);
    auto pending = std::unique_ptr<PendingDeviceControl>(new PendingDeviceControl());
    pending->state_->app = &app;
    NTSTATUS status =
        BuildIoctl(app, device, fileObject, code, input, inputLength, output, outputLength, &pending->state_->request);
    if (!NT_SUCCESS(status)) return status;
    status = CallIoctl(app, device, &pending->state_->request);
    *request = std::move(pending);
    // This is only what the driver returned at dispatch. The object is handed over even when that
    // is an error, and the final result comes from its Status.
    return status;
}

} // namespace ocq::platform::ksclient
