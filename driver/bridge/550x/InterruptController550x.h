// The interrupt controller of bridge family 550x: vectors 0 to 48 in two
// status groups (interrupt block 0xA000). Registration writes the mode field
// only for vectors 33 to 48.
#pragma once

#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/550x/InterruptRegisters550x.h"

class CInterruptController550x : public CInterruptControllerBase {
public:
    static constexpr ULONG CLEAR_ROUNDS = 2;
    static constexpr ULONG FIRST_MODE_VECTOR = 33;

    // The register file and services are not owned. Status 0 after a
    // successful initialisation, RES_WRITE_FAILED when the sources would not clear, RES_INVALID_ARG for a
    // missing argument, RES_NO_MEMORY without memory.
    CInterruptController550x(CInterruptRegisters550x* registers, COsServicesBase* os);
    ~CInterruptController550x() override;

    RESULT Service(PVOID data, ULONG size) override;

protected:
    BlockRegisters Block() override;
    ULONG VectorCount() const override { return CInterruptRegisters550x::VECTORS; }
    bool ProgramsModeField(ULONG vector) const override { return vector >= FIRST_MODE_VECTOR; }
    CRegister* VectorConfig(ULONG vector) override;
    CRegister* EnableSetRegister(ULONG group) override;
    CRegister* EnableClearRegister(ULONG group) override;

private:
    RESULT Initialize();

    CInterruptRegisters550x* m_regs;
};
