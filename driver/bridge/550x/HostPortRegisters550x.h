// Register file of the 550x parallel host interface block (0xF000), used by
// CHostPortController550x. Besides the block's registers it reaches the
// windows through which chips on the parallel bus are addressed: a 32-bit
// access at an absolute register-space address inside a window.
#pragma once

#include "driver/bridge/RegisterFile.h"

class CHostPortRegisters550x : public CRegisterFile {
public:
    static constexpr ULONG BASE = 0xF000;
    static constexpr ULONG SMALL_WINDOWS = 4;
    static constexpr ULONG LARGE_WINDOWS = 8;

    explicit CHostPortRegisters550x(CBusInterface* bus);
    ~CHostPortRegisters550x() override = default;

    // One 32-bit access inside a window; the bus result (RES_NOT_INITIALIZED without a bus).
    RESULT WindowWrite(ULONG address, ULONG value);
    RESULT WindowRead(ULONG address, ULONG* value);

    CRegister SmallControl;   // 0xF000 RW: control of the small windows
    CRegister LargeControl;   // 0xF004 RW: control of the large windows
    CRegisterTable SmallTiming; // 0xF008..0xF014 RW
    CRegisterTable LargeTiming; // 0xF018..0xF034 RW
    CRegister SharedConfig;   // 0xF038 RW: configuration shared by all windows
    CRegister Config3C;       // 0xF03C RW
    CRegister Reset;          // 0xFFF0 RW: write 1, reads 0 when the reset is done
    CRegister ModuleId;       // 0xFFFC R

private:
    CBusInterface* m_bus;
};
