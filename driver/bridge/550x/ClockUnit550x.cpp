/*
 * Turns frequency requests into divider values and port requests into gate writes, and keeps the
 * last state of both in memory. The constructor sets the status to RES_OK before it calls Init and
 * GateClock, since both return early on any other status. SetClock clamps a request and passes it
 * to Program, by way of SetShared for clocks 5 and 6. Program records the frequency and the
 * divider value, and SetPowerState writes recorded values back when state 1 follows state 2.
 */
#include "driver/bridge/550x/ClockUnit550x.h"

#include "driver/bridge/550x/ClockRegisters550x.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

constexpr ULONG UPDATE_BIT = 0x2;

// Bits 11 to 18 hold 256 - N, so a field of 0xFF means N = 1.
ULONG DividerN(ULONG value) { return (0x100u - ((value >> 11) & 0xFFu)) & 0xFFu; }
// Bits 3 to 10 hold M - N: with N = 1 and a field of 9, M is 10 and the clock runs at 2500 x 1 /
// 10 = 250.
ULONG DividerM(ULONG value) { return (((value >> 3) & 0xFFu) + DividerN(value)) & 0xFFu; }

} // namespace

CClockUnit550x::CClockUnit550x(CClockRegisters550x* registers, COsServicesBase* os) : m_regs(registers), m_os(os) {
    if (!m_os || !m_regs) return;
    m_lock = m_os->CreateSpinLock();
    m_delay = m_os->CreateDelay();
    if (!m_lock || !m_delay) return;
    InterlockedExchange(&m_status, (LONG)RES_OK);
    Init();
    GateClock(PORT_ALL);
}

CClockUnit550x::~CClockUnit550x() {
    delete m_delay;
    delete m_lock;
    m_delay = nullptr;
    m_lock = nullptr;
    InterlockedExchange(&m_status, (LONG)RES_NOT_INITIALIZED);
}

void CClockUnit550x::WriteSetupRegisters(bool all) {
    for (ULONG i = 0; i < CClockRegisters550x::SETUP_REGISTERS; ++i) {
        // Set-up registers 0x24 and 0x34 (entries 5 and 7) are left alone
        // when the chip goes to the low-power state.
        if (!all && (i == 5 || i == 7)) continue;
        if (m_regs->Setup[i]) m_regs->Setup[i]->Write(1);
    }
}

void CClockUnit550x::Init() {
    if (Status() != RES_OK) return;
    WriteSetupRegisters(true);
    for (ULONG n = 0; n < CLOCKS; ++n) {
        const ULONG value = m_regs->Divider.Read(n);
        m_initialValue[n] = value;
        m_programmed[n] = value;
        const ULONG m = DividerM(value);
        // An M of 0 is recorded as frequency 0, which avoids a division by zero.
        m_frequency[n] = m == 0 ? 0 : UNIT * DividerN(value) / m;
    }
    for (ULONG i = 0; i < 2; ++i) {
        const ULONG f = m_frequency[5 + i];
        // Both users start out asking for the base, so one of them alone cannot move the divider
        // away from it.
        m_shared[i] = SharedClock{f, f, f};
    }
}

RESULT CClockUnit550x::GetClock(LONG id, ULONG* frequency) const {
    if (!frequency || id < 0) return RES_INVALID_ARG;
    // The answer comes from the recorded frequencies, whatever the status; no register is read.
    if (id < (LONG)CLOCKS) {
        *frequency = m_frequency[id];
    } else if (id == ALIAS_CLOCK5) {
        *frequency = m_frequency[5];
    } else if (id == ALIAS_CLOCK6) {
        *frequency = m_frequency[6];
    } else {
        return RES_INVALID_ARG;
    }
    return RES_OK;
}

RESULT CClockUnit550x::SetClock(LONG id, ULONG frequency) {
    if (Status() != RES_OK) return Status();
    // The lower limit also keeps the divisor in Program from being zero.
    if (frequency < m_minFrequency) frequency = m_minFrequency;
    if (frequency > m_maxFrequency) frequency = m_maxFrequency;
    if (id < 0 || id > ALIAS_CLOCK6) return RES_INVALID_ARG;
    if (id == 5 || id == ALIAS_CLOCK5) return SetShared(5, id == ALIAS_CLOCK5, frequency);
    if (id == 6 || id == ALIAS_CLOCK6) return SetShared(6, id == ALIAS_CLOCK6, frequency);
    if (frequency != m_frequency[id]) Program((ULONG)id, frequency);
    return RES_OK;
}

RESULT CClockUnit550x::SetShared(ULONG clock, bool alias, ULONG frequency) {
    SharedClock& shared = m_shared[clock - 5];
    ULONG& mine = alias ? shared.aliasRequest : shared.ownRequest;
    const ULONG other = alias ? shared.ownRequest : shared.aliasRequest;
    if (frequency == mine) return RES_OK;
    mine = frequency;
    // With base 250 and the other user at 500, a request for 500 matches only the other user and
    // is programmed; a later 250 matches only the base and is programmed too. When the second user
    // then returns to 250, both match and the divider, already at the base, is left alone.
    if ((frequency == shared.base) != (frequency == other)) Program(clock, frequency);
    return RES_OK;
}

void CClockUnit550x::Program(ULONG clock, ULONG frequency) {
    ULONG n = 1;
    while (UNIT * n / frequency == 0) ++n;
    const ULONG m = UNIT * n / frequency;
    // The division for M truncates, so the frequency reached is recorded, not the one asked for:
    // 300 gives M = 8 and 2500 / 8 = 312.
    m_frequency[clock] = UNIT * n / m;
    const ULONG range = (10 * n / m < 5) ? 5u : 4u;
    // At the lowest frequency, 10, M is 250 and M - N = 249 still fits its eight bits.
    const ULONG value = (((0x100u - n) & 0xFFu) << 11) | (((m - n) & 0xFFu) << 3) | range;
    m_programmed[clock] = value;
    CRegister* reg = m_regs->Divider.At(clock);
    if (!reg) return;
    reg->Write(value | UPDATE_BIT);
    // The chip clears the update bit once the divider has taken the value.
    for (ULONG i = 0; i < frequency; ++i) {
        // The frequency is also the number of polls: a request for 100 gives up after 100 stalls
        // of 10 us, 1 ms in all.
        if (reg->Read() == value) return;
        m_delay->StallUs(SETTLE_POLL_US);
    }
    // After a timeout the value is written without the update bit, and the caller gets no error.
    reg->Write(value);
}

void CClockUnit550x::WriteGate(ULONG clock, bool gate) {
    const ULONG i = clock - CClockRegisters550x::FIRST_PORT_CLOCK;
    if (gate) {
        m_regs->Enable1.Write(i, 1);
        m_regs->Selector.Write(i, 1);
        m_regs->Source.Write(i, 0);
        m_regs->Enable2.Write(i, 1);
    } else {
        // Clock 5 gets source 2 and clock 12 source 9.
        m_regs->Source.Write(i, clock - 3);
        m_regs->Enable2.Write(i, 0);
    }
    m_clockGated[clock] = gate ? 1 : 0;
}

void CClockUnit550x::WaitAfterGating() {
    if (m_delay->SleepMs(1) == RES_OK) return;
    // If the sleep fails, 20 stalls of 50 us make up the same 1 ms.
    for (ULONG i = 0; i < 20; ++i) m_delay->StallUs(50);
}

// The clock of a port and the other port that shares it (13 for none);
// clock 0 for a port without a clock.
void CClockUnit550x::ForEachPortClock(ULONG port, ULONG* clock, ULONG* partner) const {
    *partner = 13;
    *clock = 0;
    switch (port) {
    case 0: *clock = 5; *partner = 2; break;
    case 2: *clock = 5; *partner = 0; break;
    case 3: *clock = 6; *partner = 5; break;
    case 5: *clock = 6; *partner = 3; break;
    default:
        if (port >= 6 && port <= 11) *clock = port + 1;
        break;
    }
}

RESULT CClockUnit550x::GateClock(ULONG port) {
    if (Status() != RES_OK) return Status();
    if (port == PORT_ALL) {
        for (ULONG p = 0; p < PORT_ALL; ++p) m_portGateAsked[p] = 1;
        for (ULONG k = 5; k <= 12; ++k) WriteGate(k, true);
        WaitAfterGating();
        return RES_OK;
    }
    ULONG clock, partner;
    ForEachPortClock(port, &clock, &partner);
    if (clock == 0) return RES_OK;
    m_portGateAsked[port] = 1;
    // The test for 13 must come first, because m_portGateAsked ends at index 12.
    if (partner == 13 || m_portGateAsked[partner]) WriteGate(clock, true);
    WaitAfterGating();
    return RES_OK;
}

RESULT CClockUnit550x::UngateClock(ULONG port) {
    if (Status() != RES_OK) return Status();
    ULONG clock, partner;
    ForEachPortClock(port, &clock, &partner);
    if (clock == 0) return RES_OK;
    m_portGateAsked[port] = 0;
    // The second port of a shared clock finds it running already, so nothing is written.
    if (m_clockGated[clock]) WriteGate(clock, false);
    WaitAfterGating();
    return RES_OK;
}

RESULT CClockUnit550x::SetPowerState(ULONG state) {
    if (Status() != RES_OK) return Status();
    switch (state) {
    case 0:
    case 3:
        break;
    case 1:
        if (m_powerState == 2) {
            WriteSetupRegisters(true);
            // This marks every port as asking for the gate again, so a port that ran before the
            // power-down has to call UngateClock once more.
            GateClock(PORT_ALL);
            static const ULONG order[] = {4, 2, 5, 6, 7, 8, 9, 10, 11, 12};
            for (ULONG clock : order) m_regs->Divider.Write(clock, m_programmed[clock]);
        }
        break;
    case 2:
        if (m_powerState == 1) WriteSetupRegisters(false);
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    m_powerState = state;
    return RES_OK;
}
