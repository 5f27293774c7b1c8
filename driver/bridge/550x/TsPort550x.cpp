/*
 * Programs one input block, its page tables and its buffer address set so that a stream or video
 * fields land in the caller's frames. SetFormat stores a format and Configure turns it into
 * register values; ProgramBuffer then fills slots, Start opens the data path, GetBufferStatus
 * tells which slot is in use, and Stop configures the input again for the next run. Buffers are
 * programmed after the format, because Configure initialises the tables and clears the records.
 * For video a slot spans two neighbouring tables, and m_phase, shared by ProgramFieldPair and
 * GetBufferStatus, tells whether that pair begins at an even or an odd table.
 */
#include "driver/bridge/550x/TsPort550x.h"

#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/InputMask550x.h"
#include "driver/bridge/550x/PageTableRegisters550x.h"
#include "driver/bridge/550x/TsInputRegisters550x.h"
#include "driver/frame/os/OsDelay.h"

namespace {
// Bits 1 and 2 tell which of the two fields the frame receives; a field whose bit is missing goes
// to the blank table.
constexpr ULONG SUBFORMAT_FIRST_FIELD = 1;
constexpr ULONG SUBFORMAT_SECOND_FIELD = 2;
// Serves as mask and as value: both field bits plus bit 4, the bit FieldPairs() tests.
constexpr ULONG SUBFORMAT_WOVEN = 7;
// Only moves the field offset from the second base to the first in Configure; it lies outside the
// three bits that choose the kind.
constexpr ULONG SUBFORMAT_50HZ = 64;

// Kinds 5 to 7 have bit 4 and at least one field bit. 71 (7 + 64) gives kind 7 and passes; 4 names
// no field and is refused.
bool VideoSubformatSupported(ULONG subformat) {
    const ULONG kind = subformat & 7;
    return kind >= 5 && kind <= 7;
}
} // namespace

CTsPort550x::CTsPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                         CTsInputRegisters550x* input, ULONG port, ULONG vector, CInputMask550x* inputMask,
                         CClockUnit550x* clock, COsServicesBase* os, CPortBridge550x* bridge)
    : CPort550x(units, set, port, (LONG)port + 1, clock, os, bridge),
      m_input(input),
      m_inputMask(inputMask) {
    (void)vector; // the vector is the port number
    // An invalid argument takes precedence over the port range. A port outside the range keeps the
    // status the base class gave it and is not built, so the methods that test m_status refuse to
    // work.
    if (!input || !inputMask) m_status = RES_INVALID_ARG;
    if (m_status == RES_INVALID_ARG) return;
    if (port < FIRST_PORT || port > LAST_PORT) return;
    Build(true);
}

// Gives 24 (8 + 16) below chip revision 2 and 26 from revision 2 on, where video (2) is added.
RESULT CTsPort550x::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = PORT_TYPE_TS | PORT_TYPE_MPEG | (m_revision >= 2 ? (ULONG)PORT_TYPE_VIDEO : 0u);
    return RES_OK;
}

// The vector and the start minimum are filled in even when the type is refused; the slot count is
// then 0. typeMask must name exactly one type: 8 + 16 together gives RES_INVALID_ARG.
RESULT CTsPort550x::GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_VECTOR] = m_port;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    if (typeMask == PORT_TYPE_VIDEO) {
        if ((subformat & 7) < 5) {
            layout[PORT_LAYOUT_SLOTS] = 0;
            return RES_NOT_SUPPORTED;
        }
        layout[PORT_LAYOUT_SLOTS] = 4;
        return RES_OK;
    }
    if (typeMask == PORT_TYPE_TS || typeMask == PORT_TYPE_MPEG) {
        layout[PORT_LAYOUT_SLOTS] = TABLES;
        return RES_OK;
    }
    layout[PORT_LAYOUT_SLOTS] = 0;
    return RES_INVALID_ARG;
}

RESULT CTsPort550x::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!format || !WordsPresent(format->block)) return RES_INVALID_ARG;
    const ULONG type = format->block[PORT_WORD_TYPE];
    if (type == PORT_TYPE_VIDEO) {
        if (m_revision < 2 || !VideoSubformatSupported(format->block[PORT_WORD_SUBFORMAT])) return RES_NOT_SUPPORTED;
    } else if (type != PORT_TYPE_TS && type != PORT_TYPE_MPEG) {
        return RES_NOT_SUPPORTED;
    }
    // Tested before StoreBlock, while the block still shows whether a format was held. The first
    // format after construction or Reset finds the clock parked and the input idle, so both are
    // woken and given 1 ms before Configure programs them.
    if (!FormatStored()) {
        RestoreClock();
        m_input->Idle.Write(0);
        m_delay->SleepMs(1);
    }
    StoreBlock(format->block);
    return Configure(format->block) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

RESULT CTsPort550x::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    StoreBlock(block);
    // The input is reset and the page tables are initialised between the beginning and the end of
    // the address set's reset. If that reset does not finish, the method returns before any format
    // register of the input is written.
    m_input->Reset.Write(1);
    BeginAddressReset();
    InitPageTables(false);
    RtlZeroMemory(m_records, sizeof(m_records));
    m_blankRecord = {};
    m_blankRecord.pageTable = m_blank;
    m_blankRecord.tableLength = PAGE_TABLE_BYTES;
    const RESULT reset = FinishAddressReset();
    if (reset != RES_OK) return reset;
    m_input->ModuleId.Read();

    const ULONG lines = m_block[PORT_WORD_HEIGHT];
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    // Bits per line to bytes: 8 * 188 / 8 = 188 for a packet, 16 * 720 / 8 = 1440 for a video
    // line.
    m_input->LineBytes.Write(m_block[PORT_WORD_BITS] * m_block[PORT_WORD_WIDTH] / 8);
    m_input->Pitch.Write(m_block[PORT_WORD_STRIDE]);
    ULONG firstOffset = 0, secondOffset = 0;
    switch (m_block[PORT_WORD_TYPE]) {
    case PORT_TYPE_VIDEO: {
        m_input->Control.Write(CTsInputRegisters550x::CONTROL_VIDEO);
        m_input->VideoMode.Write(2);
        ULONG size;
        if ((subformat & SUBFORMAT_WOVEN) == SUBFORMAT_WOVEN) {
            m_input->Lines.Write(lines / 2);
            m_input->Pitch.Write(WOVEN_PITCH);
            size = (lines / 2 + 2) | m_block[PORT_WORD_WIDTH] << 16;
            if (subformat & SUBFORMAT_50HZ) {
                firstOffset = FIELD_OFFSET;
            } else {
                secondOffset = FIELD_OFFSET;
            }
        } else {
            m_input->Lines.Write(lines);
            m_input->Pitch.Write(FIELD_OFFSET);
            size = (lines + 2) | m_block[PORT_WORD_WIDTH] << 16;
        }
        m_input->VideoSize.Write(size);
        break;
    }
    case PORT_TYPE_TS:
    case PORT_TYPE_MPEG:
        m_input->Control.Write(m_block[PORT_WORD_TYPE] == PORT_TYPE_TS ? CTsInputRegisters550x::CONTROL_TS
                                                                       : CTsInputRegisters550x::CONTROL_ENCODER);
        m_input->Lines.Write(lines);
        break;
    default:
        m_input->Control.Write(CTsInputRegisters550x::CONTROL_TS);
        break;
    }
    // Each port owns a 2 MB window of DMA addresses: port 6 starts at 6 << 21 = 0xC00000.
    m_input->FirstBase.Write((m_port << 21) + firstOffset);
    m_input->SecondBase.Write((m_port << 21) + secondOffset);
    return RES_OK;
}

// The run bits are written last, after the unit reports ready, the clock is ungated and the
// input's interrupt mask is open. If the unit does not become ready the input's control register
// stays untouched and m_running is not set.
RESULT CTsPort550x::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    StartUnit();
    if (m_revision >= 2) m_input->InterruptEnable.Write(CTsInputRegisters550x::INTERRUPTS_ALL);
    if (WaitUnitReady() != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG value = m_input->Control.Read() | CTsInputRegisters550x::CONTROL_RUN;
    UngateClock();
    // The mask is set in one locked read-modify-write: the other inputs'
    // ports change their bits from other capture paths.
    if (m_revision >= 2 && VideoMode()) m_inputMask->Set(CInputMask550x::PortMask(m_port));
    m_input->Control.Write(value);
    m_running = 1;
    return RES_OK;
}

// The power-up configured the input afresh: no buffer is being filled, so
// every slot's table is written again.
void CTsPort550x::ForgetRunningInput() { m_running = 0; }

RESULT CTsPort550x::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    GateClock();
    const ULONG control = m_input->Control.Read();
    // Phase 0 goes with the unswapped bases that Configure writes further down.
    m_phase = 0;
    m_running = 0;
    // The mask goes whether or not the input still runs: a power-up while
    // the port ran configured the input afresh without its run bits, and
    // the bits its Start set would otherwise stay in the mask for good.
    const bool video = m_revision >= 2 && VideoMode();
    if (!(control & CTsInputRegisters550x::CONTROL_RUN)) {
        if (video) m_inputMask->Clear(CInputMask550x::PortMask(m_port));
        return RES_OK;
    }
    // The run bits go first, and the input gets 25 ms to settle before its interrupts are disabled
    // and its status is cleared.
    m_input->Control.Write(control & ~CTsInputRegisters550x::CONTROL_RUN);
    m_delay->SleepMs(STOP_SETTLE_MS);
    m_input->InterruptEnable.Write(0);
    m_input->StatusClear.Write(CTsInputRegisters550x::STATUS_CLEAR_ALL);
    if (video) m_inputMask->Clear(CInputMask550x::PortMask(m_port));
    // Configure stores its argument into m_block, so it gets a copy instead of a pointer to its
    // own destination. It also clears the frame records, so buffers must be programmed again
    // before the next Start.
    ULONG block[PORT_FORMAT_WORDS];
    RtlCopyMemory(block, m_block, sizeof(block));
    return Configure(block) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

RESULT CTsPort550x::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // With the block cleared, the next SetFormat takes its first-format path and restores the
    // clock parked here.
    ClearBlock();
    ParkClock();
    return RES_OK;
}

RESULT CTsPort550x::WriteControl(const ULONG* value) {
    if (!value || !m_input) return RES_INVALID_ARG;
    m_input->Control.Write(*value);
    m_input->Control.Read();
    return RES_OK;
}

RESULT CTsPort550x::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // A field pair uses two of the eight tables, so only slots 0 to 3 exist in that mode.
    if (FieldPairs() && slot >= TABLES / 2) return RES_INVALID_ARG;
    if (slot >= TABLES) return RES_INVALID_ARG;
    // Checked before anything is copied: a table longer than the port's
    // table page would overrun it.
    RESULT r = CheckFrame(frame);
    if (r != RES_OK) return r;
    const ULONG inUse = CBufferAddressSetRegisters550x::BufferInUse(ReadSetControl());
    m_records[slot] = *frame;
    if (FieldPairs()) return ProgramFieldPair(slot, frame, inUse);
    // The table of the buffer being filled is left alone, since the engine may be walking it; its
    // offset is still written.
    if (!(m_running && slot == inUse)) {
        r = CopyTable(slot, frame, frame->pageTable, frame->tableLength);
        if (r != RES_OK) return r;
    }
    m_set->Offset.Write(slot, frame->firstPageOffset & 0xFFFF);
    return RES_OK;
}

// Maps a slot to tables k0 and k1. In phase 0 slot 1 uses 2 and 3; in phase 1 it uses 3 and 4, and
// slot 3 uses 7 and, wrapping, 0.
RESULT CTsPort550x::ProgramFieldPair(ULONG slot, PortFrameRecord* frame, ULONG inUse) {
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    const PortFrameRecord* first = frame;
    const PortFrameRecord* second = frame;
    // The blank record stands in for the field not wanted. Swapping its place with the phase keeps
    // it on the same table parity: subformat 5 puts it on the odd tables and subformat 6 on the
    // even ones, in either phase.
    if (!(subformat & SUBFORMAT_FIRST_FIELD)) {
        if (m_phase == 0) first = &m_blankRecord; else second = &m_blankRecord;
    }
    if (!(subformat & SUBFORMAT_SECOND_FIELD)) {
        if (m_phase == 0) second = &m_blankRecord; else first = &m_blankRecord;
    }
    m_blankRecord.firstPageOffset = frame->firstPageOffset;
    ULONG k0, k1;
    if (m_phase == 0) {
        k0 = 2 * slot;
        k1 = 2 * slot + 1;
    } else {
        k0 = 2 * slot + 1;
        k1 = (2 * slot + 2) & 7;
    }
    // A table being filled is skipped along with its offset, while its partner is still updated.
    // Both copies come before the first offset write, so a failed copy leaves the offsets
    // unchanged.
    const bool busy0 = m_running && k0 == inUse;
    const bool busy1 = m_running && k1 == inUse;
    if (!busy0) {
        RESULT r = CopyTable(k0, first, first->pageTable, first->tableLength);
        if (r != RES_OK) return r;
    }
    if (!busy1) {
        RESULT r = CopyTable(k1, second, second->pageTable, second->tableLength);
        if (r != RES_OK) return r;
    }
    if (!busy0) m_set->Offset.Write(k0, first->firstPageOffset & 0xFFFF);
    if (busy1) return RES_OK;
    m_set->Offset.Write(k1, second->firstPageOffset & 0xFFFF);
    return RES_OK;
}

// Exchanges the field offset between the bases when the phase flips; a second call restores them.
// The bases differ only in woven mode, so for subformats 5 and 6 this changes nothing.
void CTsPort550x::SwapBases() {
    const ULONG first = m_input->FirstBase.Read();
    const ULONG second = m_input->SecondBase.Read();
    m_input->FirstBase.Write(second);
    m_input->SecondBase.Write(first);
}

RESULT CTsPort550x::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    const ULONG bs = ReadSetControl();
    // The block status is read at every interrupt; only the field pairs use
    // its value.
    const ULONG st = m_input->Status.Read();
    // Before revision 2 the interrupt is acknowledged here, in the input block and by writing the
    // set's control back with its low three bits set.
    if (m_revision < 2) {
        m_input->StatusClear.Write(CTsInputRegisters550x::INTERRUPTS_ALL);
        m_set->Control.Write(bs | 7);
    }
    // All ones is what reads return once the card is gone, so no slot is derived from it.
    if (bs == 0xFFFFFFFF) return RES_NOT_INITIALIZED;
    const ULONG idx = CBufferAddressSetRegisters550x::BufferInUse(bs);
    // Without pairs the table index is the slot. With pairs the mapping of ProgramFieldPair is
    // undone: table 0 in phase 1 gives (0 - 1) & 7 = 7, then 7 >> 1 = slot 3.
    if (!FieldPairs()) {
        *slot = idx;
        return RES_OK;
    }
    *slot = ((idx - m_phase) & 7) >> 1;
    if (st & CTsInputRegisters550x::STATUS_FIELD_EVENTS) {
        m_input->StatusClear.Write(st & CTsInputRegisters550x::STATUS_FIELD_EVENTS);
    }
    // Brings status bits 10 and 11 down to 256 and 512. Neither or both set identifies no single
    // field, and the phase stays.
    const ULONG field = (st >> 2) & 0x300;
    if (field != 256 && field != 512) return RES_OK;
    // Table 3 with field 256 gives 3 + 1 = 4, even, so the phase must be 0; with field 512 it
    // stays 3, odd, so the phase must be 1. The bases are swapped only when the phase really
    // changes; the slot already returned used the old phase.
    const bool even = ((idx + (field == 256 ? 1 : 0)) & 1) == 0;
    if (m_phase == 1 && even) {
        m_phase = 0;
        SwapBases();
    } else if (m_phase == 0 && !even) {
        m_phase = 1;
        SwapBases();
    }
    return RES_OK;
}
