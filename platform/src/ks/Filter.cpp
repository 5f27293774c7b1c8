// Kernel-streaming stand-in: filters and pins — creation and closing, format
// matching, device states stepped one at a time, control and processing
// mutexes, gates and processing.
#include "platform/internal/SeamMeterHooks.h"
#include "platform/src/ks/KsInternal.h"

#include <algorithm>

namespace ocq::platform::ks {
namespace {

// Steps through the array by the size the descriptor states, not by sizeof, so a driver may use
// larger elements. With a size of 200, id 2 lies at byte 400. The widening to size_t keeps the
// product from wrapping at 32 bits where size_t is wider. An id out of range gives null.
const KSPIN_DESCRIPTOR_EX* PinDescriptor(const KSFILTER_DESCRIPTOR* d, ULONG id) {
    if (!d || id >= d->PinDescriptorsCount) return nullptr;
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(reinterpret_cast<const UCHAR*>(d->PinDescriptors) +
                                                        size_t(id) * d->PinDescriptorSize);
}

// GUID_NULL is a wildcard on either side, so a format that leaves a field open matches any range
// in that field.
bool GuidMatches(const GUID& range, const GUID& format) {
    return range == GUID_NULL || format == GUID_NULL || range == format;
}

} // namespace

// Leaves the specifier out of the comparison; RangeMatchesFormat adds it.
bool RangeMatchesType(const KSDATARANGE& range, const KSDATAFORMAT& format) {
    return GuidMatches(range.MajorFormat, format.MajorFormat) && GuidMatches(range.SubFormat, format.SubFormat);
}

bool RangeMatchesFormat(const KSDATARANGE& range, const KSDATAFORMAT& format) {
    return RangeMatchesType(range, format) && GuidMatches(range.Specifier, format.Specifier);
}

const KSPIN_DESCRIPTOR_EX* FilterPinDescriptor(Filter* filter, ULONG id) {
    return PinDescriptor(filter->pub.Descriptor, id);
}

// Makes the filter fully visible, through the file object, the tracker and the factory's list,
// before the driver's Create runs, so that Create can already use it. If Create fails, all of this
// is undone and the file object is left without a context.
NTSTATUS FilterCreate(FilterFactory* factory, PIRP irp, PFILE_OBJECT fileObject) {
    Device* device = factory->device;
    auto* filter = new Filter;
    filter->pub = {factory->pub.FilterDescriptor, &filter->bag, nullptr};
    filter->header = {KsObjectTypeFilter, &filter->pub};
    filter->factory = factory;
    filter->fileObject = fileObject;
    // One list of pins per pin id, sized once. PinCreate relies on this when it indexes by an id
    // that it has checked against the same descriptor.
    filter->pins.resize(filter->pub.Descriptor ? filter->pub.Descriptor->PinDescriptorsCount : 0);
    TrackObject(&filter->bag, device, KsObjectTypeFilter, &filter->pub, &factory->pub);
    RegisterAutomation(&filter->pub, &filter->automation);
    fileObject->FsContext = &filter->header;
    device->mutex.Acquire();
    factory->filters.push_back(filter);
    device->mutex.Release();

    const KSFILTER_DISPATCH* dispatch = filter->pub.Descriptor ? filter->pub.Descriptor->Dispatch : nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch && dispatch->Create) {
        // Driver routines of the filter run under its control mutex, which keeps them from
        // overlapping with pin creation, closing and state changes.
        filter->control.Acquire();
        status = dispatch->Create(&filter->pub, irp);
        filter->control.Release();
    }
    if (!NT_SUCCESS(status)) {
        device->mutex.Acquire();
        factory->filters.erase(std::find(factory->filters.begin(), factory->filters.end(), filter));
        device->mutex.Release();
        fileObject->FsContext = nullptr;
        UnregisterAutomation(&filter->pub);
        UntrackObject(&filter->bag);
        // The filter's bda data is freed separately and has to go before the filter that points to
        // it.
        delete filter->bda;
        delete filter;
    }
    return status;
}

// Order matters here: pins, then events, then the driver's Close, and only then the filter's own
// bookkeeping. The filter is freed even when Close reports a failure, and that status is merely
// passed on.
NTSTATUS FilterClose(Filter* filter, PIRP irp) {
    // Pins still open are closed first, as the object hierarchy requires.
    std::vector<Pin*> open;
    {
        std::lock_guard<std::mutex> guard(filter->pinsLock);
        // The pins are copied out because PinClose takes pinsLock itself and erases from these
        // very lists.
        for (auto& pins : filter->pins) open.insert(open.end(), pins.begin(), pins.end());
    }
    for (Pin* pin : open) PinClose(pin, irp);
    DisableAllEvents(&filter->automation, nullptr);
    const KSFILTER_DISPATCH* dispatch = filter->pub.Descriptor ? filter->pub.Descriptor->Dispatch : nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch && dispatch->Close) {
        filter->control.Acquire();
        status = dispatch->Close(&filter->pub, irp);
        filter->control.Release();
    }
    FilterFactory* factory = filter->factory;
    factory->device->mutex.Acquire();
    auto it = std::find(factory->filters.begin(), factory->filters.end(), filter);
    if (it != factory->filters.end()) factory->filters.erase(it);
    // A factory deleted while filters were open is freed by the last of them. This is decided
    // under the device mutex, matching DeleteFactory, and carried out only after the filter, its
    // child, is gone.
    FilterFactory* orphan = factory->deleted && factory->filters.empty() ? factory : nullptr;
    factory->device->mutex.Release();
    filter->fileObject->FsContext = nullptr;
    UnregisterAutomation(&filter->pub);
    UntrackObject(&filter->bag);
    delete filter->bda;
    delete filter;
    if (orphan) {
        UntrackObject(&orphan->bag);
        delete orphan;
    }
    return status;
}

// The buffer holds a KSPIN_CONNECT directly followed by the data format. On success the pin hangs
// on the file object and in the filter's list; on failure nothing of it remains.
NTSTATUS PinCreate(Filter* filter, PIRP irp, PFILE_OBJECT fileObject, const void* connectBuffer, ULONG length) {
    if (!connectBuffer || length < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
    const auto* connect = static_cast<const KSPIN_CONNECT*>(connectBuffer);
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(connect + 1);
    // FormatSize comes from the caller and must cover the fixed part yet stay inside the buffer.
    // If the connect structure took 72 bytes and length were 200, the format could have at most
    // 128. The check above ensures that the subtraction cannot wrap.
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > length - sizeof(KSPIN_CONNECT))
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR_EX* descriptor = PinDescriptor(filter->pub.Descriptor, connect->PinId);
    if (!descriptor) return STATUS_INVALID_PARAMETER;

    // Held from the count up to the insertion, so that two creations cannot both take the last
    // free instance.
    filter->control.Acquire();
    ULONG count;
    {
        std::lock_guard<std::mutex> guard(filter->pinsLock);
        count = static_cast<ULONG>(filter->pins[connect->PinId].size());
    }
    // With InstancesPossible at 1 and one pin open, the second creation gets STATUS_DEVICE_BUSY.
    // KSINSTANCE_INDETERMINATE means no limit.
    if (descriptor->InstancesPossible != KSINSTANCE_INDETERMINATE && count >= descriptor->InstancesPossible) {
        filter->control.Release();
        return STATUS_DEVICE_BUSY;
    }

    auto* pin = new Pin;
    pin->pub = {};
    pin->pub.Descriptor = descriptor;
    pin->pub.Bag = &pin->bag;
    pin->pub.Id = connect->PinId;
    // A descriptor may offer both roles, but a live pin has one, and here it is the sink.
    pin->pub.Communication = descriptor->PinDescriptor.Communication == KSPIN_COMMUNICATION_BOTH
                                 ? KSPIN_COMMUNICATION_SINK
                                 : descriptor->PinDescriptor.Communication;
    pin->pub.ConnectionIsExternal = TRUE;
    pin->pub.ConnectionInterface = connect->Interface;
    pin->pub.ConnectionMedium = connect->Medium;
    pin->pub.ConnectionPriority = connect->Priority;
    // The pin keeps its own copy of the format, since the connect buffer belongs to the caller.
    // ConnectionFormat points into this vector and must be set again whenever the vector is
    // replaced, as PinSetFormat does.
    pin->format.assign(reinterpret_cast<const UCHAR*>(format),
                       reinterpret_cast<const UCHAR*>(format) + format->FormatSize);
    pin->pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    pin->pub.StreamHeaderSize = 0;
    pin->pub.DataFlow = descriptor->PinDescriptor.DataFlow;
    SetPinDeviceState(pin, KSSTATE_STOP);
    pin->pub.ResetState = KSRESET_END;
    pin->pub.ClientState = KSSTATE_STOP;
    pin->header = {KsObjectTypePin, &pin->pub};
    pin->filter = filter;
    pin->fileObject = fileObject;
    StreamInitialize(pin);
    TrackObject(&pin->bag, filter->factory->device, KsObjectTypePin, &pin->pub, &filter->pub);
    RegisterAutomation(&pin->pub, &pin->automation);

    // The format must fall into one of the pin's ranges; the pin's
    // SetDataFormat has the last word, and STATUS_NO_MATCH lets the next
    // range try.
    NTSTATUS status = STATUS_NO_MATCH;
    // If the first matching range answers STATUS_NO_MATCH and the second succeeds, the loop ends
    // with success. Any other error from the first ends it at once. If no range matches, the
    // status stays STATUS_NO_MATCH.
    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = descriptor->PinDescriptor.DataRanges[i];
        if (!range || !RangeMatchesFormat(*range, *format)) continue;
        // The old format is null because the pin has had none before. The driver reads the new one
        // from the pin's ConnectionFormat.
        status = dispatch && dispatch->SetDataFormat
                     ? dispatch->SetDataFormat(&pin->pub, nullptr, nullptr, range, nullptr)
                     : STATUS_SUCCESS;
        if (status != STATUS_NO_MATCH) break;
    }
    if (NT_SUCCESS(status)) {
        fileObject->FsContext = &pin->header;
        {
            // pinsLock is held for the insertion only. The pin queries take it too, so a driver's
            // Create that asks for the filter's pins would deadlock if it were still held.
            std::lock_guard<std::mutex> guard(filter->pinsLock);
            filter->pins[connect->PinId].push_back(pin);
        }
        if (dispatch && dispatch->Create) status = dispatch->Create(&pin->pub, irp);
        if (!NT_SUCCESS(status)) {
            std::lock_guard<std::mutex> guard(filter->pinsLock);
            auto& pins = filter->pins[connect->PinId];
            pins.erase(std::find(pins.begin(), pins.end(), pin));
            fileObject->FsContext = nullptr;
        }
    }
    filter->control.Release();
    if (!NT_SUCCESS(status)) {
        UnregisterAutomation(&pin->pub);
        UntrackObject(&pin->bag);
        // Undoes StreamInitialize and must come before the pin is deleted.
        StreamRelease(pin);
        delete pin;
    }
    return status;
}

// Closes the pin whatever the driver answers; its status is only returned. Must not be called from
// within the pin's own Process, because PinStopProcessingWorker would wait for that very call to
// end.
NTSTATUS PinClose(Pin* pin, PIRP irp) {
    Filter* filter = pin->filter;
    // Back to stop first, then the pin goes.
    PinSetState(pin, KSSTATE_STOP);
    // Taken only now because PinSetState acquires and releases the control mutex by itself.
    filter->control.Acquire();
    // Processing has to be over before the flush and the driver's Close, which would otherwise
    // race with a running Process.
    PinStopProcessingWorker(pin);
    DisableAllEvents(&pin->automation, nullptr);
    // PinSetState flushes only when it steps into stop. A pin that was already stopped, or whose
    // driver refused a step, is flushed here.
    StreamFlush(pin, STATUS_CANCELLED);
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch && dispatch->Close) status = dispatch->Close(&pin->pub, irp);
    {
        std::lock_guard<std::mutex> guard(filter->pinsLock);
        auto& pins = filter->pins[pin->pub.Id];
        auto it = std::find(pins.begin(), pins.end(), pin);
        if (it != pins.end()) pins.erase(it);
    }
    filter->control.Release();
    pin->fileObject->FsContext = nullptr;
    UnregisterAutomation(&pin->pub);
    UntrackObject(&pin->bag);
    StreamRelease(pin);
    delete pin;
    return status;
}

// Asking for the current state makes no call to the driver and succeeds. A target outside the
// range from stop to run is refused before anything changes.
NTSTATUS PinSetState(Pin* pin, KSSTATE target) {
    if (target < KSSTATE_STOP || target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    Filter* filter = pin->filter;
    filter->control.Acquire();
    const KSPIN_DISPATCH* dispatch = pin->pub.Descriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    // Shows the target during the transition. After the loop it is set to the state actually
    // reached, so the two differ only while steps are under way.
    pin->pub.ClientState = target;
    // One state at a time; a step that fails leaves the pin where it was.
    while (pin->pub.DeviceState != target) {
        KSSTATE from = pin->pub.DeviceState;
        // From stop to run the driver sees acquire, pause and run as three calls. If it refuses
        // pause, the pin stays in acquire and the driver's error is returned. Downwards the steps
        // run in reverse.
        KSSTATE to = static_cast<KSSTATE>(from < target ? from + 1 : from - 1);
        if (dispatch && dispatch->SetDeviceState) status = dispatch->SetDeviceState(&pin->pub, to, from);
        if (!NT_SUCCESS(status)) break;
        SetPinDeviceState(pin, to);
        if (to == KSSTATE_STOP) StreamFlush(pin, STATUS_CANCELLED);
    }
    pin->pub.ClientState = pin->pub.DeviceState;
    // Read before the mutex is released, since another thread may change the state right
    // afterwards.
    const KSSTATE reached = pin->pub.DeviceState;
    filter->control.Release();
    // Frames may have queued up while the pin was below pause, when ProcessingWanted turns them
    // down, so an attempt is made now. It comes after the release so that Process does not start
    // under this call's hold of the control mutex.
    if (NT_SUCCESS(status) && reached >= KSSTATE_PAUSE) KsPinAttemptProcessing(&pin->pub, TRUE);
    return status;
}

// Installs the new format first and then asks the driver, because SetDataFormat looks at the pin's
// ConnectionFormat. If the driver refuses or no range matches, the former format comes back.
NTSTATUS PinSetFormat(Pin* pin, const KSDATAFORMAT* format, ULONG length) {
    if (length < sizeof(KSDATAFORMAT) || format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > length)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR_EX* descriptor = pin->pub.Descriptor;
    // Such a pin keeps the format it was created with.
    if (descriptor->Flags & KSPIN_FLAG_FIXED_FORMAT) return STATUS_INVALID_DEVICE_REQUEST;
    pin->filter->control.Acquire();
    // A separate copy serves both as the old format passed to SetDataFormat and as the way back
    // after a failure.
    std::vector<UCHAR> old = pin->format;
    std::vector<UCHAR> next(reinterpret_cast<const UCHAR*>(format),
                            reinterpret_cast<const UCHAR*>(format) + format->FormatSize);
    pin->format.swap(next);
    pin->pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    NTSTATUS status = STATUS_NO_MATCH;
    for (ULONG i = 0; i < descriptor->PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = descriptor->PinDescriptor.DataRanges[i];
        if (!range || !RangeMatchesFormat(*range, *format)) continue;
        status = descriptor->Dispatch && descriptor->Dispatch->SetDataFormat
                     ? descriptor->Dispatch->SetDataFormat(&pin->pub, reinterpret_cast<PKSDATAFORMAT>(old.data()),
                                                           nullptr, range, nullptr)
                     : STATUS_SUCCESS;
        if (status != STATUS_NO_MATCH) break;
    }
    if (!NT_SUCCESS(status)) {
        // The swap brings back the old bytes in a different buffer, so ConnectionFormat has to be
        // pointed at them again.
        pin->format.swap(old);
        pin->pub.ConnectionFormat = reinterpret_cast<PKSDATAFORMAT>(pin->format.data());
    }
    pin->filter->control.Release();
    return status;
}

// --- processing ------------------------------------------------------------------
namespace {

// Process runs only for a pin in pause or run, with its gate open, and with data queued unless the
// pin's flags waive that. The answer is a snapshot, so RunProcessing asks again on each round.
bool ProcessingWanted(Pin* pin) {
    const KSPIN_DESCRIPTOR_EX* d = pin->pub.Descriptor;
    if (!d->Dispatch || !d->Dispatch->Process) return false;
    KSSTATE state = PinDeviceState(pin);
    if (state == KSSTATE_STOP || state == KSSTATE_ACQUIRE) return false;
    if ((d->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) && state != KSSTATE_RUN) return false;
    if (!KsGateGetStateUnsafe(&pin->andGate)) return false;
    return (d->Flags & KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING) || StreamHasData(pin);
}

// The driver's processing routine, metered as the driver's own work.
NTSTATUS RunProcess(Pin* pin) {
    meter::DriverCall call(meter::DriverRoutine::Process);
    return pin->pub.Descriptor->Dispatch->Process(&pin->pub);
}

// Runs Process until it asks to stop, the leading edge stays where it was, or
// nothing is left; one thread at a time per pin.
void RunProcessing(Pin* pin) {
    {
        std::lock_guard<std::mutex> guard(pin->processLock);
        // A thread that finds another one at work leaves a note and returns at once. The thread at
        // work then makes one more round, so the request is not lost.
        if (pin->processing) {
            pin->processAgain = true;
            return;
        }
        pin->processing = true;
    }
    const bool dispatchLevel = (pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    while (true) {
        {
            std::lock_guard<std::mutex> guard(pin->processLock);
            // Cleared before the conditions are checked. A request that arrives during or after
            // the check sets it again and brings another round; clearing it later could wipe out
            // that request.
            pin->processAgain = false;
        }
        bool again = false;
        if (ProcessingWanted(pin)) {
            PKSSTREAM_POINTER before = KsPinGetLeadingEdgeStreamPointer(&pin->pub, KSSTREAM_POINTER_STATE_UNLOCKED);
            // The header address merely identifies the frame. It is compared after Process and not
            // read through, as the frame may be gone by then.
            const void* frameBefore = before ? before->StreamHeader : nullptr;
            NTSTATUS status;
            // Holding the spin lock raises the thread to DISPATCH_LEVEL, so such a Process must
            // not wait or touch pageable memory. Both locks are the ones that
            // KsPinAcquireProcessingMutex takes, so a driver can keep Process out.
            if (dispatchLevel) {
                KIRQL old;
                KeAcquireSpinLock(&pin->processingSpinLock, &old);
                status = RunProcess(pin);
                KeReleaseSpinLock(&pin->processingSpinLock, old);
            } else {
                pin->processingMutex.Acquire();
                status = RunProcess(pin);
                pin->processingMutex.Release();
            }
            PKSSTREAM_POINTER after = KsPinGetLeadingEdgeStreamPointer(&pin->pub, KSSTREAM_POINTER_STATE_UNLOCKED);
            const void* frameAfter = after ? after->StreamHeader : nullptr;
            // Another round needs progress. If Process returns success but the leading edge still
            // stands on the same frame, repeating would spin without end. A status other than
            // STATUS_SUCCESS also stops the loop, even one that NT_SUCCESS accepts.
            again = status == STATUS_SUCCESS && frameAfter && frameAfter != frameBefore;
        }
        // The last look at processAgain and the clearing of processing share one hold of the lock.
        // A request therefore comes either before, and is seen here, or after, and starts its own
        // run.
        std::lock_guard<std::mutex> guard(pin->processLock);
        if (!again && !pin->processAgain) {
            pin->processing = false;
            return;
        }
    }
}

// The wake event resets itself, so several wakes in a row may lead to a single run. RunProcessing
// makes up for this by going on while frames advance. The stop flag is tested after each wake,
// before the pin is processed.
void WorkerRoutine(PVOID context) {
    auto* pin = static_cast<Pin*>(context);
    while (true) {
        KeWaitForSingleObject(&pin->workerWake, Executive, KernelMode, FALSE, nullptr);
        if (pin->workerStop.load()) break;
        RunProcessing(pin);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Starts the pin's worker on first use and wakes it. Once the pin's close has
// stopped the worker (workerStop), no new worker starts: nobody would join it,
// and it would wait on the pin's event after the pin is freed. The event is
// set under processLock so that a close cannot free the pin between the check
// and the wake.
void WakeWorker(Pin* pin) {
    std::lock_guard<std::mutex> guard(pin->processLock);
    if (pin->workerStop.load()) return;
    if (!pin->worker) {
        // Initialized before the thread exists, because the thread waits on it straight away.
        KeInitializeEvent(&pin->workerWake, SynchronizationEvent, FALSE);
        HANDLE thread = nullptr;
        if (!NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                             WorkerRoutine, pin)))
            return;
        PVOID object = nullptr;
        // Waiting for the thread's end needs its object, not the handle. Both are kept, and
        // PinStopProcessingWorker gives both back.
        ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
        pin->worker = thread;
        pin->workerThread = static_cast<PKTHREAD>(object);
    }
    KeSetEvent(&pin->workerWake, IO_NO_INCREMENT, FALSE);
}

// Counts an attempt in, unless the pin's close has begun (workerStop): then
// the attempt does nothing.
bool BeginAttempt(Pin* pin) {
    std::lock_guard<std::mutex> guard(pin->processLock);
    if (pin->workerStop.load()) return false;
    ++pin->attemptsInProgress;
    return true;
}

// Counts an attempt out; the last one to end during a close wakes it. The
// event is set under processLock, which the close takes once more before the
// pin is freed.
void EndAttempt(Pin* pin) {
    std::lock_guard<std::mutex> guard(pin->processLock);
    if (--pin->attemptsInProgress == 0 && pin->workerStop.load())
        KeSetEvent(&pin->attemptsDone, IO_NO_INCREMENT, FALSE);
}

// A counted-in attempt: Process on the caller's thread when the attempt is
// synchronous at PASSIVE_LEVEL, or for a pin that processes at
// DISPATCH_LEVEL; else the worker's.
void RunAttempt(Pin* pin, bool asynchronous) {
    const bool dispatchLevel = (pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    // A pin that processes at DISPATCH_LEVEL ignores the asynchronous request and runs here. For
    // other pins Process may block on a mutex, so above PASSIVE_LEVEL even a synchronous attempt
    // goes to the worker.
    if ((dispatchLevel && KeGetCurrentIrql() <= DISPATCH_LEVEL) ||
        (!dispatchLevel && !asynchronous && KeGetCurrentIrql() == PASSIVE_LEVEL))
        RunProcessing(pin);
    else
        WakeWorker(pin);
}

} // namespace

// For the pin's close: stops and joins the worker, keeps attempts from then
// on (a driver's DPC or thread that runs before its Close stops it) from
// doing anything, and waits for the attempts in progress on other threads,
// so that no Process runs once the close goes on to flush and free the pin.
void PinStopProcessingWorker(Pin* pin) {
    HANDLE worker;
    PKTHREAD thread;
    bool attemptsRunning;
    {
        std::lock_guard<std::mutex> guard(pin->processLock);
        pin->workerStop.store(true);
        // EndAttempt touches this event only once workerStop is set. Both happen under
        // processLock, so the event is ready before anyone can signal it.
        KeInitializeEvent(&pin->attemptsDone, NotificationEvent, FALSE);
        // An attempt that ended earlier is no longer counted and needs no wait. One that is still
        // counted will find workerStop set when it ends and signal the event.
        attemptsRunning = pin->attemptsInProgress != 0;
        worker = pin->worker;
        thread = pin->workerThread;
        // Cleared so that a second call finds no worker and does not wait for or release the same
        // thread twice.
        pin->worker = nullptr;
        pin->workerThread = nullptr;
    }
    // Without a worker the wake event was not initialized and must not be set. The wait runs
    // outside processLock, because the worker needs that lock to finish its current run.
    if (worker) {
        KeSetEvent(&pin->workerWake, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
        ZwClose(worker);
    }
    if (attemptsRunning) {
        KeWaitForSingleObject(&pin->attemptsDone, Executive, KernelMode, FALSE, nullptr);
        std::lock_guard<std::mutex> guard(pin->processLock); // the last attempt has let go of it
    }
}

// The entry point for attempts on a single pin. After the close has begun it returns without doing
// anything.
void AttemptProcessing(Pin* pin, bool asynchronous) {
    if (!BeginAttempt(pin)) return;
    RunAttempt(pin, asynchronous);
    EndAttempt(pin);
}

} // namespace ocq::platform::ks

using namespace ocq::platform::ks;

// Counts the open instances of one pin id. An id the filter does not have gives 0.
ULONG KsFilterGetChildPinCount(PKSFILTER Filter, ULONG PinId) {
    auto* filter = AsFilter(Filter);
    std::lock_guard<std::mutex> guard(filter->pinsLock);
    return PinId < filter->pins.size() ? static_cast<ULONG>(filter->pins[PinId].size()) : 0;
}

// Pins are appended as they are created, so this is the oldest open one with that id. pinsLock is
// released on return, so the pointer does not keep the pin open.
PKSPIN KsFilterGetFirstChildPin(PKSFILTER Filter, ULONG PinId) {
    auto* filter = AsFilter(Filter);
    std::lock_guard<std::mutex> guard(filter->pinsLock);
    if (PinId >= filter->pins.size() || filter->pins[PinId].empty()) return nullptr;
    return &filter->pins[PinId].front()->pub;
}

// Walks only pins with the same id, in order of creation. Pins of other ids are reached through
// KsFilterGetFirstChildPin.
PKSPIN KsPinGetNextSiblingPin(PKSPIN Pin) {
    auto* pin = AsPin(Pin);
    auto* filter = pin->filter;
    std::lock_guard<std::mutex> guard(filter->pinsLock);
    auto& pins = filter->pins[Pin->Id];
    auto it = std::find(pins.begin(), pins.end(), pin);
    if (it == pins.end() || ++it == pins.end()) return nullptr;
    return &(*it)->pub;
}

PKSFILTER KsPinGetParentFilter(PKSPIN Pin) { return Pin ? &AsPin(Pin)->filter->pub : nullptr; }
PKSFILTERFACTORY KsFilterGetParentFilterFactory(PKSFILTER Filter) { return &AsFilter(Filter)->factory->pub; }

// Relies on the parent given to TrackObject: the filter for a pin, the factory for a filter, the
// device for a factory. An object that is not tracked gives null.
PVOID KsGetParent(PVOID Object) {
    ObjectRecord record;
    return LookupObject(Object, &record) ? record.parent : nullptr;
}

void KsFilterAcquireControl(PKSFILTER Filter) { AsFilter(Filter)->control.Acquire(); }
void KsFilterReleaseControl(PKSFILTER Filter) { AsFilter(Filter)->control.Release(); }
void KsFilterAcquireProcessingMutex(PKSFILTER Filter) { AsFilter(Filter)->processing.Acquire(); }
void KsFilterReleaseProcessingMutex(PKSFILTER Filter) { AsFilter(Filter)->processing.Release(); }
PKSGATE KsFilterGetAndGate(PKSFILTER Filter) { return &AsFilter(Filter)->andGate; }

void KsFilterAttemptProcessing(PKSFILTER Filter, BOOLEAN Asynchronous) {
    // Filter-centric processing is not offered; every pin of the filter gets
    // its own attempt.
    // The attempts are counted in while the pins are listed, so that a pin
    // closed meanwhile waits for its attempt instead of going under it.
    auto* filter = AsFilter(Filter);
    std::vector<Pin*> all;
    {
        std::lock_guard<std::mutex> guard(filter->pinsLock);
        for (auto& pins : filter->pins)
            for (Pin* pin : pins)
                if (BeginAttempt(pin)) all.push_back(pin);
    }
    // Runs without pinsLock, since Process may ask for the filter's pins. Each pin in the list has
    // been counted in, so the loop must reach EndAttempt for all of them.
    for (Pin* pin : all) {
        RunAttempt(pin, Asynchronous != FALSE);
        EndAttempt(pin);
    }
}

namespace {

// The control mutex of an object: a filter's own, a pin's filter's (one
// object hierarchy), the device mutex for the device and its factories.
PlatformMutex* ControlMutexOf(PVOID object) {
    ObjectRecord record;
    if (!LookupObject(object, &record)) return nullptr;
    switch (record.type) {
    case KsObjectTypeFilter:
        return &AsFilter(static_cast<PKSFILTER>(object))->control;
    case KsObjectTypePin:
        return &AsPin(static_cast<PKSPIN>(object))->filter->control;
    // The device comes from the tracker's record, so the object itself need not be cast to its
    // type.
    default:
        return &record.device->mutex;
    }
}

} // namespace

// Does nothing for an object that is not tracked. The release looks the mutex up again, so the
// object has to stay tracked in between.
void KsAcquireControl(PVOID Object) {
    if (PlatformMutex* mutex = ControlMutexOf(Object)) mutex->Acquire();
}

void KsReleaseControl(PVOID Object) {
    if (PlatformMutex* mutex = ControlMutexOf(Object)) mutex->Release();
}

PKSGATE KsPinGetAndGate(PKSPIN Pin) { return Pin ? &AsPin(Pin)->andGate : nullptr; }
void KsPinAttemptProcessing(PKSPIN Pin, BOOLEAN Asynchronous) {
    if (Pin) AttemptProcessing(AsPin(Pin), Asynchronous != FALSE);
}
// The processing mutex of a pin that processes at DISPATCH_LEVEL is the spin
// lock its Process runs under; of other pins, the mutex.
void KsPinAcquireProcessingMutex(PKSPIN Pin) {
    auto* pin = AsPin(Pin);
    if (pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) {
        // The old level goes through a local and is stored only once the lock is held. If the
        // shared field were passed directly, a thread still waiting for the lock could overwrite
        // the level that the present owner has to restore.
        KIRQL old;
        KeAcquireSpinLock(&pin->processingSpinLock, &old);
        pin->processingOldIrql = old;
    } else {
        pin->processingMutex.Acquire();
    }
}
void KsPinReleaseProcessingMutex(PKSPIN Pin) {
    auto* pin = AsPin(Pin);
    if (pin->pub.Descriptor->Flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING)
        KeReleaseSpinLock(&pin->processingSpinLock, pin->processingOldIrql);
    else
        pin->processingMutex.Release();
}
PDEVICE_OBJECT KsPinGetConnectedPinDeviceObject(PKSPIN) { return nullptr; }

// --- gates ---------------------------------------------------------------------------
void KsGateTurnInputOn(PKSGATE Gate) {
    while (Gate && InterlockedIncrement(&Gate->Count) == 1) Gate = Gate->NextGate;
}

// The mirror of KsGateTurnInputOn: only the step from 1 to 0 closes a gate and is passed on to the
// next. Going from 2 to 1 leaves it open, and from 0 to -1 it was closed already, so the chain
// ends there.
void KsGateTurnInputOff(PKSGATE Gate) {
    while (Gate && InterlockedDecrement(&Gate->Count) == 0) Gate = Gate->NextGate;
}

// Open means a count above zero. The value may change right after the read.
BOOLEAN KsGateGetStateUnsafe(PKSGATE Gate) { return ReadAcquire(&Gate->Count) > 0; }
BOOLEAN KsGateCaptureThreshold(PKSGATE Gate) {
    // Takes the gate's last open count (closing it) when it stands at 1.
    return InterlockedCompareExchange(&Gate->Count, 0, 1) == 1;
}

// Brings the next gate into line with the starting state. A gate that starts open with TRUE adds
// an on input to it, and one that starts at 0 with FALSE adds an off input. Other combinations
// leave the next gate alone.
void KsGateInitialize(PKSGATE Gate, LONG InitialCount, PKSGATE NextGate, BOOLEAN StateToPropagate) {
    Gate->Count = InitialCount;
    Gate->NextGate = NextGate;
    if (NextGate) {
        if (InitialCount > 0 && StateToPropagate)
            KsGateTurnInputOn(NextGate);
        else if (InitialCount == 0 && !StateToPropagate)
            KsGateTurnInputOff(NextGate);
    }
}
// An AND gate starts at 1, open with no inputs, and each off input takes one away. With two off
// inputs it stands at -1, and both must turn on before it is back at 1 and open.
void KsGateInitializeAnd(PKSGATE AndGate, PKSGATE NextOrGate) { KsGateInitialize(AndGate, 1, NextOrGate, TRUE); }
// An OR gate starts at 0, closed, and the first on input opens it. Until then it counts as an off
// input of the next AND gate.
void KsGateInitializeOr(PKSGATE OrGate, PKSGATE NextAndGate) { KsGateInitialize(OrGate, 0, NextAndGate, FALSE); }
// An input that is on does not lower the count of an AND gate, so adding or removing one changes
// nothing.
void KsGateAddOnInputToAnd(PKSGATE) {}
void KsGateAddOffInputToAnd(PKSGATE AndGate) { KsGateTurnInputOff(AndGate); }
void KsGateRemoveOnInputFromAnd(PKSGATE) {}
// Gives back the count that the off input had taken, which may open the gate.
void KsGateRemoveOffInputFromAnd(PKSGATE AndGate) { KsGateTurnInputOn(AndGate); }
// An open gate has added an on input to the next one, and this withdraws it. A closed gate has
// nothing to withdraw.
void KsGateTerminateAnd(PKSGATE AndGate) {
    if (AndGate->NextGate && AndGate->Count > 0) KsGateTurnInputOff(AndGate->NextGate);
}
