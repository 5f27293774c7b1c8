// A 550x VBI port (port 2 on video input block 0x0000, port 5 on 0x1000;
// clock ids 14 and 15; interrupt vector = port number): captures the raw VBI
// lines of the input, eight slots. It shares the input block with the video
// port of the same input and resets the block only while the video path is
// idle, keeping the video path's registers across the reset. Its changes of
// the shared control and mode registers, and that reset with the video
// registers put back, happen under the ports' lock (PortLock550x.h).
#pragma once

#include "driver/bridge/550x/Port550x.h"

class CVideoInputRegisters550x;
class CRegister;
class COsSpinLock;

class CVbiPort550x : public CPort550x {
public:
    static constexpr ULONG VBI_WINDOW_END_X = 0x2CF0000; // x end 719
    static constexpr ULONG STOP_READS = 50;
    static constexpr LONG STOP_READ_MS = 20;
    static constexpr LONG STOP_SETTLE_MS = 25;
    static constexpr ULONG SAVED_REGISTERS = 20;

    // Null arguments give status 9; a port number other than 2 or 5 leaves 17.
    CVbiPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                 CVideoInputRegisters550x* input, ULONG port, ULONG vector, CClockUnit550x* clock,
                 COsServicesBase* os, CPortBridge550x* bridge);
    ~CVbiPort550x() override = default;

    RESULT GetPortType(ULONG* typeMask) override;
    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT Start() override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Stop() override;
    RESULT Reset() override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT WriteControl(const ULONG*) override { return RES_OK; }

private:
    // The video path's registers that a block reset would lose.
    CRegister* SavedRegister(ULONG index);

    CVideoInputRegisters550x* m_input;
    ULONG m_lineCount = 0;
    ULONG m_correction = 0;
};
