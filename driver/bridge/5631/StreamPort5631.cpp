/*
 * Drives the stream ports: it takes the port's settings from a table, owns the page-table set-up
 * and programs the DMA channel for VBI, audio or transport-stream data. SetFormat checks the
 * format, takes the clock and passes the block to Configure, which selects the port, resets the
 * engine and writes the channel registers. ProgramBuffer fills one slot's page table and keeps the
 * frame record, from which Configure later recomputes the slot addresses. The stored format block
 * also lets SetPowerState repeat the configuration. SetParameter and SetMode merely store values
 * that reach the hardware with the next Configure.
 */
#include "driver/bridge/5631/StreamPort5631.h"

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"

namespace {

// One row per port, found by port number minus FIRST_PORT, so the order of the rows matters.
struct StreamPortEntry {
    ULONG type;
    ULONG clockConsumer;
    ULONG configuration;
    ULONG select; // DMA control offset of the port's select register
};

// Ports 4 to 12.
const StreamPortEntry kStreamPorts[] = {
    {PORT_TYPE_VBI, 2, 0, 0x090},   {PORT_TYPE_VBI, 2, 0, 0x084},   {PORT_TYPE_AUDIO, 1, 4, 0x088},
    {PORT_TYPE_AUDIO, 1, 4, 0x08C}, {PORT_TYPE_TS, 32, 0, 0x094},   {PORT_TYPE_TS, 32, 0, 0x098},
    {PORT_TYPE_TS, 32, 17, 0x09C},  {PORT_TYPE_TS, 32, 17, 0x0A0},  {PORT_TYPE_TS, 32, 385, 0x0A4},
};

constexpr ULONG kSecondSelect = 0x0B0; // port 12's second select register
constexpr ULONG kPort12Window = 0x1A00000;
constexpr ULONG kAudioFramesPerLine = 192;
constexpr ULONG kModeAudioTs = 668;
constexpr ULONG kModeVbi = 656;
constexpr ULONG kVbiBlockControl = 44;

// Writes a DMA control register by its offset in the block.
void WriteDmaControl(CDmaControlRegisters* regs, ULONG offset, ULONG value) {
    // The ranges are tested from the highest down, and the distance from the range's base divided
    // by 4 is the table index: 0x20C gives Arbiter 3, and 0x0A4 gives ChannelSetup 9. Offsets must
    // be at least 0x080, or the last subtraction would wrap.
    if (offset >= 0x200) regs->Arbiter.Write((offset - 0x200) / 4, value);
    else if (offset >= 0x180) regs->GroupB.Write((offset - 0x180) / 4, value);
    else if (offset >= 0x100) regs->GroupA.Write((offset - 0x100) / 4, value);
    else regs->ChannelSetup.Write((offset - 0x080) / 4, value);
}

} // namespace

CStreamPort5631::CStreamPort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                                 CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector,
                                 COsServicesBase* os, CClockManager5631* clock, CSramWindow* sram,
                                 CTransferUnit* transferUnit)
    : CCapturePort5631(common, channelBlock, dmaControl, portNumber, vector, os, clock) {
    if (!common || !channelBlock || !dmaControl || !os || !clock || !sram || !transferUnit) {
        m_status = RES_INVALID_ARG;
        return;
    }
    if (portNumber < FIRST_PORT || portNumber > LAST_PORT) return; // status stays 17
    const StreamPortEntry& entry = kStreamPorts[portNumber - FIRST_PORT];
    m_portType = entry.type;
    m_clockConsumer = entry.clockConsumer;
    m_configuration = entry.configuration;
    // Windows are 2 MB apart: port 4 gets 5 << 21 = 0xA00000. The constant for port 12 equals 13
    // << 21, so it continues the same series.
    m_window = portNumber == CONTROL_PORT ? kPort12Window : (portNumber + 1) << 21;
    m_unit = common->Unit[portNumber + 1];
    if (!m_unit || !channelBlock->Channel[0]) return;
    // The pages must exist before SetUpTables fills them. Any failure up to the end of the
    // constructor leaves a status other than RES_OK, and the methods that touch hardware then
    // refuse to work.
    RESULT result = AllocatePages(HARDWARE_BUFFERS);
    if (result != RES_OK) {
        m_status = result;
        return;
    }
    result = SetUpTables(true);
    if (result != RES_OK) {
        m_status = result;
        return;
    }
    // The port starts deselected; SelectPort writes a non-zero value here once a format is
    // configured.
    WriteDmaControl(m_dmaControl, entry.select, 0);
    if (portNumber == CONTROL_PORT) {
        WriteDmaControl(m_dmaControl, kSecondSelect, 0);
        m_clock->ReleaseClock(m_clockConsumer, portNumber);
    }
    m_status = RES_OK;
}

CStreamPort5631::~CStreamPort5631() = default;

// Fills the tables of all hardware buffers. With program set it also writes the unit's control
// register and table addresses, as construction and power-up need; Configure passes false and just
// refills the tables.
RESULT CStreamPort5631::SetUpTables(bool program) {
    RESULT result = FillTables(m_tables, HARDWARE_BUFFERS);
    if (result != RES_OK || !program) return result;
    m_unit->Control.Write(7);
    ProgramTableAddresses(m_unit, m_tables);
    return RES_OK;
}

RESULT CStreamPort5631::GetBufferLayout(ULONG typeMask, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) {
    // The mask must equal the port's type exactly; a mask with further bits set is refused.
    if (!layout || typeMask != m_portType) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_SLOTS] = HARDWARE_BUFFERS;
    layout[PORT_LAYOUT_VECTOR] = m_vector;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    return RES_OK;
}

// The current slot is in status bits 26 to 28, so 0x0C000000 means slot 3. A port that is not
// running reports slot 0 without touching the hardware.
RESULT CStreamPort5631::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    if (!m_running) {
        *slot = 0;
        return RES_OK;
    }
    CDmaChannelRegisters* channel = Channel0();
    ULONG status = channel->Status.Read();
    const ULONG interrupts = channel->InterruptStatus.Read();
    // Writes back just the bits that were read, so an interrupt raised after the read is not named
    // in the clear.
    if (interrupts) channel->InterruptStatusClear.Write(interrupts);
    if (status == STATUS_GONE) return RES_NOT_INITIALIZED;
    // The slot has not moved since the last call, so the register gets 1 microsecond and one more
    // read. If it is still the same, that slot is returned with RES_OK.
    if (((status >> 26) & 7) == ((m_lastStatus >> 26) & 7)) {
        m_delay->StallUs(1);
        status = channel->Status.Read();
        if (status == STATUS_GONE) return RES_NOT_INITIALIZED;
    }
    m_lastStatus = status;
    *slot = (status >> 26) & 7;
    return RES_OK;
}

RESULT CStreamPort5631::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // The records are dropped before the format is checked, so even a refused format forgets the
    // programmed buffers, and they must be programmed again.
    RtlZeroMemory(m_copies, sizeof(m_copies));
    if (!format) return RES_INVALID_ARG;
    for (ULONG w = PORT_WORD_BITS; w <= PORT_WORD_STRIDE; ++w) {
        if (format->block[w] == 0) return RES_INVALID_ARG;
    }
    if (format->block[PORT_WORD_TYPE] != m_portType) return RES_INVALID_ARG;
    if (TakeClock() != RES_OK) return RES_NOT_INITIALIZED;
    return Configure(format->block) == RES_OK ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT CStreamPort5631::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (slot >= HARDWARE_BUFFERS || !frame || !frame->pageTable) return RES_INVALID_ARG;
    // One table page holds 512 entries: a longer table would run past it.
    if (frame->tableLength > PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    // Kept because Configure rewrites all slot addresses from these records, also after a
    // power-up.
    m_copies[slot] = *frame;
    RESULT result = CopyTable(*frame, frame->pageTable, 0, m_tables[slot], frame->tableLength);
    if (result != RES_OK) return result;
    Channel0()->BufferAddress(slot)->Write(BufferAddress(slot, m_copies[slot]));
    if (frame->frameFlags) *frame->frameFlags = slot;
    return RES_OK;
}

RESULT CStreamPort5631::SelectPort() {
    CDmaControlRegisters* dc = m_dmaControl;
    const ULONG c = m_configuration;
    switch (m_portNumber) {
    case 4: WriteDmaControl(dc, 0x090, 5); break;
    case 5: WriteDmaControl(dc, 0x084, 5); break;
    case 6:
    case 7: {
        // Ports 6 and 7 use the same layout in two register groups, and three configuration bits
        // go to separate registers. The default 4 writes 0 to +0x4, 0 to +0x0 and 1 to +0xC.
        const ULONG group = m_portNumber == 6 ? 0x100 : 0x180;
        WriteDmaControl(dc, m_portNumber == 6 ? 0x088 : 0x08C, 1);
        WriteDmaControl(dc, group + 0x4, c & 1);
        WriteDmaControl(dc, group + 0x0, (c >> 1) & 1);
        WriteDmaControl(dc, group + 0xC, (c >> 2) & 1);
        WriteDmaControl(dc, group + 0x8, 0);
        break;
    }
    case 8: WriteDmaControl(dc, 0x094, 1); break;
    case 9: WriteDmaControl(dc, 0x098, 1); break;
    case 10:
        WriteDmaControl(dc, 0x09C, 1);
        WriteDmaControl(dc, 0x208, c & 127);
        break;
    case 11:
        WriteDmaControl(dc, 0x0A0, 1);
        WriteDmaControl(dc, 0x20C, c & 127);
        break;
    // Port 12 splits its configuration word: the low 7 bits go to 0x210 and the next 9 to 0x204.
    // The default 385 is 3 * 128 + 1, which gives 1 and 3. It is also the one port that writes the
    // mode.
    case 12:
        WriteDmaControl(dc, 0x0A4, 1);
        WriteDmaControl(dc, 0x210, c & 127);
        WriteDmaControl(dc, kSecondSelect, 1);
        WriteDmaControl(dc, 0x204, (c >> 7) & 0x1FF);
        WriteDmaControl(dc, 0x200, m_mode);
        break;
    default: return RES_INVALID_ARG;
    }
    return RES_OK;
}

RESULT CStreamPort5631::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    // SetPowerState passes m_block itself, and RtlCopyMemory does not allow overlapping ranges.
    if (block != m_block) RtlCopyMemory(m_block, block, sizeof(m_block));
    // Set before the hardware steps, so a power-up repeats the configuration even if one of them
    // fails now.
    m_blockStored = 1;
    RESULT result = SelectPort();
    if (result != RES_OK) return result;
    m_channelBlock->EngineReset.Write(1);
    result = SetUpTables(false);
    if (result != RES_OK) return result;
    (void)m_channelBlock->ModuleId.Read();

    ULONG pitch, lines, bytesPerLine, mode, blockControl = 0;
    ULONG bufferBytes = m_block[PORT_WORD_HEIGHT] * m_block[PORT_WORD_STRIDE];
    switch (m_block[PORT_WORD_TYPE]) {
    case PORT_TYPE_AUDIO:
        // Audio is laid out in lines of 192 frames. A stride of 4 gives a pitch of 768, and a
        // height of 1536 makes 6144 bytes, or 8 lines. A buffer that does not divide into whole
        // lines is refused, and the zero test keeps the remainder from dividing by zero.
        pitch = m_block[PORT_WORD_STRIDE] * kAudioFramesPerLine;
        if (pitch == 0 || bufferBytes % pitch != 0) return RES_NOT_SUPPORTED;
        lines = bufferBytes / pitch;
        bytesPerLine = pitch;
        mode = kModeAudioTs;
        break;
    case PORT_TYPE_TS:
        pitch = m_block[PORT_WORD_STRIDE];
        lines = m_block[PORT_WORD_HEIGHT];
        bytesPerLine = pitch;
        mode = kModeAudioTs;
        break;
    case PORT_TYPE_VBI:
        blockControl = kVbiBlockControl;
        // A height of 0 counts as one line. The byte count has to be set again because the product
        // above was 0, and the division below needs a line count other than 0.
        if (m_block[PORT_WORD_HEIGHT] == 0) {
            m_block[PORT_WORD_HEIGHT] = 1;
            bufferBytes = m_block[PORT_WORD_STRIDE];
        }
        lines = m_block[PORT_WORD_HEIGHT];
        pitch = m_block[PORT_WORD_STRIDE];
        bytesPerLine = bufferBytes / lines;
        mode = kModeVbi;
        break;
    default: return RES_INVALID_ARG;
    }

    m_channelBlock->BlockControl.Write(blockControl);
    m_channelBlock->Control4.Write(0);
    m_channelBlock->Control8.Write(7);
    m_channelBlock->ControlC.Write(3);

    CDmaChannelRegisters* channel = Channel0();
    CDmaDescriptorRegisters* descriptors[2] = {&channel->Descriptor0, &channel->Descriptor1};
    // Slots 0 and 1 have full descriptors with size, pitch and lines; slots 2 to 7 get just an
    // address below. The mode is written last, when all of these are in place.
    for (ULONG d = 0; d < 2; ++d) {
        descriptors[d]->Control.Write(2);
        descriptors[d]->Address.Write(BufferAddress(d, m_copies[d]));
        descriptors[d]->Size.Write(bufferBytes);
        descriptors[d]->Pitch.Write(pitch);
        descriptors[d]->BytesPerLine.Write(bytesPerLine);
        descriptors[d]->Lines.Write(lines);
    }
    for (ULONG k = 2; k < HARDWARE_BUFFERS; ++k) channel->BufferAddress(k)->Write(BufferAddress(k, m_copies[k]));
    channel->Control.Write(mode);
    return RES_OK;
}

RESULT CStreamPort5631::SetParameter(const ULONG* value, ULONG size) {
    if (m_status != RES_OK) return m_status;
    if (!value || size == 0) return RES_INVALID_ARG;
    if (size != sizeof(ULONG)) return RES_NOT_INITIALIZED;
    m_configuration = *value;
    return RES_OK;
}

RESULT CStreamPort5631::SetPowerState(ULONG state) {
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG previous = m_powerState;
    m_powerState = state;
    // Only the step from state 2 to state 1 restores the hardware; other changes are just
    // recorded. The tables are programmed again before Configure, which does not write their
    // addresses itself.
    if (previous != 2 || state != 1 || m_status != RES_OK) return RES_OK;
    RESULT result = SetUpTables(true);
    if (result != RES_OK) return result;
    if (m_blockStored) return Configure(m_block);
    // No format was ever stored, so the control port gives its clock back, as it does at
    // construction.
    if (m_portNumber == CONTROL_PORT) m_clock->ReleaseClock(m_clockConsumer, m_portNumber);
    return RES_OK;
}

RESULT CStreamPort5631::GetCapability(ULONG* capability) {
    if (!capability) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    *capability = CAPABILITY;
    return RES_OK;
}

RESULT CStreamPort5631::GetMode(ULONG* mode) {
    if (!mode) return RES_INVALID_ARG;
    if (m_status != RES_OK) return m_status;
    *mode = m_mode;
    return RES_OK;
}

RESULT CStreamPort5631::SetMode(ULONG mode) {
    if (m_status != RES_OK) return m_status;
    if (m_running) return RES_SCAN_FAILED; // 102: not while the port runs
    if (mode > MAX_MODE) return RES_NOT_SUPPORTED;
    m_mode = mode;
    return RES_OK;
}
