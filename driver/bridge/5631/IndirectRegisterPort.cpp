/*
 * Reads and writes the chip's configuration words through one shared index/data pair. The public
 * calls check status and arguments, then hand over to ReadWord or WriteWord, which hold the spin
 * lock across the register sequence.
 */
#include "driver/bridge/5631/IndirectRegisterPort.h"

#include "driver/bridge/5631/IndirectAccessRegisters.h"
#include "driver/bridge/SystemControlRegisters.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"

namespace {

constexpr ULONG WRITE_ENABLE = 0x1;
constexpr ULONG STATUS_REFUSED = 0x01;
constexpr ULONG STATUS_FAILED = 0x02;
constexpr ULONG STATUS_LOCKED = 0x18;

} // namespace

CIndirectRegisterPort::CIndirectRegisterPort(COsServicesBase* os, CIndirectAccessRegisters* indirect,
                                             CSystemControlRegisters* system)
    : m_os(os), m_indirect(indirect), m_system(system) {
    // A missing argument leaves the status at not initialised, so Read and Write refuse before
    // using a null pointer.
    if (!m_os || !m_indirect || !m_system) return;
    m_lock = m_os->CreateSpinLock();
    if (m_lock) m_status = RES_OK;
}

CIndirectRegisterPort::~CIndirectRegisterPort() {
    delete m_lock;
    m_lock = nullptr;
    m_status = RES_NOT_INITIALIZED;
}

RESULT CIndirectRegisterPort::Read(const ULONG* index, ULONG indexLength, ULONG* value, ULONG valueLength) {
    if (m_status != RES_OK) return m_status;
    if (indexLength != 4 || valueLength != 4 || !index || !value) return RES_INVALID_ARG;
    return ReadWord(*index, value);
}

RESULT CIndirectRegisterPort::Write(const ULONG* index, ULONG indexLength, const ULONG* value, ULONG valueLength) {
    if (m_status != RES_OK) return m_status;
    if (indexLength != 4 || valueLength != 4 || !index || !value) return RES_INVALID_ARG;
    return WriteWord(*index, *value);
}

RESULT CIndirectRegisterPort::ReadWord(ULONG index, ULONG* value) {
    if (index >= WORDS || !value) return RES_INVALID_ARG;
    // Another caller's index write between these two accesses would make the data register return
    // the wrong word.
    m_lock->Acquire();
    m_indirect->Word0.Write(index);
    *value = m_indirect->Word1.Read();
    m_lock->Release();
    (void)m_indirect->State.Read();
    return RES_OK;
}

RESULT CIndirectRegisterPort::WriteWord(ULONG index, ULONG value) {
    if (m_status != RES_OK) return m_status;
    if (index >= WORDS) return RES_INVALID_ARG;
    ULONG lockWord = 0;
    if (index >= LOCK_WORD) {
        // ReadWord takes the lock itself, so this check must run before the lock is acquired
        // below.
        const RESULT result = ReadWord(LOCK_WORD, &lockWord);
        if (result != RES_OK) return result;
    } else {
        lockWord = m_indirect->Word3.Read();
    }
    if (lockWord & WRITE_LOCK_BIT) return RES_LOCKED;

    m_lock->Acquire();
    const ULONG saved = m_system->Control.Read();
    // The data goes in first, because the index write carries the command that commits it: word 3
    // is written with 0x80000003. The write enable is on just for that commit.
    m_indirect->Word1.Write(value);
    m_system->Control.Write(saved | WRITE_ENABLE);
    m_indirect->Word0.Write(index | WRITE_COMMAND);
    m_system->Control.Write(saved);
    // Read under the lock, so that the status belongs to this write.
    const ULONG status = m_indirect->State.Read();
    m_lock->Release();

    // Several bits can be set together: status 0x03 gives 9 | 24 = 25.
    RESULT result = RES_OK;
    if (status & STATUS_REFUSED) result |= RES_INVALID_ARG;
    if (status & STATUS_FAILED) result |= RES_WRITE_FAILED;
    if (status & STATUS_LOCKED) result |= RES_LOCKED;
    return result;
}
