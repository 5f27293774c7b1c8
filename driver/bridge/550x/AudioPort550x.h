// A 550x audio input port (ports 10 and 11 on the audio input blocks 0x6000
// and 0x7000; clock ids 11 and 12; interrupt vector = port number): moves the
// decoders' sampled audio into the audio capture pin's buffers, eight slots.
#pragma once

#include "driver/bridge/550x/Port550x.h"

class CAudioInputRegisters550x;

class CAudioPort550x : public CPort550x {
public:
    static constexpr ULONG FIRST_PORT = 10;
    static constexpr ULONG LAST_PORT = 11;
    static constexpr LONG STOP_SETTLE_MS = 25;
    static constexpr USHORT LENGTH_ARM_US = 10;

    // Null arguments give status 9; a port number other than 10 or 11
    // leaves 17.
    CAudioPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                   CAudioInputRegisters550x* input, ULONG port, ULONG vector, CClockUnit550x* clock,
                   COsServicesBase* os, CPortBridge550x* bridge);
    ~CAudioPort550x() override = default;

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

protected:
    void AcknowledgeInput() override;

private:
    CAudioInputRegisters550x* m_input;
};
