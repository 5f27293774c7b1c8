#include "driver/frame/os/LockedBuffer.h"

#include "driver/frame/os/PoolMemory.h"

CLockedBuffer::~CLockedBuffer() { Release(); }

PVOID CLockedBuffer::Lock(PVOID address, ULONG length) {
    if (!address || length == 0) return nullptr;
    if (KeGetCurrentIrql() > DISPATCH_LEVEL || m_mdl) return nullptr;

    PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
    if (!mdl) return nullptr;

    // An application's pointer is probed against the application's address
    // space; a fault means the request names memory it does not own.
    volatile bool faulted = false;
    NT_TRY {
        MmProbeAndLockPages(mdl, ExGetPreviousMode(), IoModifyAccess);
    }
    NT_EXCEPT {
        faulted = true;
    }
    if (faulted) {
        IoFreeMdl(mdl);
        return nullptr;
    }

    // The kernel works on its own mapping of the locked pages, never on the
    // caller's virtual address.
    PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute);
    if (!system) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return nullptr;
    }
    m_mdl = mdl;
    m_lockedBytes = length;
    return system;
}

void CLockedBuffer::Unlock() {
    if (!m_mdl || KeGetCurrentIrql() > DISPATCH_LEVEL) return;
    MmUnlockPages(m_mdl);
    IoFreeMdl(m_mdl);
    m_mdl = nullptr;
}

void CLockedBuffer::Release() {
    m_status = RES_NOT_INITIALIZED;
    FreeMemory(m_copyBuffer);
    m_copyBuffer = nullptr;
    m_lockedBytes = 0;
    // Pages still locked are unlocked before their MDL goes, so a user that
    // forgot Unlock does not leave them locked for ever.
    Unlock();
}

void CLockedBuffer::AttachCopyBuffer(PVOID block) {
    if (m_copyBuffer && m_copyBuffer != block) FreeMemory(m_copyBuffer);
    m_copyBuffer = block;
}
