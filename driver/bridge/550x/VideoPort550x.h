// A 550x video port (port 0 on video input block 0x0000, port 3 on 0x1000;
// clock ids 5 and 6; interrupt vector = port number). Frames above 2 MB
// continue into page-table unit p + 1 and buffer-address set p + 1. With the
// field-pair subformats each frame is two hardware buffers and the port
// follows the field order the block reports (phase 0 or 1): on a change of
// phase the frames in flight and the next 8 it programs are marked unusable,
// and the buffers of the old phase get the blank table so that no field
// lands in a frame the stream has retired. A worker thread restarts the video
// path every 200 ms when it reports errors or stopped by itself.
//
// The control register is shared with the VBI port of the same input: all
// its read-modify-writes happen under the ports' lock (PortLock550x.h), and
// the video path's run bits are ORed in, never written alone. The format
// words the two paths share (the mode word among them) are programmed under
// that lock too.
//
// Page tables: the first 512 entries go to unit p's table page, entries from
// 512 on (at most 512 more) to unit p + 1's; a longer table is refused with
// RES_INVALID_ARG before anything is copied.
#pragma once

#include "driver/bridge/550x/Port550x.h"

class CVideoInputRegisters550x;
class COsThread;
class COsEvent;
class COsSpinLock;

class CVideoPort550x : public CPort550x {
public:
    static constexpr ULONG LARGE_FRAME_BYTES = 0x200000;
    static constexpr ULONG SUPERVISE_MS = 200;
    static constexpr ULONG STOP_READS = 25;
    static constexpr LONG STOP_READ_MS = 25;
    static constexpr LONG STOP_SETTLE_MS = 25;
    static constexpr ULONG SYNC_COUNTDOWN = 5;
    static constexpr ULONG HOLD_OFF = 5;
    static constexpr ULONG UNUSABLE_FRAMES = 8;
    static constexpr ULONG WIDE_WINDOW_BOARD = 0x6A19;

    // Null arguments give status 9 (a missing delay, thread or event object
    // too); a port number other than 0 or 3 leaves 17; missing pages 12.
    CVideoPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                   CBufferAddressSetRegisters550x* secondSet, CVideoInputRegisters550x* input, ULONG port,
                   ULONG vector, CClockUnit550x* clock, COsServicesBase* os, CPortBridge550x* bridge);
    // Stops and joins the worker thread, then releases the pages.
    ~CVideoPort550x() override;

    RESULT AcknowledgeInterrupt() override;
    RESULT GetPortType(ULONG* typeMask) override;
    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT Start() override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Stop() override;
    RESULT Reset() override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT WriteControl(const ULONG*) override { return RES_OK; }

    // Slots per frame layout of a video kind (subformat AND 0x37); 0 when unsupported.
    static ULONG SlotsForKind(ULONG kind);
    ULONG Phase() const { return m_phase; }
    bool LargeFrame() const { return m_large != 0; }

protected:
    void OnPowerUp(bool frequencyChanged) override;
    ULONG HeldFrames(PortFrameRecord held[TABLES]) override;

private:
    enum : UCHAR {
        FLAG_PHASE = 1,
        FLAG_PENDING = 4,
        FLAG_BLANK = 8,
        FLAG_SCRATCH = 64,
        FLAG_IDLE = 0x80,
    };

    static VOID SuperviseRoutine(PVOID context);
    void Supervise();
    // Restarts the video path when it reports errors or has stopped.
    void RestartIfNeeded();
    bool FieldPairs() const { return (m_block[PORT_WORD_SUBFORMAT] & 4) != 0; }
    bool Running() const { return ReadAcquire(&m_running) != 0; }
    void ResetFlags();
    // Programs the pending hardware buffers other than inUse.
    RESULT ProgramPending(ULONG inUse);
    // Whether two records give the same table (one frame's two field buffers).
    static bool SameTable(const PortFrameRecord& a, const PortFrameRecord& b) {
        return a.pageTable == b.pageTable && a.secondPageTable == b.secondPageTable && a.mappings == b.mappings &&
               a.mappedFrom == b.mappedFrom && a.mappedTo == b.mappedTo && a.tableLength == b.tableLength;
    }
    // Gives up the frames programmed before a field-order phase change.
    void AbandonFramesInFlight(ULONG inUse);

    CVideoInputRegisters550x* m_input;
    LONG volatile m_running = 0;
    LONG volatile m_stopThread = 0;
    UCHAR m_large = 0;
    UCHAR m_flags[TABLES] = {};
    ULONG m_phase = 0;
    ULONG m_phaseOffset = 4;
    ULONG m_holdOff = 0;
    ULONG m_unusable = 0;
    ULONG m_countdown = 0;
    ULONG m_lastSlot = 7;
    // The wide window of board 0x6A19 has been moved since the format was
    // last programmed.
    bool m_windowMoved = false;
    ULONG m_scratchCounter = 0;
    PortFrameRecord m_blankRecord = {};
    COsThread* m_thread = nullptr;
    COsEvent* m_event = nullptr;
};
