// The clock generation unit of a 550x bridge (block 0x13000): fourteen
// fractional dividers (clock n runs at 2500 x N / M block units) and the
// gates of the capture ports' clocks.
//
// Clocks 5 and 6 each serve two users, through their own id and an alias
// (14 for clock 5, 15 for clock 6). Each user's request is kept; the divider
// leaves its base value only when both users ask for the same other value,
// and returns to the base as soon as one of them asks for the base again.
//
// Ports 0 and 2 share clock 5 and ports 3 and 5 clock 6: a shared clock is
// gated only when both of its ports asked for it, and runs again when the
// first of them asks. Ports 6 to 11 own clocks 7 to 12; port 12 gates all.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CClockRegisters550x;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

class CClockUnit550x : public CPoolObject {
public:
    static constexpr ULONG CLOCKS = 14;
    static constexpr ULONG MIN_FREQUENCY = 10;
    static constexpr ULONG MAX_FREQUENCY = 2500;
    static constexpr ULONG UNIT = 2500;
    static constexpr LONG ALIAS_CLOCK5 = 14;
    static constexpr LONG ALIAS_CLOCK6 = 15;
    static constexpr ULONG PORT_ALL = 12;
    static constexpr USHORT SETTLE_POLL_US = 10;

    // Status 0 when the lock and the delay exist; then the dividers are read
    // (Init) and every port clock is gated.
    CClockUnit550x(CClockRegisters550x* registers, COsServicesBase* os);
    ~CClockUnit550x() override;

    void Init();
    // RES_INVALID_ARG for a null output or an id outside 0 to 15.
    RESULT GetClock(LONG id, ULONG* frequency) const;
    // The frequency is clamped to 10..2500; RES_INVALID_ARG for an id outside 0 to 15.
    RESULT SetClock(LONG id, ULONG frequency);
    RESULT GateClock(ULONG port);
    RESULT UngateClock(ULONG port);
    // Power hook (0 to 3); 19 above.
    RESULT SetPowerState(ULONG state);

    bool IsReady() const { return Status() == RES_OK; }
    ULONG Status() const { return (ULONG)ReadAcquire(&m_status); }
    // Surprise removal: the unit answers RES_NOT_INITIALIZED from now on (its registers are gone).
    void MarkRemoved() { InterlockedExchange(&m_status, (LONG)RES_NOT_INITIALIZED); }

private:
    struct SharedClock {
        ULONG base;
        ULONG ownRequest;
        ULONG aliasRequest;
    };
    void Program(ULONG clock, ULONG frequency);
    RESULT SetShared(ULONG clock, bool alias, ULONG frequency);
    void WriteGate(ULONG clock, bool gate);
    void WaitAfterGating();
    void WriteSetupRegisters(bool all);
    void ForEachPortClock(ULONG port, ULONG* clock, ULONG* partner) const;

    CClockRegisters550x* m_regs;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    COsDelay* m_delay = nullptr;
    LONG volatile m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    ULONG m_initialValue[CLOCKS] = {};
    ULONG m_programmed[CLOCKS] = {};
    ULONG m_frequency[CLOCKS] = {};
    SharedClock m_shared[2] = {}; // clocks 5 and 6
    UCHAR m_portGateAsked[13] = {};
    UCHAR m_clockGated[CLOCKS] = {};
    ULONG m_minFrequency = MIN_FREQUENCY;
    ULONG m_maxFrequency = MAX_FREQUENCY;
};
