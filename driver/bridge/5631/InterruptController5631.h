// The interrupt controller of bridge model 5631: 128 vectors in four status
// groups (interrupt block 0x108000). Vector 52 (group 1, bit 20) is the
// system control block's own interrupt, which the controller acknowledges
// itself and never delivers.
#pragma once

#include "driver/bridge/InterruptControllerBase.h"
#include "driver/bridge/5631/InterruptRegisters5631.h"

class CBridgeDevice;
class CSystemControlRegisters;

class CInterruptController5631 : public CInterruptControllerBase {
public:
    static constexpr ULONG MODULE_ID = 0xA1090000;        // compared with bits 8-11 cleared
    static constexpr ULONG MODULE_ID_IGNORED_BITS = 0xF00;
    static constexpr ULONG SYSTEM_CONTROL_VECTOR = 52;
    static constexpr ULONG SYSTEM_CONTROL_BIT = 0x100000; // vector 52 in group 1
    static constexpr ULONG MAX_SERVICE_PASSES = 3;
    static constexpr ULONG CLEAR_ROUNDS = 5;

    // Neither register file, the services nor the bridge is owned. Status 0
    // after a successful initialisation, RES_NOT_SUPPORTED for a wrong module, RES_WRITE_FAILED when the
    // sources would not clear, RES_INVALID_ARG for a missing argument, RES_NO_MEMORY without memory.
    CInterruptController5631(CInterruptRegisters5631* registers, CSystemControlRegisters* systemControl,
                             COsServicesBase* os, CBridgeDevice* bridge);
    ~CInterruptController5631() override;

    RESULT Service(PVOID data, ULONG size) override;

protected:
    BlockRegisters Block() override;
    ULONG VectorCount() const override { return CInterruptRegisters5631::VECTORS; }
    bool ProgramsModeField(ULONG) const override { return true; }
    CRegister* VectorConfig(ULONG vector) override;
    CRegister* EnableSetRegister(ULONG group) override;
    CRegister* EnableClearRegister(ULONG group) override;

private:
    RESULT Initialize();
    void ReadStatus(ULONG* status);

    CInterruptRegisters5631* m_regs;
    CSystemControlRegisters* m_sys;
    CBridgeDevice* m_bridge;
};
