#include "driver/bridge/550x/VbiPort550x.h"

#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/PortLock550x.h"
#include "driver/bridge/550x/VideoInputRegisters550x.h"
#include "driver/frame/os/OsDelay.h"

namespace {
constexpr ULONG SUBFORMAT_DECODER_MODE = 0x100;
constexpr ULONG SUBFORMAT_50HZ = 64;
constexpr ULONG PAL_FIELD_LINES = 287;

LONG ClockIdOf(ULONG port) { return port == 2 ? 14 : port == 5 ? 15 : 0; }
} // namespace

CVbiPort550x::CVbiPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                           CVideoInputRegisters550x* input, ULONG port, ULONG vector, CClockUnit550x* clock,
                           COsServicesBase* os, CPortBridge550x* bridge)
    : CPort550x(units, set, port, ClockIdOf(port), clock, os, bridge), m_input(input) {
    (void)vector; // the vector is the port number
    if (!input) m_status = RES_INVALID_ARG;
    if (m_status == RES_INVALID_ARG) return;
    if (port != 2 && port != 5) return;
    m_input->Control.Write(CVideoInputRegisters550x::CONTROL_RESET);
    Build(false);
}

RESULT CVbiPort550x::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = PORT_TYPE_VBI;
    return RES_OK;
}

RESULT CVbiPort550x::GetBufferLayout(ULONG typeMask, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout || typeMask != PORT_TYPE_VBI) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_SLOTS] = TABLES;
    layout[PORT_LAYOUT_VECTOR] = m_port;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    return RES_OK;
}

RESULT CVbiPort550x::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!format || !WordsPresent(format->block) || format->block[PORT_WORD_TYPE] != PORT_TYPE_VBI) {
        return RES_INVALID_ARG;
    }
    if (!FormatStored()) RestoreClock();
    StoreBlock(format->block);
    return Configure(format->block) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

RESULT CVbiPort550x::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    StoreBlock(block);
    BeginAddressReset();
    InitPageTables(false);
    RtlZeroMemory(m_records, sizeof(m_records));
    m_lineCount = 0;
    m_correction = 0;
    {
        // The mode word is the video path's too (its SetFormat writes it
        // whole, from another application's pin): the read-modify-write and
        // the other shared words go in under the ports' lock, the address
        // reset's polling wait outside it.
        CPortLock550x lock(m_bridge);
        m_input->ModuleId.Read();
        m_input->Word020.Write(0);
        m_input->Word024.Write(0);
        m_input->Word040.Write(0);
        m_input->Mode.Write(m_input->Mode.Read() | CVideoInputRegisters550x::MODE_BASE);
        m_input->Word284.Write(0);
        const ULONG firstLine = m_block[PORT_WORD_FIRST_LINE];
        m_input->VbiStart.Write(firstLine + 1);
        m_input->VbiEnd.Write((firstLine + m_block[PORT_WORD_HEIGHT]) | VBI_WINDOW_END_X);
        m_input->Vbi380.Write(0);
        m_input->VbiBase.Write(m_port << 21);
        m_input->VbiPitch.Write(m_block[PORT_WORD_STRIDE]);
    }
    return FinishAddressReset();
}

RESULT CVbiPort550x::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    StartUnit();
    if (m_revision >= 2) m_input->InterruptEnable.Write(CVideoInputRegisters550x::INTERRUPTS_VBI);
    if (WaitUnitReady() != RES_OK) return RES_NOT_INITIALIZED;
    UngateClock();
    CPortLock550x lock(m_bridge);
    m_input->Control.Write(m_input->Control.Read() | CVideoInputRegisters550x::CONTROL_VBI_RUN);
    return RES_OK;
}

CRegister* CVbiPort550x::SavedRegister(ULONG index) {
    CRegister* registers[SAVED_REGISTERS] = {
        &m_input->Word0FF4,   &m_input->Word020,   &m_input->Word024,      &m_input->Word040,
        &m_input->Mode,       &m_input->Word160,   &m_input->Word164,      &m_input->Word284,
        &m_input->VideoStart, &m_input->VideoEnd,  &m_input->VideoSize,    &m_input->OutputFormat,
        &m_input->VideoBase,  &m_input->VideoPitch, &m_input->Word348,     &m_input->Word34C,
        &m_input->Word350,    &m_input->SecondBase, &m_input->Word358,     &m_input->Word35C,
    };
    return index < SAVED_REGISTERS ? registers[index] : nullptr;
}

RESULT CVbiPort550x::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    ULONG control = 0xFFFFFFFF;
    for (ULONG i = 0; i < STOP_READS; ++i) {
        if (i) m_delay->SleepMs(STOP_READ_MS);
        CPortLock550x lock(m_bridge);
        control = m_input->Control.Read();
        if (control == 0xFFFFFFFF) continue;
        if (control & CVideoInputRegisters550x::CONTROL_VBI_RUNNING) m_input->Control.Write(control & CVideoInputRegisters550x::CONTROL_WITHOUT_VBI);
        break;
    }
    if (control == 0xFFFFFFFF) control = 0;
    const bool vbiRunning = (control & CVideoInputRegisters550x::CONTROL_VBI_RUNNING) != 0;
    if (vbiRunning) m_delay->SleepMs(STOP_SETTLE_MS);
    GateClock();
    ULONG saved[SAVED_REGISTERS] = {};
    bool videoIdle;
    {
        // Decided on the current word: the video port or its worker may have
        // started the video path since the first read.
        CPortLock550x lock(m_bridge);
        const ULONG now = m_input->Control.Read();
        videoIdle = now == 0xFFFFFFFF || (now & CVideoInputRegisters550x::CONTROL_VIDEO_RUNNING) == 0;
        if (videoIdle) {
            // The video path's registers go back in the same hold: a video
            // SetFormat in between would otherwise be overwritten by the
            // values saved before it. Index 4 is the mode word.
            for (ULONG i = 0; i < SAVED_REGISTERS; ++i) saved[i] = SavedRegister(i)->Read();
            m_input->Control.Write(CVideoInputRegisters550x::CONTROL_RESET);
            m_input->InterruptEnable.Write(0);
            m_input->StatusClear.Write(CVideoInputRegisters550x::INTERRUPTS_VIDEO);
            // Or-ed, not added: the saved word may hold the bit already (an
            // earlier stop put it back), and a sum would carry into bit 11.
            if (m_block[PORT_WORD_SUBFORMAT] & SUBFORMAT_DECODER_MODE) saved[4] |= CVideoInputRegisters550x::MODE_DECODER;
            for (ULONG i = 0; i < SAVED_REGISTERS; ++i) SavedRegister(i)->Write(saved[i]);
        }
    }
    // The block reset also cleared the VBI window and DMA registers: a port
    // stopped before it ever ran (a stream's stop on the way to run) must
    // get its stored format back as well, or it would start with no window.
    if (vbiRunning || (videoIdle && FormatStored())) {
        ULONG block[PORT_FORMAT_WORDS];
        RtlCopyMemory(block, m_block, sizeof(block));
        Configure(block);
    }
    return RES_OK;
}

RESULT CVbiPort550x::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    ParkClock();
    ClearBlock();
    return RES_OK;
}

RESULT CVbiPort550x::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (slot < TABLES && frame && frame->frameFlags && CheckFrame(frame) == RES_OK) *frame->frameFlags = slot;
    return SimpleProgramBuffer(slot, frame);
}

RESULT CVbiPort550x::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    const ULONG value = ReadSetControl();
    if (value == 0xFFFFFFFF) return RES_NOT_INITIALIZED;
    if (m_revision < 2) m_set->Control.Write(value | 7);
    *slot = CBufferAddressSetRegisters550x::BufferInUse(value);
    ULONG* flags = m_records[*slot].frameFlags;
    if (!flags) return RES_OK;
    const ULONG status = m_input->Status.Read();
    const ULONG control = m_input->Control.Read();
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    if ((control & CVideoInputRegisters550x::CONTROL_VIDEO_RUNNING) == 0) {
        // The correction was the window's: without a running video path
        // there is none, and the next window is measured afresh.
        m_lineCount = 0;
        m_correction = 0;
    } else if (subformat & SUBFORMAT_DECODER_MODE) {
        m_correction = 0;
    } else if (m_lineCount == 0) {
        m_lineCount = (m_input->VideoEnd.Read() & 0xFFFF) - (m_input->VideoStart.Read() & 0xFFFF);
        m_correction = (m_lineCount == PAL_FIELD_LINES && (subformat & SUBFORMAT_50HZ)) ? 1 : 0;
    }
    *flags = (status >> 31) + m_correction;
    return RES_OK;
}
