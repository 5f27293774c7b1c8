// A 550x transport-stream input port (ports 6 to 9 on the input blocks
// 0x2000 to 0x5000; clock id = port + 1, interrupt vector = port number).
//
// Modes, by the format's port type: transport stream (8) and encoder stream
// (16), eight slots of one buffer each; from chip revision 2 also video (2)
// for the field-pair subformats 5 to 7, four slots of two field buffers each,
// with the field phase following the field identification of the block.
// In video mode the port sets its input's bits of the global input mask
// while it runs (through the bridge's CInputMask550x).
#pragma once

#include "driver/bridge/550x/Port550x.h"

class CTsInputRegisters550x;
class CInputMask550x;

class CTsPort550x : public CPort550x {
public:
    static constexpr ULONG FIRST_PORT = 6;
    static constexpr ULONG LAST_PORT = 9;
    static constexpr ULONG FIELD_OFFSET = 1536;
    static constexpr ULONG WOVEN_PITCH = 3072;
    static constexpr LONG STOP_SETTLE_MS = 25;

    // Null arguments give status 9; a port number outside 6 to 9 leaves 17.
    CTsPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                CTsInputRegisters550x* input, ULONG port, ULONG vector, CInputMask550x* inputMask,
                CClockUnit550x* clock, COsServicesBase* os, CPortBridge550x* bridge);
    ~CTsPort550x() override = default;

    RESULT GetPortType(ULONG* typeMask) override;
    RESULT GetBufferLayout(ULONG typeMask, ULONG subformat, ULONG layout[PORT_LAYOUT_WORDS]) override;
    RESULT GetBufferStatus(ULONG* slot) override;
    RESULT SetFormat(const PortStreamFormat* format) override;
    RESULT Start() override;
    RESULT ProgramBuffer(ULONG slot, PortFrameRecord* frame) override;
    RESULT Stop() override;
    RESULT Reset() override;
    RESULT Configure(const ULONG block[PORT_FORMAT_WORDS]) override;
    RESULT WriteControl(const ULONG* value) override;

    ULONG Phase() const { return m_phase; }

protected:
    void ForgetRunningInput() override;

private:
    bool VideoMode() const { return m_block[PORT_WORD_TYPE] == PORT_TYPE_VIDEO; }
    bool FieldPairs() const { return VideoMode() && (m_block[PORT_WORD_SUBFORMAT] & 4); }
    RESULT ProgramFieldPair(ULONG slot, PortFrameRecord* frame, ULONG inUse);
    void SwapBases();

    CTsInputRegisters550x* m_input;
    CInputMask550x* m_inputMask;
    UCHAR m_running = 0;
    ULONG m_phase = 0;
    PortFrameRecord m_blankRecord = {};
};
