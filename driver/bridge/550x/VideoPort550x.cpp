#include "driver/bridge/550x/VideoPort550x.h"

#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/PortLock550x.h"
#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/bridge/550x/VideoWindowTable550x.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsEvent.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsThread.h"

namespace {
constexpr ULONG SUBFORMAT_FIRST_FIELD = 1;
constexpr ULONG SUBFORMAT_SECOND_FIELD = 2;
constexpr ULONG SUBFORMAT_WOVEN = 7;
constexpr ULONG SUBFORMAT_HD = 32;
constexpr ULONG SUBFORMAT_DECODER_MODE = 0x100;
constexpr ULONG STATUS_ERRORS = 0xC0;
constexpr ULONG NO_BUFFER = 8;

LONG ClockIdOf(ULONG port) { return port == 0 ? 5 : port == 3 ? 6 : 0; }
ULONG Magnitude(ULONG word) { return (LONG)word < 0 ? (ULONG)(-(LONG)word) : word; }
} // namespace

CVideoPort550x::CVideoPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                               CBufferAddressSetRegisters550x* secondSet, CVideoInputRegisters550x* input,
                               ULONG port, ULONG vector, CClockUnit550x* clock, COsServicesBase* os,
                               CPortBridge550x* bridge)
    : CPort550x(units, set, port, ClockIdOf(port), clock, os, bridge), m_input(input) {
    (void)vector; // the vector is the port number
    if (!input) m_status = RES_INVALID_ARG;
    UseSecondUnit(secondSet);
    if (m_status == RES_INVALID_ARG) return;
    if (port != 0 && port != 3) return;
    m_input->Control.Write(CVideoInputRegisters550x::CONTROL_RESET);
    Build(true);
    ResetFlags();
    if (m_status != RES_OK) return;
    m_thread = os->CreateThread();
    m_event = os->CreateEvent();
    if (!m_thread || !m_event || m_thread->Start(&CVideoPort550x::SuperviseRoutine, this) != RES_OK) {
        m_status = RES_INVALID_ARG;
    }
}

CVideoPort550x::~CVideoPort550x() {
    InterlockedExchange(&m_stopThread, 1);
    if (m_event) m_event->Set(FALSE);
    if (m_thread) {
        m_thread->Join();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_event) {
        m_event->Clear();
        delete m_event;
        m_event = nullptr;
    }
}

VOID CVideoPort550x::SuperviseRoutine(PVOID context) { static_cast<CVideoPort550x*>(context)->Supervise(); }

void CVideoPort550x::Supervise() {
    for (;;) {
        const RESULT waited = m_event->Wait(SUPERVISE_MS);
        if (waited == RES_OK || ReadAcquire(&m_stopThread)) {
            m_event->Clear();
            m_event->Set(FALSE);
            return;
        }
        if (m_status != RES_OK) {
            m_event->Set(FALSE);
            return;
        }
        RestartIfNeeded();
    }
}

void CVideoPort550x::RestartIfNeeded() {
    // The running flag is checked under the control lock that Stop takes
    // after clearing it: a restart either completes before Stop's
    // read-modify-write or does not happen at all. The run bits are ORed in
    // so that a running VBI path on the same block keeps its bits.
    CPortLock550x lock(m_bridge);
    if (!Running()) return;
    const ULONG status = m_input->Status.Read();
    const ULONG control = m_input->Control.Read();
    if (control == 0xFFFFFFFF) return; // card gone
    if (status & STATUS_ERRORS) {
        m_input->Control.Write(control | CVideoInputRegisters550x::CONTROL_VIDEO_RUN);
        m_input->Control.Write(control);
        m_input->StatusClear.Write(STATUS_ERRORS);
    } else if (!(control & CVideoInputRegisters550x::CONTROL_VIDEO_RUNNING)) {
        m_input->Control.Write(control | CVideoInputRegisters550x::CONTROL_VIDEO_RUN);
    }
}

RESULT CVideoPort550x::AcknowledgeInterrupt() {
    if (m_input) RestartIfNeeded();
    return RES_OK;
}

ULONG CVideoPort550x::SlotsForKind(ULONG kind) {
    switch (kind) {
    case 3: case 19: case 35: return 8;
    case 5: case 6: case 7: case 23: case 39: return 4;
    default: return 0;
    }
}

RESULT CVideoPort550x::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = PORT_TYPE_VIDEO;
    return RES_OK;
}

RESULT CVideoPort550x::GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout || typeMask != PORT_TYPE_VIDEO) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_VECTOR] = m_port;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    layout[PORT_LAYOUT_SLOTS] = SlotsForKind(subformat & 0x37);
    return layout[PORT_LAYOUT_SLOTS] ? (RESULT)RES_OK : (RESULT)RES_NOT_SUPPORTED;
}

RESULT CVideoPort550x::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!format || !WordsPresent(format->block) || format->block[PORT_WORD_TYPE] != PORT_TYPE_VIDEO) {
        return RES_INVALID_ARG;
    }
    if (!SlotsForKind(format->block[PORT_WORD_SUBFORMAT] & 0x37)) return RES_NOT_SUPPORTED;
    // The timing row indexes the window table: a row beyond it is refused.
    if (format->block[PORT_WORD_TIMING] >= VIDEO_WINDOW_ROWS) return RES_INVALID_ARG;
    if (!FormatStored()) RestoreClock();
    StoreBlock(format->block);
    return Configure(format->block) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

void CVideoPort550x::ResetFlags() {
    for (ULONG k = 0; k < TABLES; ++k) m_flags[k] = FLAG_IDLE;
}

RESULT CVideoPort550x::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    StoreBlock(block);
    const ULONG bits = m_block[PORT_WORD_BITS], width = m_block[PORT_WORD_WIDTH], height = m_block[PORT_WORD_HEIGHT];
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    const ULONGLONG frameBytes = (ULONGLONG)(bits >> 3) * height * width;
    m_large = (frameBytes & ~(ULONGLONG)4095) > LARGE_FRAME_BYTES ? 1 : 0;
    // A large frame continues into set p + 1, which is reset alike: waiting
    // for a set that was never told to reset would find the 7 it holds from
    // the last large frame and give up only after every poll.
    BeginAddressReset();
    if (m_large) BeginAddressReset(m_set2);
    InitPageTables(false);
    ResetFlags();
    // Records of an earlier run point at frames long given back.
    RtlZeroMemory(m_records, sizeof(m_records));
    m_blankRecord = {};
    m_blankRecord.pageTable = m_blank;
    m_blankRecord.tableLength = m_large ? 2 * PAGE_TABLE_BYTES : PAGE_TABLE_BYTES;
    m_blankRecord.secondPageTable = m_large ? m_blank : nullptr;
    // The field logic starts afresh: frames of a new run are in phase 0 and
    // none of them was queued in the wrong phase of the run before.
    m_phase = 0;
    m_unusable = 0;
    m_holdOff = 0;

    ULONG pitch = Magnitude(m_block[PORT_WORD_STRIDE]);
    ULONG lines = height;
    ULONG fieldOffset = 0;
    if ((subformat & SUBFORMAT_WOVEN) == SUBFORMAT_WOVEN) {
        fieldOffset = pitch;
        pitch *= 2;
        lines = height / 2;
    }
    const bool hdmi = m_bridge->HasHdmiReceiver() != 0;
    const ULONG row = m_block[PORT_WORD_TIMING];
    ULONG mode = CVideoInputRegisters550x::MODE_BASE;
    using Regs = CVideoInputRegisters550x;
    if (hdmi) mode = (row == 2 || row == 4) ? Regs::MODE_HDMI_ROWS_2_AND_4 : Regs::MODE_HDMI;
    if (subformat & SUBFORMAT_DECODER_MODE) mode |= Regs::MODE_DECODER;
    if (hdmi && !FieldPairs()) mode |= Regs::MODE_SINGLE_BUFFER;
    if (!hdmi && (subformat & SUBFORMAT_HD)) mode |= FieldPairs() ? Regs::MODE_HD_FIELD_PAIRS : Regs::MODE_SINGLE_BUFFER;
    const ULONG output =
        hdmi ? (Regs::OUTPUT_HDMI | (FieldPairs() ? Regs::OUTPUT_HDMI_FIELD_PAIRS : 0)) : Regs::OUTPUT_ANALOG;

    const ULONG firstLine = m_block[PORT_WORD_FIRST_LINE];
    ULONG start = firstLine + 1;
    ULONG end = ((width - 1) << 16) + firstLine + lines;
    if (hdmi) {
        const ULONG pair = VideoWindowPair550x(subformat);
        if (pair != VIDEO_WINDOW_NONE) VideoWindow550x(row, pair, &start, &end);
    }
    {
        // The block is shared with the VBI port, which programs the same
        // format words from its own SetFormat or Stop (another application's
        // pin): the writes go in under the ports' lock so that neither
        // path's read-modify-write of the mode word loses the other's bits.
        // The address resets' polling waits stay outside it.
        CPortLock550x lock(m_bridge);
        m_input->ModuleId.Read();
        m_input->Word0FF4.Write(0);
        m_input->Word020.Write(0);
        m_input->Word024.Write(0);
        m_input->Word040.Write(0);
        m_input->Word160.Write(0);
        m_input->Word164.Write(0);
        m_input->Word284.Write(0);
        m_input->VideoSize.Write((width << 16) + lines);
        m_input->VideoStart.Write(start);
        m_input->VideoEnd.Write(end);
        m_windowMoved = false;
        m_input->OutputFormat.Write(output);
        m_input->Mode.Write(mode);
        m_input->VideoBase.Write(m_port << 21);
        m_input->VideoPitch.Write(pitch);
        m_input->Word34C.Write(0);
        m_input->Word348.Write(0);
        m_input->Word350.Write(0);
        m_input->SecondBase.Write(fieldOffset + (m_port << 21));
        m_input->Word358.Write(0);
        m_input->Word35C.Write(0);
    }
    const RESULT reset = FinishAddressReset();
    if (reset != RES_OK || !m_large) return reset;
    return FinishAddressReset(m_set2);
}

RESULT CVideoPort550x::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    InterlockedExchange(&m_running, 1);
    StartUnit();
    if (m_large) StartUnit(m_unit2);
    if (m_revision >= 2) m_input->InterruptEnable.Write(CVideoInputRegisters550x::INTERRUPTS_VIDEO);
    if (WaitUnitReady() != RES_OK || (m_large && WaitUnitReady(m_unit2) != RES_OK)) {
        InterlockedExchange(&m_running, 0);
        return RES_NOT_INITIALIZED;
    }
    UngateClock();
    {
        CPortLock550x lock(m_bridge);
        m_input->Control.Write(m_input->Control.Read() | CVideoInputRegisters550x::CONTROL_VIDEO_RUN);
    }
    m_countdown = SYNC_COUNTDOWN;
    m_holdOff = 0;
    m_lastSlot = 7;
    // The window moves once per programming of the format: a stop that
    // does not program it again (the video path had stopped by itself while
    // the VBI path runs) leaves it moved, and the next start must not move
    // it further.
    if (m_bridge->GetSubsystemId() == WIDE_WINDOW_BOARD && !m_windowMoved) {
        const ULONG start = m_input->VideoStart.Read();
        const ULONG end = m_input->VideoEnd.Read();
        if ((end >> 16) - (start >> 16) >= 1900) {
            m_input->VideoStart.Write(start - 0x20000);
            m_input->VideoEnd.Write(end - 0x20000);
            m_windowMoved = true;
        }
    }
    return RES_OK;
}

RESULT CVideoPort550x::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    InterlockedExchange(&m_running, 0);
    ULONG control = 0xFFFFFFFF;
    for (ULONG i = 0; i < STOP_READS; ++i) {
        if (i) m_delay->SleepMs(STOP_READ_MS);
        CPortLock550x lock(m_bridge);
        control = m_input->Control.Read();
        if (control == 0xFFFFFFFF) continue;
        if (control > CVideoInputRegisters550x::CONTROL_WITHOUT_VIDEO)
            m_input->Control.Write(control & CVideoInputRegisters550x::CONTROL_WITHOUT_VIDEO);
        break;
    }
    if (control == 0xFFFFFFFF) control = 0;
    const bool videoRunning = control > CVideoInputRegisters550x::CONTROL_WITHOUT_VIDEO;
    if (videoRunning) m_delay->SleepMs(STOP_SETTLE_MS);
    GateClock();
    CRegister* vbiRegisters[5] = {&m_input->VbiStart, &m_input->VbiEnd, &m_input->Vbi380, &m_input->VbiBase,
                                  &m_input->VbiPitch};
    ULONG saved[5] = {};
    bool vbiIdle;
    {
        // Decided on the current word: the VBI port may have started since
        // the first read, and a reset now would stop it.
        CPortLock550x lock(m_bridge);
        const ULONG now = m_input->Control.Read();
        vbiIdle = now == 0xFFFFFFFF || (now & CVideoInputRegisters550x::CONTROL_VBI_RUNNING) == 0;
        if (vbiIdle) {
            // The VBI path's registers go back in the same hold: a VBI
            // SetFormat in between would otherwise be overwritten by the
            // values saved before it.
            for (ULONG i = 0; i < 5; ++i) saved[i] = vbiRegisters[i]->Read();
            m_input->Control.Write(CVideoInputRegisters550x::CONTROL_RESET);
            m_input->InterruptEnable.Write(0);
            m_input->StatusClear.Write(CVideoInputRegisters550x::INTERRUPTS_VIDEO);
            for (ULONG i = 0; i < 5; ++i) vbiRegisters[i]->Write(saved[i]);
        }
    }
    RESULT result = RES_OK;
    // The block reset also cleared the video window, size and DMA registers:
    // a port stopped before it ever ran (a stream's stop on the way to run)
    // must get its stored format back as well, or it would start with none.
    if (videoRunning || (vbiIdle && FormatStored())) {
        ULONG block[PORT_FORMAT_WORDS];
        RtlCopyMemory(block, m_block, sizeof(block));
        if (Configure(block) != RES_OK) result = RES_NOT_INITIALIZED;
    }
    return result;
}

RESULT CVideoPort550x::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    InterlockedExchange(&m_running, 0);
    ParkClock();
    ClearBlock();
    return RES_OK;
}

void CVideoPort550x::OnPowerUp(bool frequencyChanged) {
    if (frequencyChanged) {
        CPortLock550x lock(m_bridge);
        m_input->Control.Write(CVideoInputRegisters550x::CONTROL_RESET);
    }
    ResetFlags();
}

// With field pairs a slot's frame sits in two hardware buffers, the first
// of them chosen by the phase it was programmed in.
ULONG CVideoPort550x::HeldFrames(PortFrameRecord held[TABLES]) {
    if (!FieldPairs()) return CPort550x::HeldFrames(held);
    for (ULONG slot = 0; slot < TABLES / 2; ++slot)
        held[slot] = m_records[m_phase ? (m_phaseOffset + 2 * slot + 1) & 7 : 2 * slot];
    return TABLES / 2;
}

RESULT CVideoPort550x::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!frame || !frame->pageTable) return RES_INVALID_ARG;
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    const bool scratch = frame->state == FRAME_SCRATCH;
    // Bounded by the two table pages (unit p and p + 1) the frame can use.
    if (frame->tableLength > 2 * PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    if (m_large) {
        if (frame->tableLength > PAGE_TABLE_BYTES && !frame->secondPageTable && !scratch) return RES_INVALID_ARG;
    } else if (frame->tableLength > PAGE_TABLE_BYTES) {
        return RES_INVALID_ARG;
    }
    if (slot >= (FieldPairs() ? TABLES / 2 : TABLES)) return RES_INVALID_ARG;

    ULONG inUse = NO_BUFFER;
    if (!m_gated) {
        const ULONG control = ReadSetControl();
        if (control == 0xFFFFFFFF) return RES_INVALID_ARG;
        inUse = CBufferAddressSetRegisters550x::BufferInUse(control);
    }
    ULONG k0 = slot, k1 = slot;
    if (FieldPairs()) {
        if (m_phase == 0) {
            k0 = 2 * slot;
            k1 = 2 * slot + 1;
        } else {
            k0 = (m_phaseOffset + 2 * slot + 1) & 7;
            k1 = (m_phaseOffset + 2 * slot + 2) & 7;
        }
    }
    m_records[k0] = *frame;
    m_records[k1] = *frame;
    if (m_records[k0].frameFlags && m_unusable) {
        *m_records[k0].frameFlags = 0xFFFFFFFF;
        --m_unusable;
    }
    m_flags[k0] = m_flags[k1] = (UCHAR)(m_phase | FLAG_PENDING);
    if ((subformat & SUBFORMAT_HD) && m_large && scratch) {
        ++m_scratchCounter;
        const ULONG pair[2] = {k0, k1};
        for (ULONG k : pair) {
            m_records[k].secondPageTable = m_records[k].pageTable;
            m_records[k].firstPageOffset = 0;
            m_records[k].tableLength = 2 * PAGE_TABLE_BYTES;
            m_records[k].mapNumber = m_scratchCounter;
            m_flags[k] |= FLAG_SCRATCH;
        }
    }
    if (FieldPairs()) {
        if (!(subformat & SUBFORMAT_FIRST_FIELD)) m_flags[m_phase == 0 ? k0 : k1] |= FLAG_BLANK;
        if (!(subformat & SUBFORMAT_SECOND_FIELD)) m_flags[m_phase == 0 ? k1 : k0] |= FLAG_BLANK;
    }
    return ProgramPending(inUse);
}

// Copies the table of every hardware buffer with the pending flag, except
// the buffer being filled, into the unit's table page and sets its offset.
RESULT CVideoPort550x::ProgramPending(ULONG inUse) {
    // The buffer whose table pages were last written from a record's own
    // tables: with field pairs the frame's other buffer copies them.
    ULONG written = TABLES;
    for (ULONG b = 0; b < TABLES; ++b) {
        if (!(m_flags[b] & FLAG_PENDING) || b == inUse) continue;
        const PortFrameRecord& record = m_records[b];
        const bool blank = (m_flags[b] & FLAG_BLANK) != 0;
        const ULONG length = record.tableLength;
        ULONG split = 0;
        if (length > PAGE_TABLE_BYTES) split = length - PAGE_TABLE_BYTES;
        CDmaBuffer* first = (blank || !record.pageTable) ? m_blank : record.pageTable;
        CDmaBuffer* second = nullptr;
        if (split) {
            if (blank) {
                second = m_blank;
            } else if (!record.secondPageTable) {
                return RES_STOP_PROGRAMMING;
            } else {
                second = record.secondPageTable;
            }
        }
        // The record's own tables carry its mapped pages; a blank table is
        // copied whole, and so are the pages of a buffer just written from
        // the same record.
        const bool own = first == record.pageTable && (!split || second == record.secondPageTable);
        const PortFrameRecord* frame = own ? &record : nullptr;
        if (own && written < TABLES && SameTable(m_records[written], record)) {
            first = m_tables[written];
            second = split ? m_tables2[written] : nullptr;
            frame = nullptr;
        }
        if (CopyTable(b, frame, first, length - split) != RES_OK) continue;
        if (split && CopyTable(b, frame, second, split, true) != RES_OK) continue;
        if (own && frame) written = b;
        m_set->Offset.Write(b, record.firstPageOffset & 0xFFFF);
        m_flags[b] = 0;
    }
    return RES_OK;
}

// A phase change moves every slot to other hardware buffers, so the frames
// programmed in the old phase can no longer come out as captured: they are
// marked unusable, and every hardware buffer except the one being filled
// gets the blank table, so that the chip never writes into a frame that the
// stream retires in the new phase (its pages may already be given back).
// The buffer being filled belongs to a slot the stream retires only after it.
void CVideoPort550x::AbandonFramesInFlight(ULONG inUse) {
    for (ULONG b = 0; b < TABLES; ++b) {
        if (m_records[b].frameFlags) *m_records[b].frameFlags = 0xFFFFFFFF;
        // Marked once: the copy of the buffer being filled stays until the
        // buffer is programmed again, after its frame has gone back.
        m_records[b].frameFlags = nullptr;
        if (b == inUse) continue;
        m_records[b] = m_blankRecord;
        m_flags[b] = (UCHAR)(m_phase | FLAG_PENDING | FLAG_BLANK);
    }
    (void)ProgramPending(inUse);
}

RESULT CVideoPort550x::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    if (m_gated) {
        *slot = 0;
        return RES_OK;
    }
    const ULONG bs = ReadSetControl();
    const ULONG st = m_input->Status.Read();
    if (m_revision < 2) {
        m_input->StatusClear.Write(st);
        m_set->Control.Write(bs | 7);
    }
    if (st & STATUS_ERRORS) {
        m_input->StatusClear.Write(st & STATUS_ERRORS);
        return RES_NOT_INITIALIZED;
    }
    if (bs == 0xFFFFFFFF) return RES_NOT_INITIALIZED;
    const ULONG idx = CBufferAddressSetRegisters550x::BufferInUse(bs);
    if (!FieldPairs()) {
        *slot = idx;
        return RES_OK;
    }
    const ULONG parity = idx & 1;
    const ULONG field = (st >> 30) & 1;
    ULONG value;
    if (m_phase == 0) {
        value = (idx >> 1) & 3;
    } else {
        ULONG i = idx;
        if (i <= 4) i += 8;
        if ((i & 1) == 0) i -= 1;
        value = (i - 4) >> 1;
    }
    if (m_holdOff) {
        --m_holdOff;
    } else if (m_countdown != 0 && value != m_lastSlot) {
        const bool mismatch = m_phase == 0 ? field == parity : field != parity;
        if (mismatch) {
            AbandonFramesInFlight(idx);
            m_phase ^= 1;
            m_holdOff = HOLD_OFF;
            if (m_unusable < UNUSABLE_FRAMES) m_unusable = UNUSABLE_FRAMES;
        }
        --m_countdown;
    }
    m_lastSlot = value;
    *slot = value;
    return RES_OK;
}
