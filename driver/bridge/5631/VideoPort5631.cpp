/*
 * Sets up video capture on a bridge port by loading frames' page tables into two sets of table
 * pages, one per page-table unit, and pointing the engine's hardware buffers at them. SetFormat
 * checks a format, takes the clock and hands over to Configure, which stores the format block,
 * decides whether frames need both units and writes the engine's descriptors. ProgramBuffer then
 * reads that stored state to map a slot to one or two hardware buffers, so a format has to be set
 * first. While the port runs, GetBufferStatus turns the engine's buffer number back into a slot. A
 * power-up replays the stored block through Configure.
 */
#include "driver/bridge/5631/VideoPort5631.h"

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

namespace {

constexpr ULONG SUB_TWO_FIELDS = 0x04;
constexpr ULONG SUB_WOVEN = 0x07;
constexpr ULONG SUB_FIELD_RATE = 0x10;
constexpr ULONG SUB_HD = 0x20;
// Keeps bits 0-2, 4 and 5 and ignores the rest: subformat 0x43 counts as kind 3.
constexpr ULONG KIND_MASK = 0x37;
constexpr ULONG kSelectValue = 5;
constexpr ULONG kBlockControl = 0x7012E;
constexpr ULONG kMode = 688;

// A stride word may hold a negative number. 0xFFFFF100 is -3840 and gives 3840; negating in 64
// bits keeps the most negative value, 0x80000000, from overflowing.
ULONG Magnitude(ULONG word) {
    const LONG value = (LONG)word;
    return value < 0 ? (ULONG)(-(LONGLONG)value) : word;
}

} // namespace

CVideoPort5631::CVideoPort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                               CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector,
                               COsServicesBase* os, CClockManager5631* clock)
    : CCapturePort5631(common, channelBlock, dmaControl, portNumber, vector, os, clock) {
    // A constructor has no result to return, so failures are left in m_status. SetFormat,
    // ProgramBuffer, Configure and GetBufferStatus refuse to work unless it is RES_OK, which is
    // set only at the very end.
    if (!common || !channelBlock || !dmaControl || !os || !clock) {
        m_status = RES_INVALID_ARG;
        return;
    }
    if (portNumber != 0 && portNumber != 2) {
        m_portNumber = 0;
        return; // status stays 17
    }
    m_portType = PORT_TYPE_VIDEO;
    m_clockConsumer = CLOCK_CONSUMER;
    // Each unit covers 2 MB, 512 entries of 4 KB pages, so the window starts at unit number times
    // 2 MB: 0x200000 for port 0 and 0x600000 for port 2. The second unit's range follows directly,
    // which lets a large frame run on into it.
    m_window = (portNumber + 1) << 21;
    m_unit = common->Unit[portNumber + 1];
    m_unit2 = common->Unit[portNumber + 2];
    if (!m_unit || !m_unit2 || !channelBlock->Channel[0]) return;
    RESULT result = AllocatePages(HARDWARE_BUFFERS);
    for (ULONG k = 0; result == RES_OK && k < HARDWARE_BUFFERS; ++k) {
        m_tables2[k] = m_os->AllocDmaBuffer();
        if (!m_tables2[k]) result = RES_NO_MEMORY;
    }
    if (result != RES_OK) {
        m_status = result;
        return;
    }
    m_largeFrame = 1; // both units are programmed at construction
    // The table addresses are written to both units here, because Configure calls
    // SetUpTables(false) and leaves them alone. The flag then goes back to 0 until Configure has
    // measured a real format.
    result = SetUpTables(true);
    m_largeFrame = 0;
    m_status = result;
}

CVideoPort5631::~CVideoPort5631() {
    // The second table set belongs to this class. After a failed construction some entries may
    // still be null, which delete accepts.
    for (CDmaBuffer*& table : m_tables2) {
        delete table;
        table = nullptr;
    }
}

// Expects a kind already masked with KIND_MASK. Kinds with bit 2 set spend two hardware buffers on
// a slot, so their four slots use all eight; kind 19 has that bit clear and gets four slots of one
// buffer each.
ULONG CVideoPort5631::SlotsOfKind(ULONG kind) {
    switch (kind) {
    case 3:
    case 35: return 8;
    case 5:
    case 6:
    case 7:
    case 19:
    case 23:
    case 39: return 4;
    default: return 0;
    }
}

// Both table sets are filled before a unit register is touched, so a failed fill leaves the units
// as they were. The control value goes to both units even for a small frame; the second unit's
// addresses are written only if m_largeFrame is set.
RESULT CVideoPort5631::SetUpTables(bool program) {
    RESULT result = FillTables(m_tables, HARDWARE_BUFFERS);
    if (result == RES_OK) result = FillTables(m_tables2, HARDWARE_BUFFERS);
    if (result != RES_OK) return result;
    m_unit->Control.Write(m_unitControlValue);
    m_unit2->Control.Write(m_unitControlValue);
    if (program) {
        ProgramTableAddresses(m_unit, m_tables);
        if (m_largeFrame) ProgramTableAddresses(m_unit2, m_tables2);
    }
    return RES_OK;
}

RESULT CVideoPort5631::GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout || typeMask != PORT_TYPE_VIDEO) return RES_INVALID_ARG;
    const ULONG slots = SlotsOfKind(subformat & KIND_MASK);
    // The count is stored before the check, so a caller with an unsupported kind finds 0 slots
    // there. The other layout words are then left unwritten.
    layout[PORT_LAYOUT_SLOTS] = slots;
    if (slots == 0) return RES_NOT_SUPPORTED;
    layout[PORT_LAYOUT_VECTOR] = m_vector;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    return RES_OK;
}

RESULT CVideoPort5631::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    // A stopped port reports slot 0 without reading a register.
    if (!m_running) {
        *slot = 0;
        return RES_OK;
    }
    // The position counter is read at every interrupt; only the two-field
    // turn below uses its value.
    const bool twoFields = (m_block[PORT_WORD_SUBFORMAT] & SUB_TWO_FIELDS) != 0;
    const ULONG position = m_channelBlock->Position.Read();
    CDmaChannelRegisters* channel = Channel0();
    ULONG status = channel->Status.Read();
    const ULONG interrupts = channel->InterruptStatus.Read();
    // Only the causes just read are written back, so one that arises in between is not cleared
    // unseen.
    if (interrupts) channel->InterruptStatusClear.Write(interrupts);
    if (status == STATUS_GONE) return RES_NOT_INITIALIZED;
    // Bits 26-28 hold the engine's buffer number. If it equals the one from the last pass, the
    // status is read once more to catch an advance that was not yet visible; the second reading
    // counts even if it is the same.
    if (((status >> 26) & 7) == ((m_lastStatus >> 26) & 7)) {
        status = channel->Status.Read();
        if (status == STATUS_GONE) return RES_NOT_INITIALIZED;
    }
    m_lastStatus = status;
    ULONG hardware = (status >> 26) & 7;
    if (twoFields) {
        // Near the end of a field the engine is told to keep to the frame's
        // second buffer (6), and back to the ordinary turn (7) after it.
        const ULONG control = m_channelBlock->BlockControl.Read();
        // Configure writes 0x7012E, whose bits 1 and 2 are both set, so the threshold is 1696 and
        // positions 1696 to 1703 match. The value 4095 can never match, because the mask 0xFF8
        // clears the low three bits.
        const ULONG threshold = (control & 6) == 4 ? 1624 : (control & 6) == 6 ? 1696 : 4095;
        if ((position & 0xFF8) == threshold) {
            m_fieldToggle = 1;
            m_channelBlock->Control8.Write(6);
        }
        // The turn is undone once the low 12 bits of the position fall below 512. Both real
        // thresholds lie above that, so setting and undoing cannot happen in the same pass.
        if (m_fieldToggle && (position & 0xE00) == 0) {
            m_fieldToggle = 0;
            m_channelBlock->Control8.Write(7);
        }
        // Two neighbouring buffers make one slot: hardware buffer 5 is slot 2.
        hardware = (hardware >> 1) & 3;
    }
    *slot = hardware;
    return RES_OK;
}

RESULT CVideoPort5631::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // The kept frame records are cleared before the format is examined, so they are gone even if
    // the format is then refused.
    RtlZeroMemory(m_copies, sizeof(m_copies));
    if (!format) return RES_INVALID_ARG;
    // Runs over bits, width, height and stride and relies on their word indices being adjacent. A
    // zero in one of them would give an empty frame or line.
    for (ULONG w = PORT_WORD_BITS; w <= PORT_WORD_STRIDE; ++w) {
        if (format->block[w] == 0) return RES_INVALID_ARG;
    }
    if (format->block[PORT_WORD_TYPE] != m_portType) return RES_INVALID_ARG;
    if (TakeClock() != RES_OK) return RES_NOT_INITIALIZED;
    if (SlotsOfKind(format->block[PORT_WORD_SUBFORMAT] & KIND_MASK) == 0) return RES_NOT_SUPPORTED;
    // The caller does not learn why Configure failed: each of its errors comes back as
    // RES_NOT_INITIALIZED.
    return Configure(format->block) == RES_OK ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT CVideoPort5631::LoadTables(ULONG k, ULONG same) {
    const PortFrameRecord& copy = m_copies[k];
    const ULONG length = copy.tableLength;
    // The part of the table beyond one 4 KB page belongs to the second unit. A page-aligned 1920 x
    // 1080 x 16 bit frame has 1013 pages, so 8104 bytes of entries: 4096 go into the first table
    // page and 4008 into the second.
    const ULONG split = length > PAGE_TABLE_BYTES ? length - PAGE_TABLE_BYTES : 0;
    if (same < HARDWARE_BUFFERS) {
        // The same entries: the other buffer's pages are copied whole.
        const PortFrameRecord none = {};
        RESULT result = CopyTable(none, m_tables[same], 0, m_tables[k], length - split);
        if (result != RES_OK) return result;
        if (split) return CopyTable(none, m_tables2[same], PAGE_TABLE_ENTRIES, m_tables2[k], split);
        return m_largeFrame ? FillTable(m_tables2[k]) : RES_OK;
    }
    RESULT result = CopyTable(copy, copy.pageTable, 0, m_tables[k], length - split);
    if (result != RES_OK) return result;
    if (split) return CopyTable(copy, copy.secondPageTable, PAGE_TABLE_ENTRIES, m_tables2[k], split);
    // A large frame's second unit must not keep an earlier frame's pages:
    // whatever runs past this frame goes to the filler page.
    return m_largeFrame ? FillTable(m_tables2[k]) : RES_OK;
}

RESULT CVideoPort5631::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!frame || !frame->pageTable) return RES_INVALID_ARG;
    const bool scratch = frame->state == FRAME_SCRATCH;
    if (m_largeFrame) {
        if (frame->tableLength > 2 * PAGE_TABLE_BYTES) return RES_INVALID_ARG;
        if (frame->tableLength > PAGE_TABLE_BYTES && !frame->secondPageTable && !scratch) return RES_INVALID_ARG;
    } else if (frame->tableLength > PAGE_TABLE_BYTES) {
        return RES_INVALID_ARG;
    }
    if (slot >= HARDWARE_BUFFERS) return RES_INVALID_ARG;
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    const bool twoFields = (subformat & SUB_TWO_FIELDS) != 0;
    // With two fields, slot 3 maps to buffers 6 and 7. Slot 4 would start at buffer 8 and is
    // refused by the second range check, although it passes the first.
    const ULONG k0 = twoFields ? 2 * slot : slot;
    const ULONG k1 = k0 + 1;
    if (k0 >= HARDWARE_BUFFERS) return RES_INVALID_ARG;
    if (scratch && !frame->secondPageTable && frame->tableLength > PAGE_TABLE_BYTES && !(subformat & SUB_HD)) {
        return RES_INVALID_ARG; // nothing to take the entries from 512 on
    }

    m_copies[k0] = *frame;
    if (twoFields) m_copies[k1] = *frame;
    if ((subformat & SUB_HD) && m_largeFrame && scratch) {
        // The scratch table's 512 entries all name the scratch page: they
        // serve both units.
        ++m_scratchCounter;
        for (ULONG k = k0; k <= (twoFields ? k1 : k0); ++k) {
            m_copies[k].secondPageTable = m_copies[k].pageTable;
            m_copies[k].firstPageOffset = 0;
            // The doubled length makes LoadTables split the table into two full pages, and both
            // parts are then read from the same scratch table.
            m_copies[k].tableLength = 2 * PAGE_TABLE_BYTES;
            m_copies[k].mapNumber = m_scratchCounter;
        }
    }
    // k0 has to be loaded first, since its table pages are the source for k1.
    RESULT result = LoadTables(k0);
    // Both field buffers hold the frame's table: the second copies the first's.
    if (result == RES_OK && twoFields) result = LoadTables(k1, k0);
    if (result != RES_OK) return result;

    CDmaChannelRegisters* channel = Channel0();
    // The address is written last, so a failed table load leaves this register alone. In a woven
    // 720 x 480 x 16 bit format, slot 1 uses buffers 2 and 3, and buffer 3 starts 1440 bytes
    // further on.
    channel->BufferAddress(k0)->Write(BufferAddress(k0, m_copies[k0]) + m_wovenOffset[0]);
    if (twoFields) channel->BufferAddress(k1)->Write(BufferAddress(k1, m_copies[k1]) + m_wovenOffset[1]);
    return RES_OK;
}

// Gives the same address that ProgramBuffer writes for buffer k. Odd buffers carry the second
// field; in formats that are not woven both offsets are 0, so the parity has no effect.
ULONG CVideoPort5631::StartAddress(ULONG k) const {
    // The woven offset keeps the first frame's second field on its own lines.
    return BufferAddress(k, m_copies[k]) + m_wovenOffset[k & 1];
}

RESULT CVideoPort5631::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    // SetPowerState passes m_block itself, and a memory copy onto its own source is not allowed.
    if (block != m_block) RtlCopyMemory(m_block, block, sizeof(m_block));
    m_blockStored = 1;
    const ULONG bits = m_block[PORT_WORD_BITS], width = m_block[PORT_WORD_WIDTH];
    const ULONG height = m_block[PORT_WORD_HEIGHT], stride = m_block[PORT_WORD_STRIDE];
    // The product is formed in 64 bits and rounded down to whole pages. 1920 x 1080 x 16 bits is
    // 4,147,200 bytes, rounded to 4,145,152 and so above the 2 MB limit; 720 x 576 gives 829,440
    // bytes and stays small.
    const ULONGLONG pagedBytes = ((ULONGLONG)(bits / 8) * height * width) & ~0xFFFull;
    m_largeFrame = pagedBytes > LARGE_FRAME_BYTES ? 1 : 0;
    const ULONG frameBytes = height * stride;

    m_dmaControl->ChannelSetup.Write(m_portNumber == 0 ? 0 : 1, kSelectValue); // 0x12C080 / 0x12C084
    m_channelBlock->EngineReset.Write(1);
    const ULONG subformat = m_block[PORT_WORD_SUBFORMAT];
    // Has to be settled before SetUpTables, which writes the value to both units. The field-rate
    // bit wins if both are set: kind 23 gets 3, not 7.
    if (subformat & SUB_FIELD_RATE) m_unitControlValue = 3;
    else if (subformat & SUB_TWO_FIELDS) m_unitControlValue = 7;
    RESULT result = SetUpTables(false);
    if (result != RES_OK) return result;
    (void)m_channelBlock->ModuleId.Read();
    if (m_block[PORT_WORD_TYPE] != PORT_TYPE_VIDEO) return RES_INVALID_ARG;

    ULONG pitch = Magnitude(stride), lines = height;
    m_wovenOffset[0] = m_wovenOffset[1] = 0;
    // All three low bits are needed, so kinds 5 and 6 do not weave. For 720 x 480 with a stride of
    // 1440 the pitch becomes 2880, the line count 240 and the second field's offset 1440.
    if ((subformat & SUB_WOVEN) == SUB_WOVEN) {
        pitch = 2 * Magnitude(stride);
        lines = height / 2;
        m_wovenOffset[1] = Magnitude(stride);
    }
    m_channelBlock->BlockControl.Write(kBlockControl);
    m_channelBlock->Control4.Write(0);
    m_channelBlock->ControlC.Write(0);
    m_channelBlock->Control8.Write(m_unitControlValue);

    CDmaChannelRegisters* channel = Channel0();
    CDmaDescriptorRegisters* descriptors[2] = {&channel->Descriptor0, &channel->Descriptor1};
    for (ULONG d = 0; d < 2; ++d) {
        descriptors[d]->Control.Write(2);
        descriptors[d]->Address.Write(m_window | (d << 26));
        descriptors[d]->Size.Write(frameBytes);
        descriptors[d]->Pitch.Write(pitch);
        descriptors[d]->BytesPerLine.Write(bits * width / 8);
        descriptors[d]->Lines.Write(lines);
    }
    // The descriptors above gave buffers 0 and 1 their addresses, so this starts at 2. Buffer 5 of
    // port 0 gets 0x14200000; ProgramBuffer later overwrites these plain window addresses with
    // those of real frames.
    for (ULONG k = 2; k < HARDWARE_BUFFERS; ++k) channel->BufferAddress(k)->Write(m_window | (k << 26));
    channel->Control.Write(kMode);
    return RES_OK;
}

RESULT CVideoPort5631::SetParameter(const ULONG* value, ULONG size) {
    if (m_status != RES_OK) return m_status;
    return (!value || size == 0) ? RES_INVALID_ARG : RES_OK;
}

RESULT CVideoPort5631::SetPowerState(ULONG state) {
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG previous = m_powerState;
    m_powerState = state;
    // Only the step from state 2 to 1 sets the hardware up again. Other changes, and those on a
    // port that failed construction, are just recorded.
    if (previous != 2 || state != 1 || m_status != RES_OK) return RES_OK;
    const ULONG large = m_largeFrame;
    // Raised for the call so that both units get their table addresses back, as at construction.
    // The saved value is restored for the case that no format block has been stored.
    m_largeFrame = 1;
    RESULT result = SetUpTables(true);
    m_largeFrame = large;
    if (result != RES_OK) return result;
    return m_blockStored ? Configure(m_block) : RES_OK;
}
