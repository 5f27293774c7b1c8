#include "driver/bridge/550x/Gpio550x.h"

#include "driver/bridge/550x/GpioRegisters550x.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

ULONG ReadLe32(const UCHAR* p) {
    return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}

} // namespace

CGpio550x::CGpio550x(CGpioRegisters550x* registers, COsServicesBase* os) : m_regs(registers), m_os(os) {
    if (!m_os || !m_regs) return;
    m_delay = m_os->CreateDelay();
    m_lock = m_os->CreateSpinLock();
    if (!m_delay || !m_lock) return;
    m_savedDirection = m_savedOutput = m_savedFunctionSelect = 0;
    m_regs->BlockReset.Write(1);
    m_status = RES_OK;
}

CGpio550x::~CGpio550x() {
    delete m_lock;
    delete m_delay;
    m_lock = nullptr;
    m_delay = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

void CGpio550x::MergeLocked(CRegister& reg, ULONG mask, ULONG value) {
    const ULONG old = reg.Read();
    reg.Write((old & ~mask) | (mask & value));
}

void CGpio550x::Merge(CRegister& reg, ULONG* saved, ULONG mask, ULONG value) {
    m_lock->Acquire();
    // While the block is being restored its registers hold reset values that
    // the restore is about to overwrite: the write goes to the saved value,
    // which the restore writes to the block.
    if (m_restoring) *saved = (*saved & ~mask) | (mask & value);
    else MergeLocked(reg, mask, value);
    m_lock->Release();
}

ULONG CGpio550x::ReadInputLevels() {
    m_lock->Acquire();
    ULONG levels = m_regs->Input.Read();
    if (m_restoring) {
        // The block's pins are all inputs until the restore ends: the pins
        // the saved values drive read at their saved levels, as they will.
        const ULONG driven = ~m_savedDirection & ~m_savedFunctionSelect;
        levels = (levels & ~driven) | (m_savedOutput & driven);
    }
    m_lock->Release();
    return levels;
}

RESULT CGpio550x::GetPinCount(UCHAR* count) {
    if (!count) return RES_INVALID_ARG;
    *count = PIN_COUNT;
    return RES_OK;
}

RESULT CGpio550x::SetPin(ULONG pin, ULONG level) {
    if (m_status != RES_OK) return m_status;
    if (pin >= PIN_COUNT) return RES_INVALID_ARG;
    const ULONG bit = 1u << pin;
    Merge(m_regs->Output, &m_savedOutput, bit, level ? bit : 0);
    return RES_OK;
}

RESULT CGpio550x::GetPin(ULONG pin, UCHAR* level) {
    if (m_status != RES_OK) return m_status;
    if (pin >= PIN_COUNT || !level) return RES_INVALID_ARG;
    *level = (UCHAR)((ReadInputLevels() >> pin) & 1u);
    return RES_OK;
}

RESULT CGpio550x::ReadDirection(ULONG* mask, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (!mask) return RES_NULL_ARG;
    if (bank != 0) return RES_NO_IMAGE;
    // Under the lock: a pulse (PulseDirection) holds it while its pins are
    // outputs for a moment, and what is read here is the direction as the
    // pins' owners set it, never that moment; while the block is being
    // restored, the saved direction that the restore writes.
    m_lock->Acquire();
    const ULONG direction = m_regs->Direction.Read();
    *mask = m_restoring ? m_savedDirection : direction;
    m_lock->Release();
    return RES_OK;
}

RESULT CGpio550x::WriteDirection(ULONG mask, ULONG value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (bank != 0) return RES_NO_IMAGE;
    Merge(m_regs->Direction, &m_savedDirection, mask, value);
    return RES_OK;
}

RESULT CGpio550x::PulseDirection(ULONG mask, ULONG levelMask, ULONG levels, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (bank != 0) return RES_NO_IMAGE;
    m_lock->Acquire();
    if (m_restoring) {
        // A pulse on a block in reset would be lost: the levels and the
        // pins' end as inputs go to the saved values, and the restore pulses
        // the pins once it has written them.
        m_savedOutput = (m_savedOutput & ~levelMask) | (levelMask & levels);
        m_savedDirection |= mask;
        m_pendingPulse |= mask;
    } else {
        MergeLocked(m_regs->Direction, mask, 0);
        if (levelMask) MergeLocked(m_regs->Output, levelMask, levels);
        MergeLocked(m_regs->Direction, mask, mask);
    }
    m_lock->Release();
    return RES_OK;
}

RESULT CGpio550x::WriteOutput(ULONG mask, ULONG value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (bank != 0) return RES_NO_IMAGE;
    Merge(m_regs->Output, &m_savedOutput, mask, value);
    return RES_OK;
}

RESULT CGpio550x::ReadInput(ULONG mask, ULONG* value, ULONG bank) {
    if (m_status != RES_OK) return m_status;
    if (!value) return RES_NULL_ARG;
    if (bank != 0) return RES_NO_IMAGE;
    *value = ReadInputLevels() & mask;
    return RES_OK;
}

RESULT CGpio550x::WriteFunctionSelect(ULONG mask, ULONG value) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    Merge(m_regs->FunctionSelect, &m_savedFunctionSelect, mask, value);
    return RES_OK;
}

RESULT CGpio550x::Configure(ULONG size, const UCHAR* record) {
    if (m_status != RES_OK) return m_status;
    if (!record) return RES_NULL_ARG;
    if (size != sizeof(GpioConfigRecord550x)) return RES_NO_IMAGE;
    const ULONG keep = ReadLe32(record);
    const ULONG levels = ReadLe32(record + 4);
    const ULONG functions = ReadLe32(record + 8);
    m_lock->Acquire();
    ULONG direction = m_regs->Direction.Read();
    ULONG output = m_regs->Output.Read();
    ULONG functionSelect = m_regs->FunctionSelect.Read();
    if (m_restoring) {
        // The block holds reset values: the pins as they are are the saved
        // values, and the restore writes the new ones.
        direction = m_savedDirection;
        output = m_savedOutput;
        functionSelect = m_savedFunctionSelect;
    }
    m_savedDirection = direction & keep;
    m_savedOutput = (output & keep) | (levels & ~keep);
    m_savedFunctionSelect = functionSelect | functions;
    if (!m_restoring) {
        m_regs->FunctionSelect.Write(m_savedFunctionSelect);
        m_regs->Output.Write(m_savedOutput);
        m_regs->Direction.Write(m_savedDirection);
    }
    m_lock->Release();
    return RES_OK;
}

RESULT CGpio550x::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    switch (state) {
    case 0:
    case 3:
        break;
    case 2:
        if (m_powerState == 0 || m_powerState == 1) {
            m_lock->Acquire();
            m_savedDirection = m_regs->Direction.Read();
            m_savedOutput = m_regs->Output.Read();
            m_savedFunctionSelect = m_regs->FunctionSelect.Read();
            m_lock->Release();
        }
        break;
    case 1:
        if (m_powerState == 2) {
            // The block lost its state while powered down: reset it, wait a
            // bounded time for the reset to finish, then restore the pins.
            // The wait stalls, so the lock is not held across it; from the
            // reset to the end of the restore the saved values stand for the
            // pins (see m_restoring), and what other callers write meanwhile
            // is restored with them.
            m_lock->Acquire();
            m_restoring = true;
            m_lock->Release();
            m_regs->BlockReset.Write(1);
            for (ULONG i = 0; i < RESET_POLLS; ++i) {
                if (m_regs->BlockReset.Read() == 0) break;
                m_delay->StallUs(RESET_POLL_US);
            }
            m_lock->Acquire();
            m_regs->FunctionSelect.Write(m_savedFunctionSelect);
            m_regs->Output.Write(m_savedOutput);
            m_regs->Direction.Write(m_savedDirection);
            if (m_pendingPulse) {
                // Pulses asked for during the restore: the pins are outputs
                // at their restored levels for a moment, then inputs again.
                MergeLocked(m_regs->Direction, m_pendingPulse, 0);
                MergeLocked(m_regs->Direction, m_pendingPulse, m_pendingPulse);
                m_pendingPulse = 0;
            }
            m_restoring = false;
            m_lock->Release();
        }
        break;
    default:
        return RES_NOT_SUPPORTED;
    }
    m_powerState = state;
    return RES_OK;
}
