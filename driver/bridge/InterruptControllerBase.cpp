/*
 * Keeps the handler table, the vector enable bits and the power-down save in step for an interrupt
 * block whose registers a derived class supplies. Registration changes the table under the spin
 * lock and, when possible, synchronised with the ISR, then switches the vector in hardware and in
 * a held save. The deferred pass and the power transitions take the same spin lock, so none of
 * them overlaps a table change. Registration, delivery and power changes are refused until the
 * derived class has set m_status to RES_OK, which needs the services created first.
 */
#include "driver/bridge/InterruptControllerBase.h"

#include "driver/frame/interrupts/InterruptSync.h"
#include "driver/frame/os/OsDelay.h"
#include "driver/frame/os/OsServicesBase.h"
#include "driver/frame/os/OsSpinLock.h"
#include "driver/frame/buses/Register.h"

// Carries both the request and its outcome, because the synchronised callback takes a single PVOID
// and its BOOLEAN result is not used for the outcome.
struct CInterruptControllerBase::TableChange {
    CInterruptHandlerTable* table;
    bool add;
    ULONG vector;
    CInterruptHandler* handler;
    RESULT result;       // add: the append's result
    ULONG removed;       // remove: entries removed
    bool vectorStillUsed; // remove: another entry keeps the vector
};

CInterruptControllerBase::~CInterruptControllerBase() { DeleteServices(); }

// On false one of the two objects may still exist; DeleteServices frees whichever was made.
bool CInterruptControllerBase::CreateServices(COsServicesBase* os) {
    if (!os) return false;
    m_delay = os->CreateDelay();
    m_lock = os->CreateSpinLock();
    return m_delay && m_lock;
}

// The pointers are nulled so that a derived class may call this early and the destructor may call
// it again.
void CInterruptControllerBase::DeleteServices() {
    delete m_delay;
    m_delay = nullptr;
    delete m_lock;
    m_lock = nullptr;
}

void CInterruptControllerBase::SetInterruptSync(CInterruptSync* sync) {
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_sync), sync);
}

// Comparing with null and exchanging for null never changes the pointer; it is just an atomic
// read, and the const_cast is there because the interlocked call wants a writable address.
CInterruptSync* CInterruptControllerBase::InterruptSync() const {
    return static_cast<CInterruptSync*>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile*>(const_cast<CInterruptSync**>(&m_sync)), nullptr, nullptr));
}

BOOLEAN CInterruptControllerBase::ApplyTableChange(PVOID context) {
    auto* c = static_cast<TableChange*>(context);
    if (c->add) {
        c->result = c->table->Append(c->vector, c->handler);
        return TRUE;
    }
    // Removes duplicates too: with entries A, A, B and a request for A, index 0 is removed twice,
    // B moves to index 0 and removed ends at 2.
    ULONG i = 0;
    while (i < c->table->Count()) {
        const InterruptHandlerEntry* e = c->table->Entry(i);
        if (e->vector == c->vector && e->handler == c->handler) {
            c->table->RemoveAt(i); // the walk continues at the same place
            ++c->removed;
        } else {
            ++i;
        }
    }
    c->vectorStillUsed = c->table->HasVector(c->vector);
    return TRUE;
}

void CInterruptControllerBase::ChangeTable(TableChange* change) {
    // The spin lock comes first and the ISR synchronisation inside it: the lock keeps Deferred
    // out, the synchronisation keeps Service out.
    m_lock->Acquire();
    CInterruptSync* sync = InterruptSync();
    if (!sync || sync->Synchronize(ApplyTableChange, change) != RES_OK) {
        // No interrupt connected (or its synchronisation is not ready): no ISR
        // can run, the spin lock alone keeps the table consistent.
        ApplyTableChange(change);
    }
    m_lock->Release();
}

void CInterruptControllerBase::AcknowledgeStatus(CRegister* statusClear, const ULONG* status, ULONG groups) {
    for (ULONG g = 0; g < groups; ++g) statusClear[g].Write(status[g]);
}

RESULT CInterruptControllerBase::QuietAllSources(const GroupRegisters& regs, ULONG rounds) {
    constexpr LONG CLEAR_SLEEP_MS = 5;
    // The local arrays hold MAX_GROUPS words, so a larger group count must be refused before the
    // first read.
    if (regs.Groups > MAX_GROUPS) return RES_INVALID_ARG;
    ULONG enables[MAX_GROUPS], status[MAX_GROUPS];
    for (ULONG g = 0; g < regs.Groups; ++g) {
        enables[g] = regs.Enables[g].Read();
        status[g] = regs.Status[g].Read();
    }
    // Each round clears what the previous read found, so the words read after the sleep feed the
    // next round. Three rounds sleep at most 15 ms; zero rounds clear nothing and return
    // RES_WRITE_FAILED even if the block is quiet.
    for (ULONG round = 0; round < rounds; ++round) {
        // Sources off first, so nothing latches again behind the clear.
        for (ULONG g = 0; g < regs.Groups; ++g) {
            if (enables[g]) regs.EnableClear[g].Write(enables[g]);
            if (status[g]) regs.StatusClear[g].Write(status[g]);
        }
        m_delay->SleepMs(CLEAR_SLEEP_MS);
        bool quiet = true;
        for (ULONG g = 0; g < regs.Groups; ++g) {
            enables[g] = regs.Enables[g].Read();
            status[g] = regs.Status[g].Read();
            if (enables[g] || status[g]) quiet = false;
        }
        if (quiet) return RES_OK;
    }
    return RES_WRITE_FAILED;
}

RESULT CInterruptControllerBase::RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler* handler) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // VectorCount limits both the vector number and the number of registrations, so handlers
    // sharing a vector use up room meant for others.
    if (!handler || vector >= VectorCount() || m_table.Count() >= VectorCount()) return RES_INVALID_ARG;

    if (ProgramsModeField(vector)) {
        CRegister* config = VectorConfig(vector);
        if (config) {
            // Only the mode field changes: mode 0 turns 0x1000005 into 0x2000005.
            ULONG word = config->Read();
            config->Write((word & ~INTERRUPT_MODE_FIELD_MASK) | InterruptModeField(mode));
        }
    }

    // The entry goes in before the vector is enabled, so the first interrupt already finds its
    // handler; a failed append leaves the enable bits alone.
    TableChange change = {&m_table, true, vector, handler, RES_OK, 0, false};
    ChangeTable(&change);
    if (change.result != RES_OK) return change.result;

    // Vector 37 gives masks 0, 0x20, 0, 0: bit 5 of group 1.
    ULONG masks[INTERRUPT_MAX_GROUPS] = {};
    m_table.MasksOf(vector, masks);
    for (ULONG g = 0; g < m_table.Groups(); ++g) {
        CRegister* set = EnableSetRegister(g);
        if (set) set->Write(masks[g]);
    }
    UpdateHeldSave(vector, masks, true);
    return RES_OK;
}

// A registration change while the block's words are saved (the bridge
// powered down) goes into the save too: the restore resets the block and
// writes the saved words back, which would otherwise drop a handler added
// meanwhile and re-enable the vector of one removed meanwhile.
void CInterruptControllerBase::UpdateHeldSave(ULONG vector, const ULONG* masks, bool enable) {
    // SetPowerState saves and restores under this lock, so the save cannot appear or be used up
    // halfway through the update.
    m_lock->Acquire();
    if (m_saved) {
        const ULONG groups = Block().Groups.Groups < MAX_GROUPS ? Block().Groups.Groups : MAX_GROUPS;
        for (ULONG g = 0; g < groups && g < m_table.Groups(); ++g) {
            if (enable) m_savedEnables[g] |= masks[g];
            else m_savedEnables[g] &= ~masks[g];
        }
        // m_savedConfig has MAX_VECTORS entries, hence the bound. The word is read again because
        // RegisterHandler may have changed its mode field after the save was taken.
        CRegister* config = vector < MAX_VECTORS ? VectorConfig(vector) : nullptr;
        if (enable && config) m_savedConfig[vector] = config->Read();
    }
    m_lock->Release();
}

void CInterruptControllerBase::UnregisterHandler(ULONG vector, CInterruptHandler* handler) {
    if (m_status != RES_OK || !handler || vector >= VectorCount()) return;
    TableChange change = {&m_table, false, vector, handler, RES_OK, 0, false};
    ChangeTable(&change);
    // Another handler on the same vector still needs its interrupts, so the enable bit is cleared
    // only when the last registration goes.
    if (change.removed == 0 || change.vectorStillUsed) return;
    ULONG masks[INTERRUPT_MAX_GROUPS] = {};
    m_table.MasksOf(vector, masks);
    for (ULONG g = 0; g < m_table.Groups(); ++g) {
        CRegister* clear = EnableClearRegister(g);
        if (clear) clear->Write(masks[g]);
    }
    UpdateHeldSave(vector, masks, false);
}

RESULT CInterruptControllerBase::Deferred(PVOID data, ULONG size) {
    UNREFERENCED_PARAMETER(data);
    UNREFERENCED_PARAMETER(size);
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    // Held while the handlers run, so a handler that registers or unregisters here would wait for
    // a lock its own processor holds.
    m_lock->Acquire();
    m_table.DeliverDeferred();
    m_lock->Release();
    return RES_OK;
}

void CInterruptControllerBase::SaveSources() {
    // Going deeper a second time must not save again: the enables were turned off by the first
    // save and would be recorded as zeros.
    if (m_saved) return;
    const BlockRegisters block = Block();
    const ULONG vectors = VectorCount() < MAX_VECTORS ? VectorCount() : MAX_VECTORS;
    const ULONG groups = block.Groups.Groups < MAX_GROUPS ? block.Groups.Groups : MAX_GROUPS;
    for (ULONG v = 0; v < vectors; ++v) {
        CRegister* config = VectorConfig(v);
        m_savedConfig[v] = config ? config->Read() : 0;
    }
    for (ULONG g = 0; g < groups; ++g) m_savedEnables[g] = block.Groups.Enables[g].Read();
    for (ULONG g = 0; g < groups; ++g) {
        if (m_savedEnables[g]) block.Groups.EnableClear[g].Write(m_savedEnables[g]);
    }
    m_saved = 1;
}

void CInterruptControllerBase::RestoreSources() {
    constexpr ULONG RESET_POLLS = 51;
    constexpr USHORT RESET_POLL_STALL_US = 10;
    // One step back uses up the save. Where every step counts, 3 to 2 restores everything and 2 to
    // 1 then returns here without another reset.
    if (!m_saved) return;
    const BlockRegisters block = Block();
    const ULONG vectors = VectorCount() < MAX_VECTORS ? VectorCount() : MAX_VECTORS;
    const ULONG groups = block.Groups.Groups < MAX_GROUPS ? block.Groups.Groups : MAX_GROUPS;
    block.Reset->Write(1);
    // The reset's completion is waited for but not required.
    for (ULONG i = 0; i < RESET_POLLS; ++i) {
        m_delay->StallUs(RESET_POLL_STALL_US);
        if (block.Reset->Read() == 0) break;
    }
    block.ControlA->Write(0);
    block.ControlB->Write(block.ControlBValue);
    for (ULONG v = 0; v < vectors; ++v) {
        if (CRegister* config = VectorConfig(v)) config->Write(m_savedConfig[v]);
    }
    // Latched status is cleared after the configuration is back and before any enable is set, so
    // old events do not fire as soon as the sources return.
    for (ULONG g = 0; g < groups; ++g) {
        const ULONG status = block.Groups.Status[g].Read();
        if (status) block.Groups.StatusClear[g].Write(status);
    }
    for (ULONG g = 0; g < groups; ++g) {
        if (CRegister* set = EnableSetRegister(g)) set->Write(m_savedEnables[g]);
    }
    m_saved = 0;
}

RESULT CInterruptControllerBase::SetPowerState(ULONG state) {
    if (m_status != RES_OK) return m_status;
    if (state > 3) return RES_NOT_SUPPORTED;
    const ULONG current = PowerState();
    const bool everyStep = Block().SavesOnEveryDeeperState;
    m_lock->Acquire();
    // Without everyStep, going 0, 1, 2, 3 saves only at 1 to 2, and the way back restores only at
    // 2 to 1.
    if (everyStep ? state > current : (current == 1 && state == 2)) {
        SaveSources();
    } else if (everyStep ? state < current : (current == 2 && state == 1)) {
        RestoreSources();
    }
    m_lock->Release();
    // Published after the register work; the release pairs with the acquire in PowerState, so a
    // reader that sees the new state also sees that work done.
    WriteRelease(&m_powerState, (LONG)state);
    return RES_OK;
}
