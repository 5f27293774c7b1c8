// The 96 general-purpose pins of a 5631 bridge: three banks of 32 on the
// block at 0x105000. The board's pin record (Configure) says which pins the
// board uses as general-purpose pins; the others are locked as inputs, and
// WriteDirection refuses (80) to make a locked pin an output. SetPin and
// WriteOutput only drive pins that are outputs (80 otherwise).
//
// Pins that become outputs are preset from a level shadow, so that a pin
// starts at its last known level rather than glitching low; the shadow
// starts all ones and is reloaded from the registers after every direction
// change.
#pragma once

#include "driver/bridge/Gpio.h"

class CGpioRegisters5631;
class CGpioBankRegisters5631;
class COsServicesBase;
class COsDelay;
class COsSpinLock;

class CGpio5631 : public CGpio {
public:
    static constexpr ULONG BANKS = 3;
    static constexpr ULONG PIN_COUNT = 96;
    static constexpr ULONG RECORD_SIZE = 36; // three arrays A, B, C of three little-endian u32

    CGpio5631(CGpioRegisters5631* registers, COsServicesBase* os);
    ~CGpio5631() override;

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

    // Power hook (0 to 3): going down saves the pins once, coming up restores
    // them once and applies the board record again; 19 above 3.
    RESULT SetPowerState(ULONG state);

    ULONG Status() const { return m_status; }
    ULONG LockMask(ULONG bank) const { return bank < BANKS ? m_lockMask[bank] : 0; }

private:
    CGpioBankRegisters5631* Bank(ULONG bank) const;
    void ReloadShadows();

    ULONG m_status = RES_NOT_INITIALIZED;
    ULONG m_powerState = 0;
    CGpioRegisters5631* m_regs;
    COsServicesBase* m_os;
    COsDelay* m_delay = nullptr;
    COsSpinLock* m_lock = nullptr;
    ULONG m_pinCount = 0;
    ULONG m_lockMask[BANKS] = {};
    ULONG m_enableShadow[BANKS] = {};
    ULONG m_levelShadow[BANKS] = {};
    UCHAR m_saved = 0;
    // Set once Configure took a record: only a record the board gave is
    // applied again at power-up.
    UCHAR m_configured = 0;
    UCHAR m_record[RECORD_SIZE] = {};
};
