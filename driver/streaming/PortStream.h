// The software side of one bridge DMA port while a pin uses it: the frames
// the pin has mapped, one frame per hardware buffer slot programmed into the
// port, the slots the hardware has filled retired (time-stamped, numbered)
// and handed back to the pin.
//
// A slot that finds no client frame gets the scratch frame, whose page table
// points every entry at one scratch page: the hardware never stalls, and
// the loss shows in the missed count of the next completed frame.
//
// OpenPortStream makes the stream on a port the bridge lends it and
// ClosePortStream gives the port back and deletes the stream; the pin drives
// it; the bridge's interrupt controller calls
// Service (OnBufferInterrupt, in the ISR) and Deferred (NotifyCompletion, in
// the DPC) for the port's vector.
//
// Concurrency: the frame lists (queued, done, ring) and the counters change
// only inside the card's interrupt synchronisation (the format's
// CInterruptSync), so QueueFrame, DequeueFrame, Stop and Drain never
// interleave with OnBufferInterrupt; no memory is allocated or freed inside
// it. SetFormat, ClearFormat, UpdateFormat, Start and Stop run at passive
// level, serialised by the pin. Registration with the controller happens
// outside the interrupt synchronisation: the controller keeps its handler
// table apart from the ISR and the DPC itself.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/BridgePort.h"
#include "driver/bridge/InterruptController.h"
#include "driver/streaming/FrameList.h"

class CBridgeDevice;
class COsServicesBase;

// Stream states.
enum : ULONG {
    PORT_STREAM_RUNNING = 0,
    PORT_STREAM_STOPPED = 1,
    PORT_STREAM_FORMAT_SET = 2,
    PORT_STREAM_DRAINED = 3,
    PORT_STREAM_IDLE = 4,
    PORT_STREAM_WAITING = 5, // started, waiting for the start minimum of frames
};

// Table length of the scratch frame: one full table page.
constexpr ULONG SCRATCH_TABLE_LENGTH = PAGE_TABLE_BYTES;

class CPortStream : public CPortClient {
public:
    // Never fails; the status stays 17 when an argument or a list is
    // missing or the port reports no type.
    CPortStream(CBridgePort* port, COsServicesBase* os, CInterruptController* controller);
    // Status 17; leaves the controller when still registered; frees the lists.
    ~CPortStream() override;

    // The controller's calls (arguments ignored).
    RESULT Service(PVOID data, ULONG size) override;
    RESULT Deferred(PVOID data, ULONG size) override;

    // Accepts a format (idle, stopped or drained) and sizes the lists.
    // 9 bad format or a type the port does not take; 63 wrong state; port
    // codes passed through.
    virtual RESULT SetFormat(const PortStreamFormat* format);
    // Resets the port; then, drained and with every list empty, back to idle
    // (14 when a list holds frames, 63 in another state).
    virtual RESULT ClearFormat();
    // Registers with the controller, fills the ring with the scratch frame
    // and starts the port; waits (state 5) while the ring holds fewer than
    // the start minimum of frames. The flag tells a pin state change.
    virtual RESULT Start(ULONG inTransition);
    // Stops the port. Running frames stay in the ring: marked pending (flag
    // set: the pin drains next) or repacked to the front (flag clear).
    virtual RESULT Stop(ULONG inTransition);
    // Adds a mapped client frame (state FRAME_PENDING).
    virtual RESULT QueueFrame(const PortFrameRecord* record);
    // The oldest retired frame; RES_NOT_FOUND when there is none. With
    // `remaining`, also how many retired frames it left behind, so that a
    // caller emptying the list stops without another locked call (a frame
    // retired after it comes with a DPC of its own).
    virtual RESULT DequeueFrame(PortFrameRecord* record, ULONG* remaining = nullptr);
    // Leaves the controller and moves every client frame to the done list.
    virtual RESULT Drain();
    // Pushes a changed port format block to the port (idle, stopped,
    // drained or waiting; 0 without effect otherwise).
    virtual RESULT UpdateFormat(const ULONG block[PORT_FORMAT_WORDS]);
    // Passes a control word to the stream's port in any state (only the
    // 550x transport-stream input port acts on it); the port's result, 17
    // when the stream did not come up.
    virtual RESULT WriteControl(ULONG value);

    // Retires the slots the hardware filled and refills them. In the ISR.
    RESULT OnBufferInterrupt();
    // Reports completions to the pin. In the DPC.
    RESULT NotifyCompletion();

    ULONG Status() const { return m_status; }
    ULONG State() const { return (ULONG)ReadAcquire(&m_state); }

private:
    struct LockedCall;
    typedef RESULT (CPortStream::*LockedRoutine)(PVOID argument);
    static BOOLEAN RunLockedCall(PVOID context);
    // Runs the routine inside the interrupt synchronisation: its result, or
    // 66 when the synchronisation refused, RES_INVALID_ARG without one.
    RESULT RunLocked(LockedRoutine routine, PVOID argument);

    struct QueueRequest;
    struct DequeueRequest;
    RESULT QueueLocked(PVOID argument);
    RESULT DequeueLocked(PVOID argument);
    RESULT DrainLocked(PVOID argument);
    RESULT FillRingLocked(PVOID argument);
    RESULT StopLocked(PVOID argument);
    RESULT EnterStopLocked(PVOID argument);
    RESULT SwapStorageLocked(PVOID argument);

    struct StorageSwap;
    // Replaces the storage of the lists by larger storage allocated here,
    // swapped inside the interrupt synchronisation (directly when there is
    // none yet), and frees the old storage afterwards. 12 without memory.
    RESULT GrowLists(ULONG frameCapacity, ULONG ringCapacity);

    // Appends the scratch frame to the ring until it is full, programming
    // each slot; stops at a 45 from the port when told to.
    RESULT FillRingWithScratch(bool stopOnRefusal);
    void ProgramSlot(ULONG slot);
    void SetState(ULONG state) { InterlockedExchange(&m_state, (LONG)state); }

    CBridgePort* m_port;
    CInterruptController* m_controller;
    COsServicesBase* m_os;
    CFrameList* m_queued = nullptr;
    CFrameList* m_done = nullptr;
    CFrameList* m_ring = nullptr;
    CFrameList* m_repack = nullptr;
    ULONG m_slotCount = 0;
    ULONG m_vector = 0;
    ULONG m_startMinimum = 0;
    ULONG m_sequence = 0;
    ULONG m_ringPosition = 0;
    // Ring slots holding the scratch frame (under the interrupt lock): the
    // interrupt looks ahead for one to refill only while there is one.
    ULONG m_ringScratch = 0;
    PortFrameRecord m_scratch = {};
    PortStreamFormat m_format = {};
    LONG volatile m_state = PORT_STREAM_IDLE;
    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_missed = 0;
    ULONG m_portTypeMask = 0;
    ULONG m_registered = 0;
};

// Makes a stream on the bridge's port and has the bridge lend it the port:
// RES_INVALID_ARG for a null argument or an index beyond the ports; RES_NOT_INITIALIZED when the bridge is
// not built, lacks the port or the stream does not come up; RES_NO_MEMORY without
// memory; 13 while another stream holds the port (*stream = that stream on a
// model that hands it out, else untouched).
RESULT OpenPortStream(CBridgeDevice* bridge, ULONG portIndex, CPortStream** stream);
// Gives the port back and deletes the stream: RES_INVALID_ARG for null, RES_NOT_INITIALIZED when the
// bridge is not built, RES_NO_RESOURCE when the bridge lent no port to this stream (then
// nothing is deleted).
RESULT ClosePortStream(CBridgeDevice* bridge, CPortStream* stream);
