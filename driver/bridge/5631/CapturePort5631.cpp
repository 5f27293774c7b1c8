/*
 * Runs the part of a DMA capture that the ports have in common. A derived class allocates and
 * fills the page tables, points the translation unit at them and stores the port format. Start
 * then loads the first two buffer addresses, makes the unit latch its tables and enables the
 * channel once the unit is ready. Stop disables the channel and configures the port again from the
 * stored format, while Reset drops that format and the clock.
 */
#include "driver/bridge/5631/CapturePort5631.h"

#include "driver/bridge/5631/ClockManager5631.h"
#include "driver/bridge/5631/DmaChannelRegisters.h"
#include "driver/bridge/5631/PortCommonRegisters.h"
#include "driver/bridge/FrameTable.h"
#include "driver/frame/os/DmaBuffer.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"

// Only stores its arguments. m_unit, m_window and m_clockConsumer keep their defaults and m_status
// stays RES_NOT_INITIALIZED, so Start, Stop and Reset refuse until a derived class has finished
// the setup.
CCapturePort5631::CCapturePort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                                   CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector,
                                   COsServicesBase* os, CClockManager5631* clock)
    : m_portNumber(portNumber),
      m_vector(vector),
      m_common(common),
      m_channelBlock(channelBlock),
      m_dmaControl(dmaControl),
      m_os(os),
      m_clock(clock) {}

// Also works after AllocatePages failed halfway, since deleting a null pointer does nothing.
CCapturePort5631::~CCapturePort5631() {
    m_status = RES_NOT_INITIALIZED;
    for (CDmaBuffer*& table : m_tables) {
        delete table;
        table = nullptr;
    }
    delete m_filler;
    m_filler = nullptr;
    delete m_delay;
    m_delay = nullptr;
}

// Requests beyond HARDWARE_BUFFERS are cut to 8. Whatever was allocated before a failure stays in
// the members for the destructor.
RESULT CCapturePort5631::AllocatePages(ULONG tablePages) {
    m_delay = m_os->CreateDelay();
    if (!m_delay) return RES_NO_MEMORY;
    for (ULONG k = 0; k < tablePages && k < HARDWARE_BUFFERS; ++k) {
        m_tables[k] = m_os->AllocDmaBuffer();
        if (!m_tables[k]) return RES_NO_MEMORY;
    }
    m_filler = m_os->AllocDmaBuffer();
    return m_filler ? RES_OK : RES_NO_MEMORY;
}

// Each entry is a low and a high address word. With all of them on the filler page, an entry that
// no frame has claimed still leads to memory the port owns.
RESULT CCapturePort5631::FillTable(CDmaBuffer* table) {
    ULONG low = 0, high = 0;
    RESULT result = m_filler->GetPhysicalAddress(&low, &high);
    if (result != RES_OK) return result;
    PVOID va = nullptr;
    result = table->GetVirtualAddress(&va);
    if (result != RES_OK) return result;
    ULONG* entry = (ULONG*)va;
    for (ULONG i = 0; i < PAGE_TABLE_ENTRIES; ++i) {
        entry[2 * i] = low;
        entry[2 * i + 1] = high;
    }
    return RES_OK;
}

RESULT CCapturePort5631::FillTables(CDmaBuffer* const* tables, ULONG count) {
    for (ULONG k = 0; k < count; ++k) {
        RESULT result = FillTable(tables[k]);
        if (result != RES_OK) return result;
    }
    return RES_OK;
}

// All eight tables must exist, even if AllocatePages was asked for fewer.
void CCapturePort5631::ProgramTableAddresses(CPageTableUnitRegisters* unit, CDmaBuffer* const* tables) {
    for (ULONG k = 0; k < HARDWARE_BUFFERS; ++k) {
        ULONG low = 0, high = 0;
        tables[k]->GetPhysicalAddress(&low, &high);
        unit->TableLow.Write(k, low);
        unit->TableHigh.Write(k, high);
    }
}

RESULT CCapturePort5631::CopyTable(const PortFrameRecord& frame, CDmaBuffer* from, ULONG firstEntry,
                                   CDmaBuffer* to, ULONG bytes) {
    // An empty copy succeeds before the check of from, so a frame without a table page is accepted
    // here.
    if (bytes == 0) return RES_OK;
    if (!from || bytes > PAGE_TABLE_BYTES) return RES_INVALID_ARG;
    PVOID target = nullptr;
    if (to->GetVirtualAddress(&target) != RES_OK) return RES_INVALID_ARG;
    return FrameTableCopy(&frame, from, firstEntry, bytes, target);
}

// The three fields do not overlap. For port 4 with window 5 << 21, buffer 3 and offset 0x120 the
// address is 0x0C000000 | 0x00A00000 | 0x120 = 0x0CA00120.
ULONG CCapturePort5631::BufferAddress(ULONG k, const PortFrameRecord& copy) const {
    return (copy.firstPageOffset & 0xFFFF) | m_window | (k << 26);
}

// Repeated calls do not acquire the clock again, which keeps it balanced with the single release
// in Reset.
RESULT CCapturePort5631::TakeClock() {
    if (m_clockTaken) return RES_OK;
    if (m_clock->AcquireClock(m_clockConsumer, m_portNumber) != RES_OK) return RES_NOT_INITIALIZED;
    m_clockTaken = 1;
    return RES_OK;
}

CDmaChannelRegisters* CCapturePort5631::Channel0() const {
    return m_channelBlock ? m_channelBlock->Channel[0] : nullptr;
}

RESULT CCapturePort5631::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = m_portType;
    return RES_OK;
}

RESULT CCapturePort5631::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    CDmaChannelRegisters* channel = Channel0();
    // m_copies[0] and m_copies[1] must describe frames by now, as the default StartAddress reads
    // them.
    channel->BufferAddress(0)->Write(StartAddress(0));
    channel->BufferAddress(1)->Write(StartAddress(1));

    CPageTableUnitRegisters* second = UsesSecondUnit() ? m_common->Unit[m_portNumber + 2] : nullptr;
    ULONG control = m_unit->Control.Read();
    // The latch bit is written low and then high, so the unit sees a rising edge even if the bit
    // was still set from an earlier start.
    m_unit->Control.Write(control & ~UNIT_LATCH);
    m_unit->Control.Write(control | UNIT_LATCH);
    if (second) {
        control = second->Control.Read();
        second->Control.Write(control & ~UNIT_LATCH);
        second->Control.Write(control | UNIT_LATCH);
    }
    m_lastStatus = 0xFFFFFF;

    // Waits at most about 1000 x 10 us = 10 ms, and with a second unit both must be ready in the
    // same pass. On a timeout the channel was never enabled and m_running is unchanged.
    for (ULONG poll = 0; poll < START_POLLS; ++poll) {
        m_delay->StallUs(START_POLL_US);
        if (!(m_unit->Control.Read() & UNIT_READY)) continue;
        if (second && !(second->Control.Read() & UNIT_READY)) continue;
        channel->Control.Write(channel->Control.Read() | 1);
        const ULONG blockControl = m_channelBlock->BlockControl.Read();
        // Old interrupt status is cleared before interrupts are enabled, and the block is switched
        // on last, so the first interrupt belongs to this run.
        channel->InterruptStatusClear.Write(0x3FFF);
        channel->InterruptEnableSet.Write(0x1800);
        m_channelBlock->BlockControl.Write(blockControl | 1);
        OnStarted();
        m_running = 1;
        return RES_OK;
    }
    return RES_NOT_INITIALIZED;
}

RESULT CCapturePort5631::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG blockControl = m_channelBlock->BlockControl.Read();
    const bool wasEnabled = (blockControl & 1) != 0;
    // A block that was already off skips the wait, the interrupt cleanup and the new
    // configuration.
    if (wasEnabled) {
        m_channelBlock->BlockControl.Write(blockControl & ~1u);
        m_delay->SleepMs(25);
    }
    m_running = 0;
    if (wasEnabled) {
        CDmaChannelRegisters* channel = Channel0();
        // Done after the block is off and 25 ms have passed, so interrupts raised in that time are
        // cleared as well.
        channel->InterruptEnableClear.Write(channel->InterruptEnable.Read());
        channel->InterruptStatusClear.Write(channel->InterruptStatus.Read());
        // Applies the stored format again, leaving the port ready for another Start.
        if (Configure(m_block) != RES_OK) return RES_NOT_INITIALIZED;
    }
    return RES_OK;
}

RESULT CCapturePort5631::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    RtlZeroMemory(m_block, sizeof(m_block));
    m_blockStored = 0;
    // If the release fails, m_clockTaken stays set and TakeClock will not acquire a second time.
    if (m_clockTaken && m_clock->ReleaseClock(m_clockConsumer, m_portNumber) == RES_OK) m_clockTaken = 0;
    return RES_OK;
}

// Unlike Stop, it checks no status and does not wait: it clears the whole block control register
// and resets the engine, even on a port that never became ready.
RESULT CCapturePort5631::Abort() {
    if (m_channelBlock) {
        m_channelBlock->BlockControl.Write(0);
        m_channelBlock->EngineReset.Write(1);
    }
    return RES_OK;
}
