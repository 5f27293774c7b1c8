/*
 * Brings up the 5631 interrupt block and services its interrupts. The constructor creates the
 * services, reserves the handler table and runs Initialize, whose result becomes the status that
 * Service checks. Service reads the four status groups, acknowledges them, handles vector 52
 * itself and lets the table deliver the rest, then reads again until the block is quiet or the
 * pass limit is reached. The small overrides tell the base class where this model's registers are.
 */
#include "driver/bridge/5631/InterruptController5631.h"

#include "driver/bridge/BridgeDevice.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/frame/os/OsDelay.h"

namespace {
constexpr ULONG GROUPS = CInterruptRegisters5631::GROUPS;
constexpr ULONG VECTORS = CInterruptRegisters5631::VECTORS;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;
constexpr ULONG CONTROL_B_VALUE = 0;
} // namespace

CInterruptController5631::CInterruptController5631(CInterruptRegisters5631* registers,
                                                   CSystemControlRegisters* systemControl,
                                                   COsServicesBase* os, CBridgeDevice* bridge)
    : m_regs(registers), m_sys(systemControl), m_bridge(bridge) {
    const bool services = CreateServices(os);
    if (!m_regs || !m_sys || !services) {
        m_status = RES_INVALID_ARG;
        return;
    }
    // Room for 128 handlers over four groups.
    if (m_table.Reserve(VECTORS, GROUPS) != RES_OK) {
        m_status = RES_NO_MEMORY;
        return;
    }
    m_status = Initialize();
}

CInterruptController5631::~CInterruptController5631() {
    m_status = RES_NOT_INITIALIZED;
    // Turns off vector 52, which Initialize enabled itself and which belongs to no registered
    // handler.
    if (m_regs) m_regs->EnableClear[1].Write(SYSTEM_CONTROL_BIT);
    m_regs = nullptr;
    m_table.Release();
}

CInterruptControllerBase::BlockRegisters CInterruptController5631::Block() {
    return {{m_regs->Status, m_regs->StatusClear, m_regs->Enables, m_regs->EnableClear, GROUPS},
            &m_regs->ControlA, &m_regs->ControlB, &m_regs->Reset, CONTROL_B_VALUE, true};
}

CRegister* CInterruptController5631::VectorConfig(ULONG vector) { return m_regs->VectorConfig.At(vector); }
CRegister* CInterruptController5631::EnableSetRegister(ULONG group) { return &m_regs->EnableSet[group]; }
CRegister* CInterruptController5631::EnableClearRegister(ULONG group) { return &m_regs->EnableClear[group]; }

void CInterruptController5631::ReadStatus(ULONG* status) {
    CRegister* const groups = m_regs->Status;
    for (ULONG g = 0; g < GROUPS; ++g) status[g] = groups[g].Read();
}

RESULT CInterruptController5631::Initialize() {
    m_regs->Reset.Write(1);
    // Bits 8 to 11 are masked out, so 0xA1090F00 passes. On a mismatch nothing but the reset has
    // been written.
    if ((m_regs->ModuleId.Read() & ~MODULE_ID_IGNORED_BITS) != MODULE_ID) return RES_NOT_SUPPORTED;

    m_regs->ControlA.Write(0);
    m_regs->ControlB.Write(CONTROL_B_VALUE);
    for (ULONG v = 0; v < VECTORS; ++v) m_regs->VectorConfig.Write(v, INTERRUPT_MODE_FIELD_DEFAULT);

    // Turn every source off and clear what is latched, until the block
    // reads quiet.
    RESULT result = QuietAllSources({m_regs->Status, m_regs->StatusClear, m_regs->Enables,
                                     m_regs->EnableClear, GROUPS},
                                    CLEAR_ROUNDS);

    // The system control block's own interrupt, vector 52.
    m_sys->StatusClear.Write(3);
    m_regs->EnableSet[1].Write(SYSTEM_CONTROL_BIT);
    m_sys->EnableSet.Write(3);
    return result;
}

RESULT CInterruptController5631::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(size);
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (data) return RES_NOT_SUPPORTED;
    const ULONG power = PowerState();
    // In the two lower power states the interrupt is declined before any register is read.
    if (power == 2 || power == 3) return INTERRUPT_NOT_MINE;
    if (m_bridge && m_bridge->IsSurpriseRemoved()) return INTERRUPT_NOT_MINE;

    ULONG status[GROUPS];
    ReadStatus(status);
    for (ULONG g = 0; g < GROUPS; ++g) {
        // Reads from a device that is gone return all ones, so one such group is enough to decide.
        if (status[g] == ALL_ONES) {
            // The card has dropped off the bus.
            if (m_bridge) m_bridge->MarkSurpriseRemoved();
            return INTERRUPT_NOT_MINE;
        }
    }

    for (ULONG pass = 0; pass < MAX_SERVICE_PASSES; ++pass) {
        bool allZero = true, allOnes = true;
        for (ULONG g = 0; g < GROUPS; ++g) {
            if (status[g] != 0) allZero = false;
            if (status[g] != ALL_ONES) allOnes = false;
        }
        // On the first pass just the all-zero case can hold, since a group of all ones has already
        // returned above.
        if (allZero || allOnes) return INTERRUPT_NOT_MINE;

        // Acknowledging before delivery lets an event that arrives while handlers run latch again
        // and show up in the read below.
        AcknowledgeStatus(m_regs->StatusClear, status, GROUPS);

        if (status[1] & SYSTEM_CONTROL_BIT) {
            const ULONG sysStatus = m_sys->Status.Read();
            m_sys->EventInfo.Read();
            m_sys->StatusClear.Write(sysStatus);
            // Taking the bit out of the local copy keeps the table from delivering vector 52.
            status[1] &= ~SYSTEM_CONTROL_BIT;
        }

        m_table.Deliver(status);

        ReadStatus(status);
        bool pending = false;
        for (ULONG g = 0; g < GROUPS; ++g) {
            if (status[g]) pending = true;
        }
        if (!pending) break;
    }
    // Reached after at least one pass found work, even if a source is still pending after the
    // third.
    return INTERRUPT_QUEUE_DPC;
}

