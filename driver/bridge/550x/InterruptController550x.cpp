/*
 * Sets up the interrupt block, then turns pending status bits into handler calls. The constructor
 * needs services, registers and table memory before Initialize touches the hardware, and its
 * result becomes the status that Service checks. Service takes a snapshot of both status groups,
 * acknowledges it, delivers it through the table and asks for a DPC. The remaining overrides hand
 * this block's registers to the shared base class code.
 */
#include "driver/bridge/550x/InterruptController550x.h"

#include "driver/frame/os/OsDelay.h"

namespace {
constexpr ULONG GROUPS = CInterruptRegisters550x::GROUPS;
constexpr ULONG VECTORS = CInterruptRegisters550x::VECTORS;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;
constexpr ULONG CONTROL_B_VALUE = 1;
} // namespace

CInterruptController550x::CInterruptController550x(CInterruptRegisters550x* registers, COsServicesBase* os)
    : m_regs(registers) {
    const bool services = CreateServices(os);
    if (!m_regs || !services) {
        m_status = RES_INVALID_ARG;
        return;
    }
    // Room for 49 entries in all, whichever vectors they name.
    if (m_table.Reserve(VECTORS, GROUPS) != RES_OK) {
        m_status = RES_NO_MEMORY;
        return;
    }
    m_status = Initialize();
}

CInterruptController550x::~CInterruptController550x() {
    m_status = RES_NOT_INITIALIZED;
    m_regs = nullptr;
    m_table.Release();
}

CInterruptControllerBase::BlockRegisters CInterruptController550x::Block() {
    return {{m_regs->Status, m_regs->StatusClear, m_regs->Enables, m_regs->EnableClear, GROUPS},
            &m_regs->ControlA, &m_regs->ControlB, &m_regs->Reset, CONTROL_B_VALUE, false};
}

CRegister* CInterruptController550x::VectorConfig(ULONG vector) { return m_regs->VectorConfig.At(vector); }
CRegister* CInterruptController550x::EnableSetRegister(ULONG group) { return &m_regs->EnableSet[group]; }
CRegister* CInterruptController550x::EnableClearRegister(ULONG group) { return &m_regs->EnableClear[group]; }

RESULT CInterruptController550x::Initialize() {
    m_regs->ControlA.Write(0);
    m_regs->ControlB.Write(CONTROL_B_VALUE);
    // Every vector gets the default mode field here, including those below 33 whose field
    // registration leaves alone.
    for (ULONG v = 0; v < VECTORS; ++v) m_regs->VectorConfig.Write(v, INTERRUPT_MODE_FIELD_DEFAULT);

    return QuietAllSources({m_regs->Status, m_regs->StatusClear, m_regs->Enables,
                            m_regs->EnableClear, GROUPS},
                           CLEAR_ROUNDS);
}

RESULT CInterruptController550x::Service(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(size);
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (data) return RES_NOT_SUPPORTED;
    ULONG power = PowerState();
    // In power states 2 and 3 the interrupt is declined before any register is read.
    if (power == 2 || power == 3) return INTERRUPT_NOT_MINE;

    ULONG status[GROUPS];
    for (ULONG g = 0; g < GROUPS; ++g) status[g] = m_regs->Status[g].Read();
    if (status[0] == 0 && status[1] == 0) return INTERRUPT_NOT_MINE;
    // A device gone from the bus reads as all ones. Both groups must show it; a single all-ones
    // group is still served.
    if (status[0] == ALL_ONES && status[1] == ALL_ONES) return INTERRUPT_NOT_MINE;
    // Acknowledged before delivery, so a source that fires again while handlers run is not wiped
    // by a late acknowledgement.
    AcknowledgeStatus(m_regs->StatusClear, status, GROUPS);

    // The power state may have changed since the first check; the snapshot, already acknowledged,
    // is then dropped without calling handlers.
    power = PowerState();
    if (power == 2 || power == 3) return INTERRUPT_NOT_MINE;
    m_table.Deliver(status);
    return INTERRUPT_QUEUE_DPC;
}

