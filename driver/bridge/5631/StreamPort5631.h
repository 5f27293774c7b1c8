// The 5631 stream ports 4 to 12: VBI or raw samples (4, 5), audio (6, 7)
// and transport-stream input (8 to 12), each with one page-table unit
// (p + 1) and eight hardware buffers; port 12 also hands out CPortControl.
//
// Port table (type, clock consumer, default configuration word, select):
//   4: VBI 4, 2, 0, 0x12C090     5: VBI 4, 2, 0, 0x12C084
//   6: audio 1, 1, 4, 0x12C088   7: audio 1, 1, 4, 0x12C08C
//   8: TS 8, 32, 0, 0x12C094     9: TS 8, 32, 0, 0x12C098
//   10: TS 8, 32, 17, 0x12C09C   11: TS 8, 32, 17, 0x12C0A0
//   12: TS 8, 32, 385, 0x12C0A4 and 0x12C0B0 (window 0x1A00000)
//
// A frame whose page table is longer than one 4 KB table page is refused
// with 9 before anything is copied.
#pragma once

#include "driver/bridge/5631/CapturePort5631.h"
#include "driver/bridge/PortControl.h"

class CSramWindow;
class CTransferUnit;

class CStreamPort5631 : public CCapturePort5631, public CPortControl {
public:
    static constexpr ULONG FIRST_PORT = 4;
    static constexpr ULONG LAST_PORT = 12;
    static constexpr ULONG CONTROL_PORT = 12;
    static constexpr ULONG CAPABILITY = 6;
    static constexpr ULONG DEFAULT_MODE = 5;
    static constexpr ULONG MAX_MODE = 7;

    // Status RES_INVALID_ARG for a null argument, RES_NOT_INITIALIZED for a port number outside 4-12, 12
    // when a page or the delay is missing; else the page-table set-up's result.
    CStreamPort5631(CPortCommonRegisters* common, CDmaChannelBlockRegisters* channelBlock,
                    CDmaControlRegisters* dmaControl, ULONG portNumber, ULONG vector, COsServicesBase* os,
                    CClockManager5631* clock, CSramWindow* sram, CTransferUnit* transferUnit);
    ~CStreamPort5631() override;

    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT SetParameter(const ULONG* value, ULONG size) override;
    RESULT SetPowerState(ULONG state) override;

    RESULT GetCapability(ULONG* capability) override;
    RESULT GetMode(ULONG* mode) override;
    RESULT SetMode(ULONG mode) override;

    ULONG ConfigurationWord() const { return m_configuration; }

private:
    RESULT SetUpTables(bool program);
    RESULT SelectPort();

    ULONG m_configuration = 0;
    ULONG m_mode = DEFAULT_MODE;
};
