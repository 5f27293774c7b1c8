// The clock tree of a 5631 bridge (interface id 3): four PLLs (two of kind A,
// two of kind B), three direct clock registers, three 2-bit multiplexers and
// 19 clock domains, and the ten clock consumers that share them.
//
// Consumers are named by (kind, index) as their callers pass them:
//   record 0 (1, 6), 1 (16, 0), 2 (4, 0), 3 (2, 4), 4 (32, 8), 5 (32, 9),
//   6 (32, 10), 7 (32, 11), 8 (32, 12), 9 (64, 13); (128, 0) has no record.
// Each record has a selection and, derived from it and the board's clock
// parameter block, a clock source (24 = none). A consumer is only enabled
// when its source's PLL can run beside the PLLs of the active consumers it
// competes with; a transport-stream input (records 4, 5) that conflicts is
// traded to its alternative source when that one fits. The video decoder
// chip takes part through the callback object (CInterface3Adapter).
//
// Callers overlap: a port takes its clock when a pin starts while another
// application's crossbar switches a route, and both reach the decoder's input
// route table through the callback, which keeps no lock of its own. Every
// public operation therefore runs under the manager's operation lock, held
// across the callback. It is a waiting lock (a synchronization event), not
// the spin lock: the decoder's route switches wait for their input to settle
// and calibrate at passive level. Callers run at PASSIVE_LEVEL, and neither
// the callback nor anything it reaches calls the manager back.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/bridge/ClockManager.h"
#include "driver/bridge/5631/ClockTables5631.h"

class CGlobalControlRegisters;
class CClockPowerRegisters5631;
class CDmaControlRegisters;
class CInterface3Adapter;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

constexpr ULONG CLOCK_PARAMETER_BLOCK_SIZE = 112;

class CClockManager5631 : public CClockManager {
public:
    static constexpr ULONG RECORDS = 10;
    static constexpr ULONG NO_SOURCE = 24;
    static constexpr ULONG NO_RECORD = 0xFFFFFFFFu;
    static constexpr ULONG WAKE_NONE = 0xFFFFFFFFu;
    static constexpr ULONG IDENTIFICATION_VARIANT0 = 0x20070926;

    // variant: 0 when the PCIe core identification reads 0x20070926, else 1.
    CClockManager5631(COsServicesBase* os, CGlobalControlRegisters* global, CClockPowerRegisters5631* clockPower,
                      CDmaControlRegisters* dmaControl, ULONG variant);
    ~CClockManager5631() override;

    RESULT SetCallback(CInterface3Adapter* callback) override;
    RESULT AcquireClock(ULONG kind, ULONG index) override;
    RESULT ReleaseClock(ULONG kind, ULONG index) override;
    RESULT RequestClock(ULONG kind, ULONG index, ULONG selection) override;
    RESULT ConfigureClock(ULONG kind, ULONG index, ULONG selection, UCHAR flag) override;
    RESULT GetClockInfo(ULONG kind, ULONG index, ULONG* selection, UCHAR* active, ULONG* sourceMask) override;

    // The board settings step: copies the board's clock parameter block (the
    // default block when it is shorter than 112 bytes), takes its options
    // (bit 0 board mode, bit 1 the alternative PLL tables) and applies it.
    RESULT LoadParameters(const UCHAR* block, ULONG size);
    RESULT ApplyParameters();
    // state 0 (full power) to 3; wake WAKE_NONE for an ordinary transition,
    // 1, 2 or 3 for the wake-up arrangements.
    RESULT SetPowerState(ULONG state, ULONG wake);

    ULONG Status() const { return m_status; }
    ULONG RecordSource(ULONG record) const { return record < RECORDS ? m_records[record].Source : NO_SOURCE; }
    bool RecordActive(ULONG record) const { return record < RECORDS && m_records[record].Active; }
    bool IsShutDown() const { return m_shutDown != 0; }

private:
    struct ConsumerRecord {
        UCHAR Active;
        UCHAR DefaultOn;
        ULONG Selection;
        ULONG Source;
    };
    struct DomainRecord {
        ULONG State;
        ULONG Source;
        ULONG Divider;
        ULONG Option;
    };

    ULONG Param(ULONG offset) const { return m_params[offset / 4]; }
    static ULONG RecordOf(ULONG kind, ULONG index, bool* accepted);
    ULONG SourceMaskFor(ULONG record, ULONG selection) const;
    static ULONG SourceIndex(ULONG mask);
    ULONG PllOf(ULONG source) const { return kClockSourcePll[m_variant][source]; }
    // Holds the operation lock (above) for its scope.
    class OperationGuard {
    public:
        explicit OperationGuard(CClockManager5631* manager);
        ~OperationGuard();
        OperationGuard(const OperationGuard&) = delete;
        OperationGuard& operator=(const OperationGuard&) = delete;

    private:
        CClockManager5631* m_manager;
    };

    // ApplyParameters' work; LoadParameters runs it under the lock it holds.
    RESULT ApplyParametersLocked();
    RESULT ConflictCheck(ULONG record, ULONG source) const;
    RESULT ProgramSource(ULONG source);
    void ApplyConfiguration(ULONG configuration);
    void ProgramItem(ULONG item);
    void ProgramPllA(ULONG which, bool enable, ULONG entry);
    void ProgramPllB(ULONG which, bool enable, ULONG entry);
    void SetAllPlls(bool enable);
    RESULT SetMultiplexer(ULONG n, ULONG value, bool force);
    void SetDomainState(ULONG domain, ULONG state);
    void WriteDomain(ULONG domain, ULONG source, ULONG divider, ULONG gated);
    void GateRunningDomains();
    void EndWakeRates();
    void RewriteDirectRegisters();
    void WriteDirectClock(ULONG n);
    void ResetTree();

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    CInterface3Adapter* m_callback = nullptr;
    CGlobalControlRegisters* m_global;
    CClockPowerRegisters5631* m_clockPower;
    CDmaControlRegisters* m_dmaControl;
    COsServicesBase* m_os;
    COsSpinLock* m_lock = nullptr;
    KEVENT m_operationLock;
    COsDelay* m_delay = nullptr;
    ULONG m_variant;
    UCHAR m_boardMode = 0;
    UCHAR m_shutDown = 0;
    UCHAR m_woken = 1;
    // Domains a wake arrangement (wake 1 or 2) runs at the slow wake rate:
    // bit d for domain d; they run at full rate again at the next state 0.
    ULONG m_wakeSlowed = 0;
    UCHAR m_parametersGiven = 0;
    ULONG m_pllTableChoice = 1; // 1 the default pair, 0 the alternative
    ULONG m_params[CLOCK_PARAMETER_BLOCK_SIZE / 4] = {};
    ConsumerRecord m_records[RECORDS] = {};
    DomainRecord m_domains[CLOCK_DOMAINS] = {};
    UCHAR m_itemProgrammed[CLOCK_TREE_ITEMS] = {};
    ULONG m_itemValue[CLOCK_TREE_ITEMS] = {};
    ULONG m_programmedItems = 0;
    ULONG m_mux[CLOCK_MULTIPLEXERS] = {};
    ULONG m_powerSaveMode = 0;
    const PllAEntry* m_pllA = nullptr;
    const PllBEntry* m_pllB = nullptr;
};
