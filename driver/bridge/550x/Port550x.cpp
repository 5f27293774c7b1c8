/*
 * Carries a port from construction to capture and across power changes. Build allocates the table
 * pages, points their entries at a filler page, programs the unit and parks the clock; per frame,
 * the table is then copied into the page of its hardware buffer and the offset register set.
 * Address reset and unit start are split into begin, finish, start and wait steps for the derived
 * ports to order. The stored format block and frame records let SetPowerState rebuild the port
 * after power-down, and the clock's gate and resume flags change under the ports' lock.
 */
#include "driver/bridge/550x/Port550x.h"

#include "driver/bridge/550x/BufferAddressRegisters550x.h"
#include "driver/bridge/550x/ClockUnit550x.h"
#include "driver/bridge/550x/PageTableRegisters550x.h"
#include "driver/bridge/550x/PortLock550x.h"
#include "driver/bridge/FrameTable.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

CPort550x::CPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set, ULONG port,
                     LONG clockId, CClockUnit550x* clock, COsServicesBase* os, CPortBridge550x* bridge)
    : m_port(port), m_clockId(clockId), m_units(units), m_set(set), m_clock(clock), m_os(os), m_bridge(bridge) {
    // With a null argument the status becomes RES_INVALID_ARG, which Build and UseSecondUnit both
    // leave in place, so the port never becomes usable.
    if (!units || !set || !clock || !os || !bridge) {
        m_status = RES_INVALID_ARG;
        return;
    }
    m_unit = units->Unit(port);
    m_revision = bridge->GetPortRevision();
    // Revision 1 is folded into 0, so later tests see either 0 or a value of at least 2.
    if (m_revision < 2) m_revision = 0;
}

CPort550x::~CPort550x() {
    m_status = RES_NOT_INITIALIZED;
    // Build may have stopped with some of these allocations missing; it leaves what it did get for
    // this destructor to free.
    for (ULONG k = 0; k < TABLES; ++k) {
        delete m_tables[k];
        delete m_tables2[k];
        m_tables[k] = m_tables2[k] = nullptr;
    }
    delete m_filler;
    delete m_blank;
    delete m_delay;
    m_filler = m_blank = nullptr;
    m_delay = nullptr;
}

void CPort550x::Build(bool withBlankTable) {
    if (m_status == RES_INVALID_ARG) return;
    if (!m_unit) return; // a port number without a page-table unit stays 17
    // Must come before ParkClock at the end of Build: read afterwards, the saved capture frequency
    // would be the parked 10.
    if (m_clock->IsReady()) m_clock->GetClock(m_clockId, &m_savedFrequency);
    m_delay = m_os->CreateDelay();
    bool complete = m_delay != nullptr;
    for (ULONG k = 0; k < TABLES; ++k) {
        m_tables[k] = m_os->AllocDmaBuffer();
        complete = complete && m_tables[k];
    }
    // Setting the second set is what asks for a second unit. The unit is the next one up, so port
    // 15 has none and ends with RES_NO_MEMORY.
    if (m_set2) {
        m_unit2 = m_units->Unit(m_port + 1);
        complete = complete && m_unit2;
        for (ULONG k = 0; k < TABLES; ++k) {
            m_tables2[k] = m_os->AllocDmaBuffer();
            complete = complete && m_tables2[k];
        }
    }
    m_filler = m_os->AllocDmaBuffer();
    complete = complete && m_filler;
    if (withBlankTable) {
        m_blank = m_os->AllocDmaBuffer();
        complete = complete && m_blank;
    }
    if (!complete) {
        m_status = RES_NO_MEMORY;
        return;
    }
    m_status = InitPageTables(true);
    ParkClock();
}

void CPort550x::UseSecondUnit(CBufferAddressSetRegisters550x* secondSet) {
    m_set2 = secondSet;
    // A null second set marks the port invalid here, so that the following Build returns at once
    // instead of building a port with one unit.
    if (!secondSet && m_status != RES_INVALID_ARG) m_status = RES_INVALID_ARG;
}

RESULT CPort550x::InitPageTables(bool program) {
    ULONG low = 0, high = 0;
    RESULT r = m_filler ? m_filler->GetPhysicalAddress(&low, &high) : (RESULT)RES_NO_MEMORY;
    if (r != RES_OK) return r;
    // Gathers 17 candidates: eight tables, eight of the second unit, and the blank table. Absent
    // ones are null and skipped below, so the same loop serves ports with and without the optional
    // pages.
    CDmaBuffer* pages[2 * TABLES + 1];
    for (ULONG k = 0; k < TABLES; ++k) {
        pages[k] = m_tables[k];
        pages[TABLES + k] = m_tables2[k];
    }
    pages[2 * TABLES] = m_blank;
    for (ULONG k = 0; k <= 2 * TABLES; ++k) {
        PVOID address = nullptr;
        if (!pages[k] || pages[k]->GetVirtualAddress(&address) != RES_OK || !address) continue;
        ULONG* entries = static_cast<ULONG*>(address);
        for (ULONG e = 0; e < PAGE_TABLE_ENTRIES; ++e) {
            // An entry is two words, low then high: entry 3 fills words 6 and 7. Entries that no
            // frame overwrites keep translating to the filler page, so a transfer through them has
            // memory of the port's own to land in.
            entries[2 * e] = low;
            entries[2 * e + 1] = high;
        }
    }
    if (!program) return RES_OK;
    // Reporting is switched back on at the end of this sequence; an early return added in between
    // would leave it off.
    m_bridge->SetSystemErrorEnable(0);
    m_unit->Control.Write(CPageTableUnitRegisters550x::CONTROL_PROGRAMMED);
    for (ULONG k = 0; k < TABLES; ++k) {
        ULONG tableLow = 0, tableHigh = 0;
        m_tables[k]->GetPhysicalAddress(&tableLow, &tableHigh);
        m_unit->TableLow.Write(k, tableLow);
        m_unit->TableHigh.Write(k, tableHigh);
    }
    if (m_unit2) {
        m_unit2->Control.Write(CPageTableUnitRegisters550x::CONTROL_PROGRAMMED);
        for (ULONG k = 0; k < TABLES; ++k) {
            ULONG tableLow = 0, tableHigh = 0;
            m_tables2[k]->GetPhysicalAddress(&tableLow, &tableHigh);
            m_unit2->TableLow.Write(k, tableLow);
            m_unit2->TableHigh.Write(k, tableHigh);
        }
    }
    m_bridge->SetSystemErrorEnable(1);
    return RES_OK;
}

void CPort550x::BeginAddressReset() { BeginAddressReset(m_set); }

void CPort550x::BeginAddressReset(CBufferAddressSetRegisters550x* set) {
    // Requests the reset without waiting; FinishAddressReset does the polling, which leaves the
    // caller free to program other registers meanwhile.
    set->Control.Write(CBufferAddressSetRegisters550x::CONTROL_RESET);
}

RESULT CPort550x::FinishAddressReset() { return FinishAddressReset(m_set); }

RESULT CPort550x::FinishAddressReset(CBufferAddressSetRegisters550x* set) {
    ULONG value = set->Control.Read();
    // A control that already reads 0 costs no sleep; otherwise the wait lasts up to 100 polls of
    // 25 ms, about 2.5 s. On a timeout the set is neither enabled nor are its offsets touched.
    for (ULONG i = 0; value != 0 && i < RESET_POLLS; ++i) {
        m_delay->SleepMs(RESET_POLL_MS);
        value = set->Control.Read();
    }
    if (value != 0) return RES_NOT_INITIALIZED;
    set->Control.Write(CBufferAddressSetRegisters550x::CONTROL_ENABLE);
    for (ULONG k = 0; k < TABLES; ++k) set->Offset.Write(k, 0);
    return RES_OK;
}

void CPort550x::StartUnit() { StartUnit(m_unit); }

void CPort550x::StartUnit(CPageTableSetRegisters550x* unit) {
    // Writing the start bit low and then high produces a rising edge even if it was already set,
    // and keeps the other bits: 0x47 is written as 0x07, then 0x47.
    const ULONG value = unit->Control.Read();
    unit->Control.Write(value & ~CPageTableUnitRegisters550x::CONTROL_START);
    unit->Control.Write(value | CPageTableUnitRegisters550x::CONTROL_START);
}

RESULT CPort550x::WaitUnitReady() { return WaitUnitReady(m_unit); }

RESULT CPort550x::WaitUnitReady(CPageTableSetRegisters550x* unit) {
    // Stalls rather than sleeps, for at most 1000 steps of 10 us, about 10 ms.
    for (ULONG i = 0; i < READY_POLLS; ++i) {
        if (unit->Control.Read() & CPageTableUnitRegisters550x::CONTROL_READY) return RES_OK;
        m_delay->StallUs(READY_POLL_US);
    }
    return RES_NOT_INITIALIZED;
}

RESULT CPort550x::CheckFrame(const PortFrameRecord* frame) {
    if (!frame || !frame->pageTable) return RES_INVALID_ARG;
    if (frame->tableLength > PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    return RES_OK;
}

RESULT CPort550x::CopyTable(ULONG page, const PortFrameRecord* frame, CDmaBuffer* source, ULONG length,
                            bool second) {
    if (page >= TABLES || !source || length > PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    CDmaBuffer* target = second ? m_tables2[page] : m_tables[page];
    if (!target) return RES_INVALID_ARG;
    PVOID to = nullptr;
    if (target->GetVirtualAddress(&to) != RES_OK || !to) return RES_INVALID_ARG;
    // The second unit's page continues the same frame table, so its copy starts at source entry
    // 512, where the first page ended.
    return FrameTableCopy(frame, source, second ? PAGE_TABLE_ENTRIES : 0, length, to);
}

RESULT CPort550x::SimpleProgramBuffer(ULONG slot, PortFrameRecord* frame) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (slot >= TABLES) return RES_INVALID_ARG;
    RESULT r = CheckFrame(frame);
    if (r != RES_OK) return r;
    // Kept by slot so that HeldFrames can hand the frame back after a power-down, when the table
    // pages have been refilled with the filler.
    m_records[slot] = *frame;
    r = CopyTable(slot, frame, frame->pageTable, frame->tableLength);
    if (r != RES_OK) return r;
    // The table is in place before the offset register is written; the register receives the low
    // 16 bits of the first-page offset.
    m_set->Offset.Write(slot, frame->firstPageOffset & 0xFFFF);
    return RES_OK;
}

ULONG CPort550x::ReadSetControl() { return m_set->Control.Read(); }

RESULT CPort550x::SimpleBufferStatus(ULONG* slot) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!slot) return RES_INVALID_ARG;
    const ULONG value = ReadSetControl();
    if (m_revision < 2) {
        AcknowledgeInput();
        m_set->Control.Write(value | 7);
    }
    // A read of all ones, as from a device that no longer answers on the bus, reports no buffer
    // and leaves the caller's slot unwritten.
    if (value == 0xFFFFFFFF) return RES_NOT_INITIALIZED;
    *slot = CBufferAddressSetRegisters550x::BufferInUse(value);
    return RES_OK;
}

RESULT CPort550x::SetParameter(const ULONG* value, ULONG size) {
    // Checks the arguments and applies nothing; a port with real parameters has to override this.
    if (m_status != RES_OK) return m_status;
    if (!value || size == 0) return RES_INVALID_ARG;
    return RES_OK;
}

// The clock unit's requests and gates are shared by the ports (clocks 5 and
// 6 serve a video and a VBI port each): changed under the ports' lock.
void CPort550x::RestoreClock() {
    {
        CPortLock550x lock(m_bridge);
        m_clock->SetClock(m_clockId, m_savedFrequency);
    }
    // The sleep stays outside the scope above, because the ports' lock can be a spin lock or the
    // interrupt lock, under which a thread must not sleep.
    m_delay->SleepMs(1);
}

void CPort550x::ParkClock() {
    CPortLock550x lock(m_bridge);
    m_clock->SetClock(m_clockId, PARKED_FREQUENCY);
}

void CPort550x::UngateClock() {
    CPortLock550x lock(m_bridge);
    // The flag makes repeated calls harmless: the clock unit sees one ungate per gated period,
    // whatever the number of calls.
    if (!m_gated) return;
    m_clock->UngateClock(m_port);
    m_gated = 0;
}

void CPort550x::GateClock() {
    CPortLock550x lock(m_bridge);
    // A Stop while the card is down: the way up leaves the port stopped.
    m_resume = 0;
    if (m_gated) return;
    m_clock->GateClock(m_port);
    m_gated = 1;
}

void CPort550x::StoreBlock(const ULONG block[PORT_FORMAT_WORDS]) {
    // The caller may pass the member block itself; the copy is then skipped, since source and
    // target would overlap.
    if (block != m_block) RtlCopyMemory(m_block, block, sizeof(m_block));
}

void CPort550x::ClearBlock() { RtlZeroMemory(m_block, sizeof(m_block)); }

bool CPort550x::WordsPresent(const ULONG block[PORT_FORMAT_WORDS]) {
    return block[PORT_WORD_BITS] && block[PORT_WORD_WIDTH] && block[PORT_WORD_HEIGHT] && block[PORT_WORD_STRIDE];
}

ULONG CPort550x::HeldFrames(PortFrameRecord held[TABLES]) {
    RtlCopyMemory(held, m_records, sizeof(m_records));
    return TABLES;
}

void CPort550x::ResumeCapture(PortFrameRecord held[TABLES], ULONG slots) {
    ForgetRunningInput();
    for (ULONG slot = 0; slot < slots && slot < TABLES; ++slot) {
        // Slots without a page table held no frame. A frame that fails to program does not stop
        // the others or the start.
        if (held[slot].pageTable) (void)ProgramBuffer(slot, &held[slot]);
    }
    (void)Start();
}

RESULT CPort550x::SetPowerState(ULONG state) {
    ULONG current = 0;
    // Sampled before anything changes the clock; both the way up and the way down compare this
    // value with the saved frequency.
    m_clock->GetClock(m_clockId, &current);
    if (state > 3) return RES_NOT_SUPPORTED;
    // A port that was not built has no tables or format to restore, so the state is just recorded.
    if (m_status != RES_OK) {
        m_powerState = state;
        return RES_OK;
    }
    if (state == 1) {
        if (m_powerState == 2) {
            bool resume;
            {
                CPortLock550x lock(m_bridge);
                // Read and cleared in one locked step, so a Stop gating the clock at the same time
                // either cancels the resume before it is taken or comes wholly after it.
                resume = m_resume && FormatStored();
                m_resume = 0;
            }
            // The frames are taken before Configure clears the port's copies.
            PortFrameRecord held[TABLES] = {};
            const ULONG slots = resume ? HeldFrames(held) : 0;
            // The way down parked the clock; a port that holds a format gets
            // its capture frequency back (the clock unit's own power-up only
            // rewrote the parked value).
            if (FormatStored() && current != m_savedFrequency) m_clock->SetClock(m_clockId, m_savedFrequency);
            // The argument uses the earlier sample: with a parked clock of 10 it is true even
            // though the line above has just restored the capture frequency.
            OnPowerUp(current != m_savedFrequency);
            InitPageTables(true);
            if (FormatStored()) {
                // Configure gets a local copy, so it can clear or rewrite the member block without
                // destroying its own input.
                ULONG block[PORT_FORMAT_WORDS];
                RtlCopyMemory(block, m_block, sizeof(block));
                if (Configure(block) == RES_OK && resume) ResumeCapture(held, slots);
            }
        }
    } else if (state == 2) {
        if (m_powerState != 2) {
            // The bridge gated every port clock before calling the ports
            // (and its clock unit gates them again on the way up): a port
            // whose clock was ungated was running and is started again once
            // the card is back.
            CPortLock550x lock(m_bridge);
            m_resume = !m_gated;
            // Records the gating done by the bridge; without it the next UngateClock would return
            // early and leave the clock stopped.
            m_gated = 1;
        }
        // Runs after the locked scope has closed, since ParkClock takes the same non-recursive
        // lock.
        if (m_powerState == 1 && current == m_savedFrequency) ParkClock();
    }
    m_powerState = state;
    return RES_OK;
}
