/*
 * Runs one audio input block as a capture port. SetFormat restores the clock, stores the format
 * block and hands it to Configure, which leaves the input idle; Start then sets the run bit, and
 * Stop clears it and configures again from the stored block. The chip revision decides when the
 * Length register is armed: below 2 in Configure, from 2 on at the end of Start. Buffer
 * programming and status go to inherited code.
 */
#include "driver/bridge/550x/AudioPort550x.h"

#include "driver/bridge/550x/AudioInputRegisters550x.h"
#include "driver/frame/os/OsDelay.h"

CAudioPort550x::CAudioPort550x(CPageTableUnitRegisters550x* units, CBufferAddressSetRegisters550x* set,
                               CAudioInputRegisters550x* input, ULONG port, ULONG vector, CClockUnit550x* clock,
                               COsServicesBase* os, CPortBridge550x* bridge)
    : CPort550x(units, set, port, (LONG)port + 1, clock, os, bridge), m_input(input) {
    (void)vector; // the vector is the port number
    if (!input) m_status = RES_INVALID_ARG;
    // Build is reached only with good arguments and a port of 10 or 11. Otherwise the status stays
    // an error, and SetFormat, Start, Stop and Reset refuse to work.
    if (m_status == RES_INVALID_ARG) return;
    if (port < FIRST_PORT || port > LAST_PORT) return;
    Build(false);
}

RESULT CAudioPort550x::GetPortType(ULONG* typeMask) {
    if (!typeMask) return RES_INVALID_ARG;
    *typeMask = PORT_TYPE_AUDIO;
    return RES_OK;
}

RESULT CAudioPort550x::GetBufferLayout(ULONG typeMask, ULONG, ULONG layout[PORT_LAYOUT_WORDS]) {
    if (!layout || typeMask != PORT_TYPE_AUDIO) return RES_INVALID_ARG;
    layout[PORT_LAYOUT_SLOTS] = TABLES;
    layout[PORT_LAYOUT_VECTOR] = m_port;
    layout[PORT_LAYOUT_START_MINIMUM] = 4;
    return RES_OK;
}

RESULT CAudioPort550x::SetFormat(const PortStreamFormat* format) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!format || !WordsPresent(format->block) || format->block[PORT_WORD_TYPE] != PORT_TYPE_AUDIO) {
        return RES_INVALID_ARG;
    }
    // The audio clock is restored on every format, not only the first.
    RestoreClock();
    m_delay->SleepMs(1);
    StoreBlock(format->block);
    return Configure(format->block) == RES_OK ? (RESULT)RES_OK : (RESULT)RES_NOT_INITIALIZED;
}

// The block is stored first because Length is later taken from m_block. The page tables are set up
// between BeginAddressReset and FinishAddressReset, and the latter's result is the result of the
// call.
RESULT CAudioPort550x::Configure(const ULONG block[PORT_FORMAT_WORDS]) {
    if (m_status != RES_OK) return m_status;
    if (!block) return RES_INVALID_ARG;
    StoreBlock(block);
    m_input->Control.Write(CAudioInputRegisters550x::CONTROL_CONFIGURE);
    BeginAddressReset();
    InitPageTables(false);
    m_input->Length.Write(0);
    RtlZeroMemory(m_records, sizeof(m_records));
    m_input->ModuleId.Read();
    m_input->Word08.Write(0);
    m_input->Control.Write(CAudioInputRegisters550x::CONTROL_IDLE);
    m_input->Word0C.Write(512);
    if (m_revision < 2) m_input->Length.Write(m_block[PORT_WORD_HEIGHT]);
    // Port 10 gives 0x1400000 and port 11 gives 0x1600000, so the two ports' bases lie 0x200000
    // apart.
    m_input->DmaBase0.Write(m_port << 21);
    m_input->DmaBase1.Write(m_port << 21);
    return FinishAddressReset();
}

RESULT CAudioPort550x::Start() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    StartUnit();
    if (WaitUnitReady() != RES_OK) return RES_NOT_INITIALIZED;
    ULONG value = m_input->Control.Read();
    // On revision 2 an idle 0x30000000 becomes 0x300000F0 here and 0x700000F0 with the run bit,
    // which is written only after the acknowledge and with the clock ungated.
    if (m_revision >= 2) value |= CAudioInputRegisters550x::CONTROL_REV2_BITS;
    m_input->Control.Write(value);
    m_input->Acknowledge.Write(CAudioInputRegisters550x::ACKNOWLEDGE);
    UngateClock();
    m_input->Control.Write(value | CAudioInputRegisters550x::CONTROL_RUN);
    if (m_revision >= 2) {
        m_delay->StallUs(LENGTH_ARM_US);
        m_input->Length.Write(m_block[PORT_WORD_HEIGHT]);
    }
    return RES_OK;
}

RESULT CAudioPort550x::Stop() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    const ULONG value = m_input->Control.Read();
    const bool running = (value & CAudioInputRegisters550x::CONTROL_RUN) != 0;
    if (running) {
        if (m_revision >= 2) m_input->Length.Write(0);
        // The mask takes out the run bit and the revision 2 bits together: 0x700000F0 becomes
        // 0x30000000, the idle value.
        m_input->Control.Write(value & CAudioInputRegisters550x::CONTROL_STOP_MASK);
        m_delay->SleepMs(STOP_SETTLE_MS);
    }
    GateClock();
    RESULT result = RES_OK;
    if (running) {
        // Configure stores its argument into m_block, so it is given a copy and not m_block
        // itself.
        ULONG block[PORT_FORMAT_WORDS];
        RtlCopyMemory(block, m_block, sizeof(block));
        if (Configure(block) != RES_OK) result = RES_NOT_INITIALIZED;
    }
    m_input->Acknowledge.Write(CAudioInputRegisters550x::ACKNOWLEDGE);
    return result;
}

// SetFormat undoes both steps: it restores the clock and stores a new block.
RESULT CAudioPort550x::Reset() {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    ParkClock();
    ClearBlock();
    return RES_OK;
}

RESULT CAudioPort550x::ProgramBuffer(ULONG slot, PortFrameRecord* frame) { return SimpleProgramBuffer(slot, frame); }

RESULT CAudioPort550x::GetBufferStatus(ULONG* slot) { return SimpleBufferStatus(slot); }

void CAudioPort550x::AcknowledgeInput() { m_input->Acknowledge.Write(CAudioInputRegisters550x::ACKNOWLEDGE); }
