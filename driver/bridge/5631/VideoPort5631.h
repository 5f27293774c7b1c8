// The 5631 video ports 0 and 2 (vectors 37 and 39 on the bridge): video
// lines through page-table units p+1 and p+2. A frame of more than 2 MB (a
// large frame, 1920 x 1080 x 16 bits for example) spans both units: its
// page-table entries 0-511 go into unit p+1's table page, the entries from
// 512 on into unit p+2's.
//
// Video kinds (subformat AND 0x37) and their slots: 3 and 35 give eight
// frame slots; 5, 6, 7, 19, 23 and 39 four. Subformat bit 2 makes each slot
// two hardware buffers (one per field), bits 0-2 all set weave both fields
// into one frame (the second field one stride further, twice the pitch).
//
// A frame whose page table does not fit the table pages (4 KB, 8 KB for a
// large frame) is refused with RES_INVALID_ARG before anything is copied.
#pragma once

#include "driver/bridge/5631/CapturePort5631.h"

class CVideoPort5631 : public CCapturePort5631 {
public:
    static constexpr ULONG CLOCK_CONSUMER = 4;
    static constexpr ULONG LARGE_FRAME_BYTES = 0x200000;

    // Status RES_INVALID_ARG for a null argument, RES_NOT_INITIALIZED for a port number other than 0 and
    // 2, RES_NO_MEMORY when a page or the delay is missing; else the page-table set-up's result.
    CVideoPort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                   CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector, COsServicesBase* os,
                   CClockManager5631* clock);
    ~CVideoPort5631() override;

    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT SetParameter(const ULONG* value, ULONG size) override;
    RESULT SetPowerState(ULONG state) override;

    bool IsLargeFrame() const { return m_largeFrame != 0; }
    ULONG UnitControlValue() const { return m_unitControlValue; }

protected:
    bool UsesSecondUnit() const override { return m_largeFrame != 0; }
    ULONG StartAddress(ULONG k) const override;
    void OnStarted() override { m_fieldToggle = 0; }

private:
    // Slots of a video kind; 0 for a kind the port does not take.
    static ULONG SlotsOfKind(ULONG kind);
    RESULT SetUpTables(bool program);
    // Copies one frame record's page table into the table pages of hardware buffer k.
    // Writes copy k's table into table pages k; with `same` (a buffer whose
    // table pages were just written from the same record), copies them.
    RESULT LoadTables(ULONG k, ULONG same = HARDWARE_BUFFERS);

    CPageTableUnitRegisters* m_unit2 = nullptr;
    CDmaBuffer* m_tables2[HARDWARE_BUFFERS] = {};
    ULONG m_largeFrame = 0;
    ULONG m_fieldToggle = 0;
    ULONG m_unitControlValue = 7;
    ULONG m_scratchCounter = 0;
    ULONG m_wovenOffset[2] = {};
};
