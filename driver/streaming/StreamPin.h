// The base of every streaming pin: the object hung on the framework's KSPIN
// (its Context). It carries what all pins share: the binding to the KS pin,
// the device's OS services, a lock, a scratch page, the pin clock, the pin's
// port stream with the format handed to it, and the frame-completion
// interface through which the port stream reports finished frames. It maps a
// KS frame into DMA page tables and releases a finished frame.
//
// Three dispatch routines shared by the streaming pin descriptors
// (StreamPinClose, StreamPinProcess, StreamPinSetDeviceState) translate the
// framework's calls into the virtual operations. State changes of all pins of
// one path are serialised by the path's busy flag, which they wait for at
// most 20 times 75 ms and then take anyway, so that a path whose flag was
// left set cannot stall every pin (the pin scheduler's restarts wait without
// limit). A pin's own state change and a scheduler restart of that pin are
// kept apart by the pin's state lock.
//
// Only the KSMAPPING road of the framework is supported (the pin descriptors
// ask for generated mappings).
#pragma once

#include "platform/nt.h"
#include "platform/ks.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/PortRecords.h"
#include "driver/streaming/FrameCompletion.h"
#include "driver/streaming/DecoderInputWatch.h"
#include "driver/streaming/KsContext.h"

class COsServicesBase;
class COsSpinLock;
class CDmaBuffer;
class CPinClock;
class CPortStream;
class CFilterContext;

// Entries a mapped frame may have: one table page, or two with a second
// page table.
constexpr ULONG PIN_TABLE_BYTES_ONE_PAGE = PAGE_TABLE_BYTES;
constexpr ULONG PIN_TABLE_BYTES_TWO_PAGES = 2 * PAGE_TABLE_BYTES;

// Mapping limits of the pins (KSMAPPING entries of one frame).
constexpr ULONG PIN_MAPPING_LIMIT_VIDEO = 1024;
constexpr ULONG PIN_MAPPING_LIMIT = 512;

// Pages of released frames a pin keeps for its next frames, per role.
constexpr ULONG PIN_SPARE_PAGES = 16;

// Path busy flag waits of a state change.
constexpr ULONG PIN_BUSY_WAITS = 20;
constexpr LONG PIN_BUSY_WAIT_MS = 75;

class CStreamPin : public CKsContext, public CFrameCompletion {
public:
    // resourceKind: the pin's resource class in the path manager.
    explicit CStreamPin(ULONG resourceKind);
    // Frees the lock, clock, scratch page and scratch page table; forgets
    // the port stream without closing it.
    ~CStreamPin() override;

    // Binds the KS pin, finds the device's OS services, makes the lock and
    // the scratch page. STATUS_UNSUCCESSFUL for null arguments, a pin that
    // is bound already or no OS services; STATUS_INSUFFICIENT_RESOURCES
    // when the lock or the page cannot be had.
    virtual NTSTATUS Init(PKSPIN pin, PIRP irp);
    virtual NTSTATUS Close(PIRP irp) = 0;
    virtual NTSTATUS Acquire() = 0;
    virtual NTSTATUS Run() = 0;
    virtual NTSTATUS Pause() = 0;
    virtual NTSTATUS Release() = 0;
    virtual NTSTATUS Process() = 0;

    // Writes the page's bus address into all 512 entries of the table page.
    // RES_INVALID_ARG for a null argument or size 0, RES_NOT_INITIALIZED when an address cannot be had.
    RESULT FillPageTable(CDmaBuffer* table, CDmaBuffer* page, ULONG size);
    // Builds the frame's page tables from the clone's mappings (with
    // m_portWritesMappedPages, all but the mappings' own pages, which the
    // record names for the port). 9 without a
    // stream pointer or for a frame whose page table would not fit the
    // port's table pages; RES_NOT_INITIALIZED without OS services or an address; RES_NO_MEMORY when a
    // page cannot be had. Nothing stays allocated on failure.
    RESULT MapFrame(PortFrameRecord* record, PKSSTREAM_POINTER clone);
    // Copies the head of an unaligned frame back from its bounce page (copy
    // set) and gives the record's pages up whatever happens (the pin keeps
    // up to PIN_SPARE_PAGES of each role for its next frames). 9 for null.
    RESULT ReleaseFrame(PortFrameRecord* record, ULONG copy);
    // Frees the pages the pin kept from released frames.
    void FreeSparePages();

    // What the dropped-frames property reports: the frames delivered and
    // dropped so far (0 for a pin that does not count them), the frame size.
    virtual ULONG DeliveredFrames() const { return 0; }
    virtual ULONG DroppedFrames() const { return 0; }

    // Asked by the filter's pin scheduler on a decoder event, for a running
    // pin: whether the decoder state the pin runs with changed, so that the
    // pin must be paused and run again. By default: whether the path's
    // decoder (standard, VCR bit, input, lock, field rate) reads otherwise
    // than when the pin last ran; pins whose format follows more of the
    // decoder's state compare that instead.
    virtual bool RestartNeeded();
    // Called after every successful Run (a state change or a restart):
    // keeps the decoder reading the pin now runs with.
    void NoteRun();
    ULONG FrameSize() const { return m_frameSize; }

    ULONG ResourceKind() const { return m_resourceKind; }
    PKSPIN KsPin() const { return m_ksPin; }
    ULONG InTransition() const { return (ULONG)ReadAcquire(&m_inTransition); }
    ULONG TargetState() const { return (ULONG)ReadAcquire(&m_targetState); }
    CPortStream* PortStream() const { return m_portStream; }
    const PortStreamFormat& Format() const { return m_format; }
    ULONG MapCounter() const { return m_mapCounter; }

    // Serialises the pin's own state changes with a scheduler restart of the
    // pin (a platform wait; passive level).
    void AcquireStateLock();
    void ReleaseStateLock();

    // Used by the dispatch routines.
    void BeginTransition(ULONG target);
    void EndTransition();

    // The card was removed by surprise (StreamPinDeviceRemoved).
    void MarkDeviceRemoved() { InterlockedExchange(&m_deviceRemoved, 1); }
    bool DeviceRemoved() const { return ReadAcquire(&m_deviceRemoved) != 0; }

protected:
    // The largest page table (bytes) the pin's port can take for one frame;
    // a frame that needs more is refused. One table page unless the pin
    // drives a port that takes a second table.
    ULONG m_maxTableBytes = PIN_TABLE_BYTES_ONE_PAGE;
    // The pin's port writes the pages of a frame's mappings into its own
    // table page itself (FrameTableCopy): MapFrame leaves those entries to
    // it and writes only the others into the frame's table pages.
    bool m_portWritesMappedPages = false;

    ULONG m_pinWord = 0;
    LONG volatile m_inTransition = 0;
    LONG volatile m_deviceRemoved = 0;
    LONG volatile m_targetState = KSSTATE_STOP;
    ULONG m_resourceKind;
    PKSPIN m_ksPin = nullptr;
    COsServicesBase* m_os = nullptr;
    COsSpinLock* m_lock = nullptr;
    CDmaBuffer* m_scratchPage = nullptr;
    CPinClock* m_clock = nullptr;
    CPortStream* m_portStream = nullptr;
    PortStreamFormat m_format = {};
    ULONG m_pathUser = 0;
    ULONG m_entriesPerTable = PAGE_TABLE_ENTRIES;
    ULONG m_mapCounter = 0;
    ULONG m_counterA = 0;
    ULONG m_counterB = 0;
    ULONG m_frameSize = 0;
    ULONG m_frameNumberSize = 8;

private:
    // The roles of a frame's pages.
    enum PageRole : ULONG { PAGE_BOUNCE, PAGE_FIRST_TABLE, PAGE_SECOND_TABLE, PAGE_ROLES };
    // A page for a role: a spare one that served the role before (*spare
    // set), else one from the pool. GiveBackPage keeps the page as a spare
    // of its role while a slot is free and frees it otherwise. The slots are
    // taken and filled by interlocked exchanges: frames are mapped and
    // released on different threads.
    CDmaBuffer* TakePage(PageRole role, bool* spare);
    void GiveBackPage(PageRole role, CDmaBuffer* page);

    KEVENT m_stateLock;
    CDecoderInputWatch m_inputWatch;
    PVOID volatile m_sparePages[PAGE_ROLES][PIN_SPARE_PAGES] = {};
    // Every table page the pin built holds the scratch page's address from
    // this entry (counted over both tables) on: the furthest entry any of
    // its frames reached. A spare table is rewritten only below it. Read
    // and written by MapFrame alone.
    ULONG m_scratchFrom = 0;
};

// Framework dispatch shared by the streaming pin descriptors.
NTSTATUS StreamPinClose(PKSPIN pin, PIRP irp);
NTSTATUS StreamPinProcess(PKSPIN pin);
NTSTATUS StreamPinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
// The card under a streaming pin was removed by surprise: the frames in
// flight come back to the application with STATUS_DEVICE_REMOVED at once
// (the pin is paused and released as a stop would, under the path's busy
// flag and its state lock), every frame queued later comes back with it
// too, and a state change up from STOP fails with it. Nothing for a pin
// that is not a streaming pin.
void StreamPinDeviceRemoved(PKSPIN pin);
// A change of a pin outside its state changes (a new data format on a pin
// past STOP) holds what a state change holds: the path's busy flag, so that
// a pin scheduler restart of the path waits for it, and the pin's state
// lock. Returns the path whose flag it took (null without one); EndChange
// gives both back.
PathRecord* StreamPinBeginChange(PKSPIN pin);
void StreamPinEndChange(PKSPIN pin, PathRecord* path);
// The path's busy flag alone, for a step that reads or changes what the
// path's state changes share (a pin's Init, before the pin has a context):
// waits for it at most PIN_BUSY_WAITS times and takes it, also when the
// waits ran out; Give hands it back.
void StreamPinTakePathBusy(PathRecord* path, COsServicesBase* os);
void StreamPinGivePathBusy(PathRecord* path);
// What Create answers when the pin object's Init fails: STATUS_UNSUCCESSFUL,
// or (the analog video pin) Init's own status.
enum PinCreateFailure { PIN_CREATE_UNSUCCESSFUL, PIN_CREATE_PASSES_INIT_STATUS };
// The shared Create step: runs Init of a newly allocated pin object and
// hangs it on the KS pin; STATUS_INSUFFICIENT_RESOURCES for a null object;
// when Init fails the object is deleted, the Context stays clear and the
// answer is as `failure` says.
NTSTATUS StreamPinCreate(PKSPIN pin, PIRP irp, CStreamPin* object,
                         PinCreateFailure failure = PIN_CREATE_UNSUCCESSFUL);
