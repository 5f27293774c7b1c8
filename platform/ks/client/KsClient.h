// The application side of the kernel-streaming stand-in, for tests and tools.
//
// An Application is one client "process": every request it makes runs with
// previous mode UserMode in its process, so the driver sees it as that caller
// (IoGetCurrentProcess) and the framework checks its buffers against the
// process's registered memory, as Windows checks an application's.
//
//     Application app(1);
//     auto links = ListInterfaces(KSCATEGORY_CAPTURE);
//     std::unique_ptr<KsFilter> filter;
//     KsFilter::Open(app, links[0].symbolicLink, &filter);
//     std::unique_ptr<KsPin> pin;
//     filter->CreatePin(0, format, formatSize, &pin);
//     pin->SetState(KSSTATE_RUN);
//     pin->QueueBuffers(8, frameSize);
//     KsPin::Completed done;
//     pin->WaitCompleted(1000, &done);
//
// All waits are platform waits on the platform clock (virtual time in tests).
// Calls come from one registered thread.
#pragma once

#include "platform/bda.h"
#include "platform/ks.h"
#include "platform/testing/CallerContext.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::platform::ksclient {

// A device interface as applications enumerate it.
struct InterfaceInfo {
    std::u16string symbolicLink;
    GUID category;
    std::u16string referenceString; // the filter's reference GUID in braces
    std::u16string friendlyName;    // "FriendlyName" of the interface key, or empty
    PDEVICE_OBJECT physicalDeviceObject;
};

// The enabled interfaces of the category (of one device when pdo is given).
std::vector<InterfaceInfo> ListInterfaces(const GUID& category, PDEVICE_OBJECT pdo = nullptr);

// How far an application is trusted: a plain application, or a tool that
// runs with the privilege to load drivers (which also guards direct hardware
// access through a driver's private properties).
enum class Rights { Plain, LoadDriver };

class Application {
public:
    explicit Application(ProcessId id, Rights rights = Rights::Plain);
    ~Application();
    ProcessId Id() const { return id_; }
    // Grants or withdraws the load-driver privilege of the application.
    void SetRights(Rights rights);
    // Memory of this application (zeroed, page-aligned, registered as its
    // memory until the application goes).
    void* Allocate(size_t bytes);
    // The same, below 2 GB: the memory of a 32-bit tool, whose buffer
    // addresses travel as 32-bit values inside private property requests.
    void* AllocateLow(size_t bytes);
    // The 32-bit value of an address from AllocateLow.
    static int32_t Address32(const void* address) {
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(address));
    }

private:
    ProcessId id_;
    // The application's threads allocate at once, as they may in a process.
    std::mutex blocksLock_;
    std::vector<std::pair<void*, size_t>> blocks_;
    std::vector<std::pair<void*, size_t>> lowBlocks_;
};

// An event object that the framework signals (KSEVENTF_EVENT_HANDLE).
class KsEvent {
public:
    KsEvent();
    ~KsEvent();
    HANDLE Handle() const { return handle_; }
    // Waits up to timeoutMs of clock time; true when signalled. Resets it.
    bool Wait(uint64_t timeoutMs);
    bool IsSignalled();

private:
    HANDLE handle_ = nullptr;
    PKEVENT event_ = nullptr;
};

// An open kernel-streaming object (filter or pin).
class KsObject {
public:
    virtual ~KsObject();
    // Sends a property request; *returned gets the byte count the framework
    // reported (the needed size with STATUS_BUFFER_OVERFLOW).
    NTSTATUS Property(const void* request, ULONG requestLength, void* data, ULONG dataLength,
                      ULONG* returned = nullptr);
    NTSTATUS GetProperty(const GUID& set, ULONG id, void* data, ULONG dataLength, ULONG* returned = nullptr);
    NTSTATUS SetProperty(const GUID& set, ULONG id, const void* data, ULONG dataLength);
    NTSTATUS NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength,
                          ULONG* returned = nullptr);
    NTSTATUS Method(const void* request, ULONG requestLength, void* data, ULONG dataLength,
                    ULONG* returned = nullptr);
    NTSTATUS CallMethod(const GUID& set, ULONG id, ULONG flags, void* data, ULONG dataLength,
                        ULONG* returned = nullptr);
    // Enables an event; eventData (at least a KSEVENTDATA) is filled with the
    // event's handle and must stay in place (it identifies the event on
    // disable), so it is the application's memory.
    NTSTATUS EnableEvent(const void* request, ULONG requestLength, KSEVENTDATA* eventData, ULONG eventDataLength,
                         const KsEvent& event, bool oneShot = false);
    NTSTATUS DisableEvent(KSEVENTDATA* eventData);
    PFILE_OBJECT FileObject() const { return file_; }
    Application& Owner() const { return *app_; }
    // Closes the handle as CloseHandle does, also while other threads of the
    // application still have requests on it: later requests fail with
    // STATUS_INVALID_HANDLE, and the driver gets the close once the requests
    // in flight are done (each holds a reference to the file object).
    void CloseHandle();

protected:
    KsObject(Application& app, PDEVICE_OBJECT device, PFILE_OBJECT file) : app_(&app), device_(device), file_(file) {}
    NTSTATUS Ioctl(ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                   ULONG_PTR* information);

    Application* app_;
    PDEVICE_OBJECT device_; // top of the device stack
    PFILE_OBJECT file_;
    std::atomic<int> inFlight_{0};
    std::atomic<bool> closing_{false};
};

class KsPin;

class KsFilter : public KsObject {
public:
    // Opens the filter behind a device interface's symbolic link.
    static NTSTATUS Open(Application& app, const std::u16string& symbolicLink, std::unique_ptr<KsFilter>* filter);
    // Creates a pin with the data format (KSDATAFORMAT and its body).
    NTSTATUS CreatePin(ULONG pinId, const void* format, ULONG formatSize, std::unique_ptr<KsPin>* pin);
    // Creates a pin connected to another filter's pin, as the kernel-
    // streaming client joins two kernel filters: the connection names the
    // medium both pins carry and, for the source side, the pin it connects
    // to (the sink pin, created first).
    NTSTATUS CreateConnectedPin(ULONG pinId, const void* format, ULONG formatSize, const KSPIN_MEDIUM& medium,
                                const KsPin* connectTo, std::unique_ptr<KsPin>* pin);

private:
    using KsObject::KsObject;
};

class KsPin : public KsObject {
public:
    NTSTATUS SetState(KSSTATE state);
    NTSTATUS GetState(KSSTATE* state);

    // Queues count buffers of frameSize bytes of application memory, each with
    // a stream header of headerSize bytes (0: the plain KSSTREAM_HEADER), the
    // data starting dataOffset bytes into its page. Returns the first failure.
    NTSTATUS QueueBuffers(unsigned count, ULONG frameSize, ULONG headerSize = 0, ULONG dataOffset = 0);

    // Queues one buffer of application data to a render (data flow in) pin:
    // a copy of the bytes in application memory, the data starting dataOffset
    // bytes into its page, with DataUsed = bytes, FrameExtent = frameExtent
    // (0: bytes) and the stream header's OptionsFlags. It comes back through
    // WaitCompleted like a capture buffer.
    NTSTATUS WriteBuffer(const void* bytes, ULONG size, ULONG optionsFlags = 0, ULONG frameExtent = 0,
                         ULONG headerSize = 0, ULONG dataOffset = 0);

    struct Completed {
        NTSTATUS status = STATUS_PENDING;
        unsigned sequence = 0;        // order of queueing, from 0
        std::vector<UCHAR> header;    // the stream header as it came back
        const UCHAR* data = nullptr;  // the buffer
        ULONG frameExtent = 0;
        const KSSTREAM_HEADER& Header() const { return *reinterpret_cast<const KSSTREAM_HEADER*>(header.data()); }
    };
    // Waits up to timeoutMs for the oldest queued buffer; false on time-out.
    bool WaitCompleted(uint64_t timeoutMs, Completed* completed);
    size_t Outstanding() const { return buffers_.size(); }
    // Lets QueueBuffers take the memory of buffers already collected with
    // WaitCompleted (same frame size, header size and offset) in place of new
    // application memory, so that a long capture does not grow. A collected
    // buffer's data then stays valid only until the next QueueBuffers.
    void ReuseCollectedBuffers(bool reuse) { reuse_ = reuse; }
    // Buffers at the front of the queue that have come back and not yet been
    // collected with WaitCompleted (stops at the first still pending).
    size_t CompletedCount() const;

    ~KsPin() override;

private:
    friend class KsFilter;
    using KsObject::KsObject;
    struct Buffer;
    NTSTATUS Submit(std::unique_ptr<Buffer> buffer, ULONG code);
    std::deque<std::unique_ptr<Buffer>> buffers_;
    unsigned nextSequence_ = 0;
    struct Spare {
        UCHAR* header;
        UCHAR* data;
        ULONG headerSize, frameSize, dataOffset;
    };
    std::vector<Spare> spares_;
    bool reuse_ = false;
};

// Sends a device-control request to the top of the device stack of the
// physical device object, optionally on an open object's file object. The
// method bits of the code decide how the buffers travel (buffered, direct or
// neither), as the I/O manager does.
NTSTATUS DeviceControl(Application& app, PDEVICE_OBJECT physicalDeviceObject, PFILE_OBJECT fileObject, ULONG code,
                       void* input, ULONG inputLength, void* output, ULONG outputLength,
                       ULONG_PTR* information = nullptr);

// A device-control request that the driver may keep (an application's
// overlapped request). The buffers must stay in place until it completes;
// the object's destructor waits for the completion, so cancel first a
// request the driver might keep for ever.
class PendingDeviceControl {
public:
    ~PendingDeviceControl();
    PendingDeviceControl(const PendingDeviceControl&) = delete;
    PendingDeviceControl& operator=(const PendingDeviceControl&) = delete;
    // Waits up to timeoutMs of clock time; true once the driver completed
    // the request (its status and information are then final).
    bool Wait(uint64_t timeoutMs);
    bool Done() const;
    // Cancels the request (IoCancelIrp: the driver sees the IRP's Cancel
    // flag, or its cancel routine runs).
    void Cancel();
    // STATUS_PENDING while the driver keeps the request.
    NTSTATUS Status() const;
    ULONG_PTR Information() const;

private:
    friend NTSTATUS StartDeviceControl(Application&, PDEVICE_OBJECT, PFILE_OBJECT, ULONG, void*, ULONG, void*, ULONG,
                                       std::unique_ptr<PendingDeviceControl>*);
    struct State;
    PendingDeviceControl();
    void Finish() const;
    std::unique_ptr<State> state_;
};

// Sends a device-control request as DeviceControl does, without waiting:
// returns what the driver's dispatch returned (STATUS_PENDING while the
// driver keeps the request) and, once the request was sent, the object that
// follows it. Calls come from the application's registered thread.
NTSTATUS StartDeviceControl(Application& app, PDEVICE_OBJECT physicalDeviceObject, PFILE_OBJECT fileObject,
                            ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength,
                            std::unique_ptr<PendingDeviceControl>* request);

} // namespace ocq::platform::ksclient
