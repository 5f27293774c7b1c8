#include "driver/bridge/550x/InterruptController550x.h"

#include "driver/frame/os/OsDelay.h"

namespace {
constexpr ULONG GROUPS = CInterruptRegisters550x::GROUPS;
constexpr ULONG VECTORS = CInterruptRegisters550x::VECTORS;
constexpr ULONG ALL_ONES = 0xFFFFFFFF;
constexpr ULONG RESET_POLLS = 51;
constexpr USHORT RESET_POLL_STALL_US = 10;
} // namespace

CInterruptController550x::CInterruptController550x(CInterruptRegisters550x* registers, COsServicesBase* os)
    : m_regs(registers) {
    const bool services = CreateServices(os);
    if (!m_regs || !services) {
        m_status = RES_INVALID_ARG;
        return;
    }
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

CRegister* CInterruptController550x::VectorConfig(ULONG vector) { return m_regs->VectorConfig.At(vector); }
CRegister* CInterruptController550x::EnableSetRegister(ULONG group) { return &m_regs->EnableSet[group]; }
CRegister* CInterruptController550x::EnableClearRegister(ULONG group) { return &m_regs->EnableClear[group]; }

RESULT CInterruptController550x::Initialize() {
    m_regs->ControlA.Write(0);
    m_regs->ControlB.Write(1);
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
    if (power == 2 || power == 3) return INTERRUPT_NOT_MINE;

    ULONG status[GROUPS];
    for (ULONG g = 0; g < GROUPS; ++g) status[g] = m_regs->Status[g].Read();
    if (status[0] == 0 && status[1] == 0) return INTERRUPT_NOT_MINE;
    if (status[0] == ALL_ONES && status[1] == ALL_ONES) return INTERRUPT_NOT_MINE;
    for (ULONG g = 0; g < GROUPS; ++g) m_regs->StatusClear[g].Write(status[g]);

    power = PowerState();
    if (power == 2 || power == 3) return INTERRUPT_NOT_MINE;
    m_table.Deliver(status);
    return INTERRUPT_QUEUE_DPC;
}

void CInterruptController550x::Save() {
    for (ULONG g = 0; g < GROUPS; ++g) m_savedEnables[g] = m_regs->Enables[g].Read();
    for (ULONG v = 0; v < VECTORS; ++v) m_savedConfig[v] = m_regs->VectorConfig.Read(v);
    for (ULONG g = 0; g < GROUPS; ++g) {
        if (m_savedEnables[g]) m_regs->EnableClear[g].Write(m_savedEnables[g]);
    }
}

void CInterruptController550x::Restore() {
    m_regs->Reset.Write(1);
    for (ULONG i = 0; i < RESET_POLLS; ++i) {
        m_delay->StallUs(RESET_POLL_STALL_US);
        if (m_regs->Reset.Read() == 0) break;
    }
    m_regs->ControlA.Write(0);
    m_regs->ControlB.Write(1);
    for (ULONG v = 0; v < VECTORS; ++v) m_regs->VectorConfig.Write(v, m_savedConfig[v]);
    for (ULONG g = 0; g < GROUPS; ++g) {
        const ULONG status = m_regs->Status[g].Read();
        if (status) m_regs->StatusClear[g].Write(status);
    }
    for (ULONG g = 0; g < GROUPS; ++g) m_regs->EnableSet[g].Write(m_savedEnables[g]);
}

RESULT CInterruptController550x::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG current = PowerState();
    if (state == 2 && current == 1) {
        Save();
    } else if (state == 1 && current == 2) {
        Restore();
    }
    WriteRelease(&m_powerState, (LONG)state);
    return RES_OK;
}
