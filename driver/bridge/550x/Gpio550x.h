// The 32 general-purpose pins of a 550x bridge (block 0xE000). A pin can be
// handed to the SPI master or the parallel host interface through the
// function select register (WriteFunctionSelect); everything else goes
// through the CGpio slots, bank 0 only.
#pragma once

#include "driver/bridge/Gpio.h"

class CGpioRegisters550x;
class CRegister;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

// The 550x board pin record of Configure: three little-endian u32.
struct GpioConfigRecord550x {
    ULONG KeepMask;       // pins whose direction and level are kept
    ULONG Levels;         // levels of every other pin (which become outputs)
    ULONG FunctionSelect; // function-select bits to set
};
static_assert(sizeof(GpioConfigRecord550x) == 12, "GPIO record of the 550x is 12 bytes");

class CGpio550x : public CGpio {
public:
    static constexpr ULONG PIN_COUNT = 32;
    static constexpr ULONG RESET_POLLS = 51;
    static constexpr USHORT RESET_POLL_US = 10;

    // Status 0 with the register file, OS services, delay and lock: the
    // saved values are zeroed and the block reset is started (no wait).
    CGpio550x(CGpioRegisters550x* registers, COsServicesBase* os);
    ~CGpio550x() override;

    RESULT GetPinCount(UCHAR* count) override;
    RESULT SetPin(ULONG pin, ULONG level) override;
    RESULT GetPin(ULONG pin, UCHAR* level) override;
    RESULT ReadDirection(ULONG* mask, ULONG bank) override;
    RESULT WriteDirection(ULONG mask, ULONG value, ULONG bank) override;
    RESULT WriteOutput(ULONG mask, ULONG value, ULONG bank) override;
    RESULT ReadInput(ULONG mask, ULONG* value, ULONG bank) override;
    RESULT Configure(ULONG size, const UCHAR* record) override;
    RESULT Reserved1() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved2() override { return RES_NOT_SUPPORTED; }
    RESULT Reserved3() override { return RES_NOT_SUPPORTED; }
    RESULT PulseDirection(ULONG mask, ULONG levelMask, ULONG levels, ULONG bank) override;

    // Function select := (old AND NOT mask) OR (mask AND value); RES_NOT_INITIALIZED before
    // construction, else 0.
    RESULT WriteFunctionSelect(ULONG mask, ULONG value);
    // Power hook (0 to 3): 2 saves the pins, 1 after 2 resets the block and
    // restores them; 19 above 3.
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }

private:
    // register := (old AND NOT mask) OR (mask AND value), under the lock;
    // while the block is being restored, the saved value instead.
    void Merge(CRegister& reg, ULONG* saved, ULONG mask, ULONG value);
    // The input register, under the lock; while the block is being restored,
    // the pins that the saved values drive read at their saved levels.
    ULONG ReadInputLevels();
    // The same with the lock already held.
    static void MergeLocked(CRegister& reg, ULONG mask, ULONG value);

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    CGpioRegisters550x* m_regs;
    COsServicesBase* m_os;
    COsDelay* m_delay = nullptr;
    COsSpinLock* m_lock = nullptr;
    ULONG m_savedDirection = 0;
    ULONG m_savedOutput = 0;
    ULONG m_savedFunctionSelect = 0;
    // Under the lock. Set from the block reset of a power-up to the end of
    // the restore: the saved values stand for the pins, and reads and writes
    // of other callers use them instead of the block's reset registers.
    bool m_restoring = false;
    // Pins whose pulse (PulseDirection) came during the restore; the restore
    // pulses them after writing the saved values.
    ULONG m_pendingPulse = 0;
};
