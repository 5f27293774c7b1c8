/*
 * Feeds transport-stream frames to the chip by copying them into a ring of DMA pages. The
 * constructor allocates the pages and points the page-table unit at them; SetFormat takes the
 * clock and Configure empties the ring and programs the output block; Start enables it.
 * ProgramBuffer queues frames and GetBufferStatus, once running, services the interrupt, and both
 * call FeedRing to move bytes. The byte total must stay the sum of the per-slot counts, because it
 * decides whether a feed pass runs.
 */
#include "driver/bridge/5631/TsPort5631.h"

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/DmaControlRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/bridge/5631/TsOutputRegisters5631.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

namespace {

// DMA control registers the port writes (indices into the block's tables).
constexpr ULONG SELECT_PORT13 = (0x0A8 - 0x080) / 4; // 0x12C0A8
// Table indices count 32-bit words from the table's first register, so 0x0B0 in the table at 0x080
// is entry 12.
constexpr ULONG SELECT_SHARED = (0x0B0 - 0x080) / 4; // 0x12C0B0, shared with port 12
constexpr ULONG STREAM_MODE = (0x200 - 0x200) / 4;   // 0x12C200
constexpr ULONG STREAM_SIZE = (0x204 - 0x200) / 4;   // 0x12C204
constexpr ULONG PORT13_STREAM_MODE = 5;
constexpr ULONG PORT13_STREAM_SIZE = 3;

// Output block control bits.
constexpr ULONG CONTROL_ENABLE = 0x01;
constexpr ULONG CONTROL_RESET_PULSE = 0x02;
constexpr ULONG CONTROL_CONFIG_BITS = 0x0C;
constexpr ULONG CONTROL_ACK_PULSE = 0x10;
constexpr ULONG STATUS_ACK_NEEDED = 0x02;
constexpr ULONG INTERRUPTS_ALL = 3;

constexpr ULONG PAGE_MASK = PAGE_SIZE - 1;

} // namespace

CTsPort5631::CTsPort5631(CPortCommonRegisters* common, CTsOutputRegisters5631* output,
                         CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector, COsServicesBase* os,
                         CClockManager5631* clock)
    : m_portNumber(portNumber), m_vector(vector), m_output(output), m_dmaControl(dmaControl), m_os(os),
      m_clock(clock) {
    if (!common || !output || !dmaControl || !os || !clock) {
        m_status = RES_INVALID_ARG;
        return;
    }
    m_unit = common->Unit[UNIT];
    m_delay = os->CreateDelay();
    for (ULONG i = 0; i < RING_PAGES; ++i) m_pages[i] = os->AllocDmaBuffer();
    m_filler = os->AllocDmaBuffer();
    m_table = os->AllocDmaBuffer();
    bool complete = m_unit && m_delay && m_filler && m_table;
    for (ULONG i = 0; i < RING_PAGES && complete; ++i) complete = m_pages[i] != nullptr;
    // A partial allocation is left to the destructor: pointers not reached are still null, and
    // deleting null does nothing.
    if (!complete) {
        m_status = RES_NO_MEMORY;
        return;
    }
    RESULT result = InitRingTable(true);
    if (result != RES_OK) {
        m_status = result;
        return;
    }
    m_ringStart = WINDOW;
    m_ringEnd = WINDOW + RING_BYTES;
    m_writeOffset = 0;
    RtlZeroMemory(m_copies, sizeof(m_copies));
    RtlZeroMemory(m_bytesLeft, sizeof(m_bytesLeft));
    m_total = 0;
    // The port gives up its DMA selection and its clock until a format is set. Configure selects
    // it again and SetFormat takes the clock.
    m_dmaControl->ChannelSetup.Write(SELECT_PORT13, 0);
    m_clock->ReleaseClock(CLOCK_CONSUMER, m_portNumber);
    m_status = RES_OK;
}

CTsPort5631::~CTsPort5631() {
    m_status = RES_NOT_INITIALIZED;
    for (CDmaBuffer*& page : m_pages) {
        delete page;
        page = nullptr;
    }
    delete m_filler;
    delete m_table;
    delete m_delay;
    m_filler = m_table = nullptr;
    m_delay = nullptr;
}

// Writes the table as low and high address pairs, ring pages first. With program false only the
// memory is rewritten; with true the page-table unit is also given the table's address.
RESULT CTsPort5631::InitRingTable(bool program) {
    PVOID va = nullptr;
    RESULT result = m_table->GetVirtualAddress(&va);
    if (result != RES_OK) return result;
    auto* entry = static_cast<ULONG*>(va);
    ULONG low = 0, high = 0;
    for (ULONG i = 0; i < RING_PAGES; ++i) {
        result = m_pages[i]->GetPhysicalAddress(&low, &high);
        if (result != RES_OK) return result;
        entry[2 * i] = low;
        entry[2 * i + 1] = high;
    }
    result = m_filler->GetPhysicalAddress(&low, &high);
    if (result != RES_OK) return result;
    // The entries behind the ring point at the filler page, so an access past the ring's last page
    // still lands in memory the port owns.
    for (ULONG i = RING_PAGES; i < PAGE_TABLE_ENTRIES; ++i) {
        entry[2 * i] = low;
        entry[2 * i + 1] = high;
    }
    if (!program) return RES_OK;
    result = m_table->GetPhysicalAddress(&low, &high);
    if (result != RES_OK) return result;
    // The unit's control word is zeroed before the table addresses change. An address failure
    // above returns earlier and leaves the unit untouched.
    m_unit->Control.Write(0);
    for (ULONG k = 0; k < CPageTableUnitRegisters::TABLES; ++k) {
        m_unit->TableLow.Write(k, low);
        m_unit->TableHigh.Write(k, high);
    }
    return RES_OK;
}

RESULT CTsPort5631::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = PORT_TYPE_TS;
    return RES_OK;
}

RESULT CTsPort5631::GetBufferLayout(ULONG typeMask, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout || typeMask != PORT_TYPE_TS) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_SLOTS] = SLOTS;
    layout[PORT_LAYOUT_VECTOR] = m_vector;
    layout[PORT_LAYOUT_START_MINIMUM] = START_MINIMUM;
    return RES_OK;
}

RESULT CTsPort5631::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // Stream state is cleared before the format is checked, so even a rejected format discards a
    // pending end of stream.
    m_endOfStream = 0;
    m_lastFill = 0;
    RtlZeroMemory(m_copies, sizeof(m_copies));
    if (!format) return RES_INVALID_ARG;
    for (ULONG w = PORT_WORD_BITS; w <= PORT_WORD_STRIDE; ++w)
        if (format->block[w] == 0) return RES_INVALID_ARG;
    if (format->block[PORT_WORD_TYPE] != PORT_TYPE_TS) return RES_INVALID_ARG;
    // The flag keeps repeated format changes from acquiring the clock more than once.
    if (!m_clockTaken) {
        if (m_clock->AcquireClock(CLOCK_CONSUMER, m_portNumber) != RES_OK) return RES_NOT_INITIALIZED;
        m_clockTaken = 1;
    }
    return Configure(format->block) == RES_OK ? RES_OK : RES_NOT_INITIALIZED;
}

RESULT CTsPort5631::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    m_writeOffset = 0;
    m_currentSlot = 0;
    m_total = 0;
    // The end-of-stream tail belongs to the ring this empties: left pending,
    // the next run would push zeros into its fresh stream and skip a slot.
    m_endOfStream = 0;
    m_lastFill = 0;
    // Stop and SetPowerState pass m_block itself, and copying it onto itself is skipped.
    if (block != m_block) RtlCopyMemory(m_block, block, sizeof(m_block));
    m_blockStored = 1;

    m_dmaControl->ChannelSetup.Write(SELECT_PORT13, 1);
    m_dmaControl->ChannelSetup.Write(SELECT_SHARED, 1);
    m_dmaControl->Arbiter.Write(STREAM_SIZE, PORT13_STREAM_SIZE);
    m_dmaControl->Arbiter.Write(STREAM_MODE, PORT13_STREAM_MODE);

    // The configuration word is split between two registers. The default 0x1F8 gives 0x08 for the
    // control register and 0x1F for the configuration register.
    const ULONG configBits = m_configuration & CONTROL_CONFIG_BITS;
    CTsOutputRegisters5631& out = *m_output;
    out.TableRebuildGuard.Write(0);
    // The chip is told that the table is being rebuilt for exactly the time the entries are
    // rewritten.
    out.TableRebuild.Write(1);
    (void)InitRingTable(false);
    out.TableRebuild.Write(0);
    out.TableRebuildGuard.Write(0);
    out.InterruptEnableClear.Write(INTERRUPTS_ALL);
    out.InterruptStatusClear.Write(INTERRUPTS_ALL);
    out.Control.Write(configBits | CONTROL_ACK_PULSE);
    out.Configuration.Write((m_configuration >> 4) & 0xFF);
    out.PacketSize.Write(PACKET_SIZE);
    out.Reserved020.Write(0);
    out.RingStart.Write(m_ringStart);
    out.RingEnd.Write(m_ringEnd);
    // The hardware pointer must match m_writeOffset, which was zeroed above.
    out.WritePointer.Write(m_ringStart);
    out.Reserved050.Write(0);
    // Cleared a second time to drop any status raised while the registers were being programmed.
    out.InterruptStatusClear.Write(INTERRUPTS_ALL);
    out.Reserved060.Write(0);
    // The bit is set here and removed by the last control write. Neither write has the enable bit,
    // so the block stays off until Start.
    out.Control.Write(configBits | CONTROL_RESET_PULSE);
    RtlZeroMemory(m_bytesLeft, sizeof(m_bytesLeft));
    out.Control.Write(configBits);
    return RES_OK;
}

RESULT CTsPort5631::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG control = m_unit->Control.Read();
    // Bit 0x40 is forced low and then high so that it makes a rising edge even if it was already
    // set.
    m_unit->Control.Write(control & ~(ULONG)0x40);
    m_unit->Control.Write(control | 0x40);
    bool ready = false;
    // Waits up to 1000 * 10 us = 10 ms for bit 0x80. On a timeout the output block has not been
    // enabled and the port does not count as running.
    for (ULONG i = 0; i < START_POLLS && !ready; ++i) {
        m_delay->StallUs(START_POLL_US);
        ready = (m_unit->Control.Read() & 0x80) != 0;
    }
    if (!ready) return RES_NOT_INITIALIZED;
    const ULONG value = m_output->Control.Read();
    m_output->InterruptStatusClear.Write(INTERRUPTS_ALL);
    m_output->Control.Write(value | CONTROL_ENABLE);
    m_running = 1;
    return RES_OK;
}

RESULT CTsPort5631::ProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (slot >= SLOTS || !frame) return RES_INVALID_ARG;
    m_copies[slot] = *frame;
    // A slot is only re-programmed once its frame is done; whatever it still
    // counted leaves the total so the total stays the sum of the slots.
    m_total -= m_bytesLeft[slot];
    // If the slot still counted 100 bytes and the new frame has 1880, the total changes by 1880 -
    // 100.
    m_bytesLeft[slot] = frame->dataUsed;
    m_total += frame->dataUsed;
    if (frame->state == FRAME_SCRATCH) return RES_OK;
    // The total equals this frame's size only when no other slot has bytes waiting. If the current
    // slot is just a scratch record, feeding can then move straight to this one. The busy check
    // keeps the cursor still during a pass.
    if (!m_busy && frame->dataUsed == m_total && m_copies[m_currentSlot].state == FRAME_SCRATCH)
        m_currentSlot = slot;
    // Before the start the ring is filled at once.
    if (m_total != 0 && !m_running) FeedRing();
    return RES_OK;
}

RESULT CTsPort5631::GetBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    if (!m_running) {
        *slot = 0;
        return RES_OK;
    }
    const ULONG status = m_output->InterruptStatus.Read();
    if (status != 0) {
        if (status & STATUS_ACK_NEEDED) {
            const ULONG control = m_output->Control.Read();
            // The acknowledge bit is pulsed: set once, then the previous control value is written
            // back.
            m_output->Control.Write(control | CONTROL_ACK_PULSE);
            m_output->Control.Write(control);
        }
        // Only the bits that were read are cleared, so one raised in the meantime stays pending
        // for the next call.
        m_output->InterruptStatusClear.Write(status);
    }
    // At the end of the stream no slot has bytes left, so the total alone would never let the tail
    // be pushed out.
    if (m_total != 0 || m_endOfStream) FeedRing();
    *slot = m_currentSlot;
    return RES_OK;
}

RESULT CTsPort5631::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG control = m_output->Control.Read();
    // The hardware enable bit decides, not m_running. If the block is already off, only the flag
    // is cleared and the ring keeps its contents.
    if (control & CONTROL_ENABLE) {
        m_output->Control.Write(control & ~CONTROL_ENABLE);
        m_output->InterruptEnableClear.Write(INTERRUPTS_ALL);
        // The block gets 25 ms to settle after being disabled, before Configure rewrites the ring
        // table and pointers.
        m_delay->SleepMs(STOP_SLEEP_MS);
        m_running = 0;
        if (Configure(m_block) != RES_OK) return RES_NOT_INITIALIZED;
    }
    m_running = 0;
    return RES_OK;
}

RESULT CTsPort5631::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    RtlZeroMemory(m_block, sizeof(m_block));
    // With no stored format, a later power change does not replay the old one.
    m_blockStored = 0;
    // If the release fails the flag stays set, so the next SetFormat does not acquire the clock
    // again.
    if (m_clockTaken && m_clock->ReleaseClock(CLOCK_CONSUMER, m_portNumber) == RES_OK) m_clockTaken = 0;
    return RES_OK;
}

RESULT CTsPort5631::SetParameter(const ULONG* value, ULONG size) {
    if (m_status != RES_OK) return m_status;
    if (!value || size == 0) return RES_INVALID_ARG;
    if (size != sizeof(ULONG)) return RES_NOT_INITIALIZED;
    // Only stored here; the registers get it at the next Configure.
    m_configuration = *value;
    return RES_OK;
}

RESULT CTsPort5631::SetPowerState(ULONG state) {
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG previous = m_powerState;
    m_powerState = state;
    if (previous != 2 || state != 1 || m_status != RES_OK) return RES_OK;
    RESULT result = InitRingTable(true);
    if (result != RES_OK) return result;
    // Replaying the stored format also empties the ring and drops the byte counts of queued
    // frames.
    if (m_blockStored) return Configure(m_block);
    m_clock->ReleaseClock(CLOCK_CONSUMER, m_portNumber);
    return RES_OK;
}

// --- the ring ----------------------------------------------------------------------

void CTsPort5631::SetWriteOffset(ULONG offset) {
    // An offset that reaches 0x1F8000 wraps to 0. Callers write the data first, since this store
    // shows it to the chip.
    m_writeOffset = offset % RING_BYTES;
    m_output->WritePointer.Write(m_ringStart + m_writeOffset);
}

// Leaves the write offset alone, so after a failure the bytes already copied are not announced to
// the chip. A null source writes zeros instead.
bool CTsPort5631::CopyIntoRing(const UCHAR* source, ULONG bytes) {
    ULONG offset = m_writeOffset;
    while (bytes != 0) {
        PVOID va = nullptr;
        if (m_pages[offset >> 12]->GetVirtualAddress(&va) != RES_OK || !va) return false;
        const ULONG inPage = offset & PAGE_MASK;
        // A chunk ends at the page border because neighbouring ring pages need not be contiguous
        // in memory. With offset 0x1F7F00 and 0x200 bytes, 0x100 go to the end of page 503 and
        // 0x100 to the start of page 0.
        ULONG chunk = PAGE_SIZE - inPage;
        if (chunk > bytes) chunk = bytes;
        if (source) RtlCopyMemory(static_cast<PUCHAR>(va) + inPage, source, chunk);
        else RtlZeroMemory(static_cast<PUCHAR>(va) + inPage, chunk);
        if (source) source += chunk;
        bytes -= chunk;
        offset = (offset + chunk) % RING_BYTES;
    }
    return true;
}

bool CTsPort5631::ZeroRing(ULONG bytes) { return CopyIntoRing(nullptr, bytes); }

void CTsPort5631::FeedRing() {
    if (m_busy) return;
    m_busy = 1;
    // The loop body runs once; it exists so that every break reaches the line that clears the busy
    // flag.
    do {
        // Without a valid level the write offset stands in, as if the chip had read nothing since
        // the ring was emptied.
        const ULONG fill = m_output->FillValid.Read() != 0 ? m_output->FillLevel.Read() : m_writeOffset;
        // The signed cast turns an overfull ring into a negative number: a fill of 0xFC000 gives
        // -4 and ends the pass.
        const LONG free = (LONG)(RING_AHEAD_LIMIT - fill);
        if (free <= 0) break;
        const ULONG page = m_writeOffset >> 12;
        if (page >= RING_PAGES) break;
        const ULONG room = PAGE_SIZE - (m_writeOffset & PAGE_MASK);
        PVOID pageVa = nullptr;
        if (m_pages[page]->GetVirtualAddress(&pageVa) != RES_OK || !pageVa) break;

        if (!m_endOfStream) {
            if (m_total == 0 && m_copies[m_currentSlot].state == FRAME_SCRATCH) break;
            // Searches from the current slot and wraps, so from 30 it tries 30, 31, 0 and so on.
            // If nothing is pending the cursor stays put.
            for (ULONG n = 0; n < SLOTS; ++n) {
                const ULONG slot = (m_currentSlot + n) % SLOTS;
                if (m_bytesLeft[slot] != 0 && m_copies[slot].state == FRAME_PENDING) {
                    m_currentSlot = slot;
                    break;
                }
            }
            PortFrameRecord& frame = m_copies[m_currentSlot];
            const ULONG left = m_bytesLeft[m_currentSlot];
            // The size comparison also protects the subtraction below from wrapping.
            if (left == 0 || !frame.data || left > frame.dataUsed) break;
            // Resumes a partly copied frame: with 1000 bytes used and 400 left, copying starts at
            // byte 600.
            const UCHAR* source = static_cast<const UCHAR*>(frame.data) + (frame.dataUsed - left);
            const ULONG bytes = left <= (ULONG)free ? left : (ULONG)free;
            // On failure the counts and the offset are unchanged, so the next pass repeats the
            // same bytes.
            if (!CopyIntoRing(source, bytes)) break;
            m_bytesLeft[m_currentSlot] -= bytes;
            m_total -= bytes;
            SetWriteOffset(m_writeOffset + bytes);
            if (left <= (ULONG)free) {
                frame.state = FRAME_FILLED;
                if (frame.frameFlags) {
                    // The cursor stays on this slot, so GetBufferStatus does not report the last
                    // frame as passed until the tail is out.
                    m_endOfStream = 1;
                    break;
                }
                m_currentSlot = (m_currentSlot + 1) % SLOTS;
            }
            break;
        }

        // End of stream: once the chip stops reading, push the tail out.
        if (fill == m_lastFill) {
            if (!ZeroRing(room)) break;
            SetWriteOffset(m_writeOffset + room);
            if ((ULONG)free > room && (ULONG)free - room > PAGE_SIZE) {
                if (!ZeroRing(PAGE_SIZE)) break;
                SetWriteOffset(m_writeOffset + PAGE_SIZE);
            }
            m_endOfStream = 0;
            m_currentSlot = (m_currentSlot + 1) % SLOTS;
        } else {
            // Kept for the next pass to compare with; until then the end of stream stays pending.
            m_lastFill = fill;
        }
    } while (false);
    m_busy = 0;
}
