// What the 5631 capture ports (video ports 0 and 2, stream ports 4 to 12)
// share: a window of device-side DMA addresses ((port + 1) << 21) that page-
// table unit p+1 of the port common block translates through eight table
// pages (one per hardware buffer, 512 entries of 4 KB, 2 MB each), one DMA
// channel block whose channel 0 fills hardware buffers 0 to 7 in turn, the
// port's clock, and the port format block it was configured with.
//
// The address of hardware buffer k of a frame is window | k << 26 | the
// frame's first-page offset. A frame is handed over by copying its page
// table into the table page of the buffer; the unit latches the table pages'
// addresses when Start restarts it (control bit 0x40; bit 0x80 reads 1 once
// it has).
//
// Concurrency: no lock of its own; the port stream serialises the calls.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/bridge/BridgePort.h"

class CPortCommonRegisters;
class CPageTableUnitRegisters;
class CDmaChannelBlockRegisters;
class CDmaChannelRegisters;
class CDmaControlRegisters;
class CClockManager5631;
class COsServicesBase;
class COsDelay;
class CDmaBuffer;

class CCapturePort5631 : public CBridgePort {
public:
    static constexpr ULONG HARDWARE_BUFFERS = 8;
    static constexpr ULONG UNIT_LATCH = 0x40;
    static constexpr ULONG UNIT_READY = 0x80;
    static constexpr ULONG START_POLLS = 1000;
    static constexpr USHORT START_POLL_US = 10;
    static constexpr ULONG STATUS_GONE = 0xFFFFFFFFu;

    ~CCapturePort5631() override;

    RESULT AcknowledgeInterrupt() override { return RES_OK; }
    RESULT Reserved() override { return RES_OK; }
    RESULT GetPortType(ULONG* typeMask) override;
    RESULT Start() override;
    RESULT Stop() override;
    RESULT Reset() override;
    RESULT Abort() override;
    RESULT WriteControl(const ULONG*) override { return RES_OK; }

    // The bridge's power hook: 0 to 3 (D0 to D3).
    virtual RESULT SetPowerState(ULONG state) = 0;

    ULONG Status() const { return m_status; }
    ULONG PortNumber() const { return m_portNumber; }
    ULONG Window() const { return m_window; }
    ULONG Vector() const { return m_vector; }
    bool IsRunning() const { return m_running != 0; }

protected:
    CCapturePort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                     CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector, COsServicesBase* os,
                     CClockManager5631* clock);

    // Allocates the delay and 'pages' table pages plus the filler page; 12
    // when one is missing.
    RESULT AllocatePages(ULONG tablePages);
    // Fills every entry of the given table pages with the filler page.
    RESULT FillTables(CDmaBuffer* const* tables, ULONG count);
    // Points the eight table addresses of a unit at the table pages.
    void ProgramTableAddresses(CPageTableUnitRegisters* unit, CDmaBuffer* const* tables);
    // Copies 'bytes' of page-table entries, from entry `firstEntry` of the
    // frame's table on, from the frame's table page `from` into a table page
    // (the frame's mapped pages are written from its mappings).
    static RESULT CopyTable(const PortFrameRecord& frame, CDmaBuffer* from, ULONG firstEntry, CDmaBuffer* to,
                            ULONG bytes);
    // Writes the filler page into every entry of one table page.
    RESULT FillTable(CDmaBuffer* table);
    // The device-side address of hardware buffer k of a frame record copy.
    ULONG BufferAddress(ULONG k, const PortFrameRecord& copy) const;
    // Acquires the clock once (17 on failure).
    RESULT TakeClock();
    // Whether the second unit takes part in Start (large video frames).
    virtual bool UsesSecondUnit() const { return false; }
    // Start's buffer 1 address (the video port adds a woven-field offset).
    virtual ULONG StartAddress(ULONG k) const { return BufferAddress(k, m_copies[k]); }
    virtual void OnStarted() {}
    CDmaChannelRegisters* Channel0() const;

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_portType = 0;
    ULONG m_portNumber = 0;
    ULONG m_window = 0;
    ULONG m_vector = 0;
    ULONG m_clockConsumer = 0;
    ULONG m_running = 0;
    ULONG m_clockTaken = 0;
    ULONG m_powerState = 0;
    ULONG m_blockStored = 0;
    ULONG m_block[PORT_FORMAT_WORDS] = {};
    ULONG m_lastStatus = 0;
    CPortCommonRegisters* m_common;
    CDmaChannelBlockRegisters* m_channelBlock;
    CDmaControlRegisters* m_dmaControl;
    COsServicesBase* m_os;
    CClockManager5631* m_clock;
    COsDelay* m_delay = nullptr;
    CPageTableUnitRegisters* m_unit = nullptr;
    CDmaBuffer* m_tables[HARDWARE_BUFFERS] = {};
    CDmaBuffer* m_filler = nullptr;
    PortFrameRecord m_copies[HARDWARE_BUFFERS] = {};
};
