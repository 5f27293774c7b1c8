/*
 * Drives the GPIO pins of the bridge in banks of 32, one pin at a time or by mask. Levels and
 * output enables are changed through separate set and clear registers, so a write touches just the
 * pins whose bits are 1. Shadows of levels and enables feed direction changes and the restore
 * after a power-down, while a lock mask bars pins from becoming outputs. Configure applies a board
 * record that sets all three, and SetPowerState applies it again on the way up.
 */
#include "driver/bridge/5631/Gpio5631.h"

#include "driver/bridge/5631/GpioRegisters5631.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

ULONG ReadLe32(const UCHAR* p) {
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

} // namespace

CGpio5631::CGpio5631(CGpioRegisters5631* registers, COsServicesBase* os) : m_regs(registers), m_os(os) {
    if (!m_os || !m_regs) return;
    m_delay = m_os->CreateDelay();
    m_lock = m_os->CreateSpinLock();
    if (!m_delay || !m_lock) return;
    for (ULONG b = 0; b < BANKS; ++b) {
        if (!Bank(b)) return;
    }
    m_pinCount = PIN_COUNT;
    for (ULONG b = 0; b < BANKS; ++b) {
        m_lockMask[b] = Bank(b)->Register10.Read();
        m_enableShadow[b] = Bank(b)->Register20.Read();
        // Until a reload or a record replaces this, a pin switched to output starts at level 1.
        m_levelShadow[b] = 0xFFFFFFFFu;
    }
    // Reached only with the delay, the lock and every bank present; the methods that check
    // m_status can therefore use Bank() without a null test.
    m_status = RES_OK;
}

CGpio5631::~CGpio5631() {
    delete m_lock;
    delete m_delay;
    m_lock = nullptr;
    m_delay = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

CGpioBankRegisters5631* CGpio5631::Bank(ULONG bank) const {
    return bank < BANKS ? m_regs->Bank[bank] : nullptr;
}

// A constant, so it is answered even when construction did not complete.
RESULT CGpio5631::GetPinCount(UCHAR* count) {
    if (!count) return RES_INVALID_ARG;
    *count = (UCHAR)PIN_COUNT;
    return RES_OK;
}

// Pin 37 is bit 5 of bank 1.
RESULT CGpio5631::GetPin(ULONG pin, UCHAR* level) {
    if (m_status != RES_OK) return m_status;
    if (pin >= m_pinCount || !level) return RES_INVALID_ARG;
    *level = (UCHAR)((Bank(pin / 32)->Input.Read() >> (pin % 32)) & 1u);
    return RES_OK;
}

RESULT CGpio5631::SetPin(ULONG pin, ULONG level) {
    if (m_status != RES_OK) return m_status;
    if (pin >= m_pinCount) return RES_INVALID_ARG;
    CGpioBankRegisters5631* bank = Bank(pin / 32);
    const ULONG bit = 1u << (pin % 32);
    // Stays the answer when the pin is not enabled as an output; nothing is written then.
    RESULT result = RES_NO_IMAGE;
    m_lock->Acquire();
    if (bank->Register20.Read() & bit) {
        (level ? bank->Register14 : bank->Register18).Write(bit);
        result = RES_OK;
    }
    m_lock->Release();
    return result;
}

RESULT CGpio5631::ReadInput(ULONG mask, ULONG* value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (!value) return RES_NULL_ARG;
    if (bank >= BANKS) return RES_NO_IMAGE;
    *value = Bank(bank)->Input.Read() & mask;
    return RES_OK;
}

RESULT CGpio5631::ReadDirection(ULONG* mask, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (!mask) return RES_NULL_ARG;
    // In a direction mask 1 means input, the inverse of the enable bits in Register20.
    if (bank >= BANKS) return RES_NO_IMAGE;
    *mask = ~Bank(bank)->Register20.Read();
    return RES_OK;
}

RESULT CGpio5631::WriteOutput(ULONG mask, ULONG value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (bank >= BANKS) return RES_NO_IMAGE;
    CGpioBankRegisters5631* regs = Bank(bank);
    RESULT result = RES_NO_IMAGE;
    m_lock->Acquire();
    // All or nothing: one masked pin that is not an output refuses the whole write. An empty mask
    // passes and changes no pin.
    if ((regs->Register20.Read() & mask) == mask) {
        regs->Register14.Write(mask & value);
        regs->Register18.Write(mask & ~value);
        result = RES_OK;
    }
    m_lock->Release();
    return result;
}

RESULT CGpio5631::WriteDirection(ULONG mask, ULONG value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (bank >= BANKS) return RES_NO_IMAGE;
    CGpioBankRegisters5631* regs = Bank(bank);
    // With mask 0xF and value 0x3, pins 2 and 3 become outputs and pins 0 and 1 inputs.
    const ULONG toOutputs = mask & ~value;
    const ULONG toInputs = mask & value;
    m_lock->Acquire();
    // One locked pin refuses the whole call, including its changes to inputs. Locked pins may
    // still be made inputs.
    if (toOutputs & m_lockMask[bank]) {
        m_lock->Release();
        return RES_NO_IMAGE;
    }
    // Pins that start driving take their shadow level first.
    const ULONG newOutputs = toOutputs & ~regs->Register20.Read();
    // Pins that already drive are not in newOutputs, so repeating the call leaves their level
    // alone.
    regs->Register14.Write(newOutputs & m_levelShadow[bank]);
    regs->Register18.Write(newOutputs & ~m_levelShadow[bank]);
    // Pins that become inputs are left at level 0.
    regs->Register18.Write(toInputs);
    // Enabled only after the levels are written, otherwise a new output would briefly drive its
    // old level.
    regs->Register24.Write(toOutputs);
    regs->Register28.Write(toInputs);
    m_lock->Release();
    ReloadShadows();
    return RES_OK;
}

// Refreshes every bank, not just the one changed, and so replaces levels that Configure took from
// the record.
void CGpio5631::ReloadShadows() {
    for (ULONG b = 0; b < BANKS; ++b) {
        m_levelShadow[b] = Bank(b)->Register10.Read();
        m_enableShadow[b] = Bank(b)->Register20.Read();
    }
}

RESULT CGpio5631::Configure(ULONG size, const UCHAR* record) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    if (size != RECORD_SIZE) return RES_NO_IMAGE;
    // SetPowerState passes m_record itself, which needs no copy.
    if (record != m_record) {
        for (ULONG i = 0; i < RECORD_SIZE; ++i) m_record[i] = record[i];
    }
    ULONG used[BANKS], kept[BANKS];
    // The lock mask and shadows change under the lock that WriteDirection
    // reads them under.
    m_lock->Acquire();
    for (ULONG b = 0; b < BANKS; ++b) {
        // The record holds three runs of little-endian words, one word per bank: bank 1 reads its
        // words at bytes 4, 16 and 28.
        used[b] = ReadLe32(m_record + 4 * b);
        kept[b] = ReadLe32(m_record + 12 + 4 * b);
        const ULONG levels = ReadLe32(m_record + 24 + 4 * b);
        // With used 0x0F, kept 0x03 and levels 0x05, driven is 0x0C: pin 2 goes to 1, pin 3 to 0,
        // and pins 0 and 1 keep their direction.
        const ULONG driven = used[b] & ~kept[b];
        // Pins the record does not use can no longer be made outputs.
        m_lockMask[b] = ~used[b];
        m_enableShadow[b] = driven;
        m_levelShadow[b] = (m_levelShadow[b] & ~driven) | (levels & driven);
    }
    m_configured = 1;
    for (ULONG b = 0; b < BANKS; ++b) {
        CGpioBankRegisters5631* regs = Bank(b);
        const ULONG driven = used[b] & ~kept[b];
        // Used pins go to level 0 first, the kept ones too, so driven pins start at 0 and rise to
        // their record level after being enabled.
        regs->Register18.Write(used[b]);
        regs->Register24.Write(driven);
        regs->Register14.Write(driven & m_levelShadow[b]);
        regs->Register18.Write(driven & ~m_levelShadow[b]);
    }
    m_lock->Release();
    return RES_OK;
}

RESULT CGpio5631::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_NOT_SUPPORTED;
    // A higher state is a deeper one. An unchanged state neither saves nor restores.
    if (state > m_powerState) {
        // Saved once per descent: going from 1 to 3 must not overwrite what was saved on leaving
        // 0.
        if (!m_saved) {
            ReloadShadows();
            m_saved = 1;
        }
    } else if (state < m_powerState) {
        // Any step up restores, also one such as 3 to 1 that stops short of 0.
        if (m_saved) {
            m_lock->Acquire();
            for (ULONG b = 0; b < BANKS; ++b) {
                CGpioBankRegisters5631* regs = Bank(b);
                // Levels come before enables here too, so restored outputs start at their saved
                // level.
                regs->Register14.Write(m_levelShadow[b]);
                regs->Register18.Write(~m_levelShadow[b]);
                regs->Register24.Write(m_enableShadow[b]);
                regs->Register28.Write(~m_enableShadow[b]);
            }
            // Configure takes this lock itself, so it has to be free before the call below. For
            // driven pins the record's levels then replace the saved ones.
            m_lock->Release();
            // The board's record is applied again. Without one there is
            // nothing to apply: an all-zero record would lock every pin, and
            // no component could drive a reset or switch pin after the
            // power-up.
            if (m_configured) Configure(RECORD_SIZE, m_record);
            // Lets the next step down save afresh.
            m_saved = 0;
        }
    }
    m_powerState = state;
    return RES_OK;
}
