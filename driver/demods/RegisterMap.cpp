/*
 * Expands a table of address runs into separately allocated registers and finds them again by a
 * linear search over their addresses.
 */
#include "driver/demods/RegisterMap.h"

#include "driver/frame/buses/Register.h"
#include "driver/frame/os/PoolMemory.h"

namespace {

// A Last between two steps is rounded down: First 0, Last 5, Step 2 gives 5 / 2 + 1 = 3 registers
// at 0, 2 and 4. The early return also keeps a Step of 0 out of the division.
ULONG RunLength(const RegisterRun& run) {
    if (run.Step == 0 || run.Last < run.First) return 0;
    return (run.Last - run.First) / run.Step + 1;
}

} // namespace

CRegisterMap::CRegisterMap(CBusInterface* bus, const RegisterRun* runs, ULONG runCount)
    : m_registers(nullptr), m_count(0), m_status(RES_NOT_INITIALIZED) {
    ULONG total = 0;
    for (ULONG r = 0; r < runCount; ++r) total += RunLength(runs[r]);
    m_registers = static_cast<CRegister**>(AllocZeroed(total * sizeof(CRegister*)));
    if (!m_registers) return;
    // A register made without a bus does nothing; the map is then not ready
    // but keeps its registers, as it does when memory runs out half-way.
    for (ULONG r = 0; r < runCount; ++r) {
        const ULONG length = RunLength(runs[r]);
        for (ULONG i = 0; i < length; ++i) {
            CRegister* reg = new CRegister(bus, runs[r].First + i * runs[r].Step, runs[r].Access);
            if (!reg) return;
            // The count grows only once the register exists, so the search and the destructor meet
            // no empty slot after an early return.
            m_registers[m_count++] = reg;
        }
    }
    if (bus) m_status = RES_OK;
}

CRegisterMap::~CRegisterMap() {
    m_status = RES_NOT_INITIALIZED;
    while (m_count > 0) delete m_registers[--m_count];
    FreeMemory(m_registers);
    m_registers = nullptr;
}

CRegister* CRegisterMap::At(ULONG address) const {
    // Where runs overlap, the register made first answers for the address.
    for (ULONG i = 0; i < m_count; ++i)
        if (m_registers[i]->Address() == address) return m_registers[i];
    return nullptr;
}

ULONG CRegisterMap::Read(ULONG address) const {
    CRegister* reg = At(address);
    return reg ? reg->Read() : 0;
}

RESULT CRegisterMap::Write(ULONG address, ULONG value) const {
    CRegister* reg = At(address);
    return reg ? reg->Write(value) : (RESULT)RES_INVALID_ARG;
}
