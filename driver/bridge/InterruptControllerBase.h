// What the two interrupt controllers share: the handler table and its
// registration rules, the DPC pass, and the way table changes are kept apart
// from the ISR and the DPC.
//
// Table changes (RegisterHandler, UnregisterHandler) take the controller's
// spin lock, which keeps a Deferred pass out, and, once SetInterruptSync has
// been given the connected interrupt's CInterruptSync, run synchronised with
// the ISR; callers therefore need no locking of their own. Before the
// interrupt is connected no ISR can run and the spin lock suffices.
#pragma once

#include "driver/bridge/InterruptController.h"
#include "driver/bridge/InterruptHandlerTable.h"

class COsDelay;
class COsSpinLock;
class COsServicesBase;
class CRegister;

class CInterruptControllerBase : public CInterruptController {
public:
    ~CInterruptControllerBase() override;

    RESULT Deferred(PVOID data, ULONG size) override;
    RESULT RegisterHandler(ULONG vector, ULONG mode, CInterruptHandler* handler) override;
    void UnregisterHandler(ULONG vector, CInterruptHandler* handler) override;
    // 0 to 3; 19 above 3; not built: the status. Going to a power state
    // that saves (Block().SavesOnEveryDeeperState: any deeper state, else
    // only 1 -> 2) keeps the vector configuration and enable words and turns
    // every source off, once; coming back (any shallower state, else only
    // 2 -> 1) resets the block and restores them.
    RESULT SetPowerState(ULONG state) override;

    // The connected interrupt's synchronisation (not owned; null before the
    // interrupt is connected and after it is disconnected).
    void SetInterruptSync(CInterruptSync* sync);
    CInterruptSync* InterruptSync() const;

    ULONG Status() const { return m_status; }
    ULONG PowerState() const { return (ULONG)ReadAcquire(&m_powerState); }
    // The registrations, for the bridge's diagnostics and tests.
    const CInterruptHandlerTable& Table() const { return m_table; }

protected:
    // Creates the delay and the spin lock; false when either is missing.
    bool CreateServices(COsServicesBase* os);
    void DeleteServices();

    // The per-group status and enable registers, laid out alike by both
    // bridge models.
    struct GroupRegisters {
        CRegister* Status;
        CRegister* StatusClear;
        CRegister* Enables;
        CRegister* EnableClear;
        ULONG Groups;
    };
    static constexpr ULONG MAX_GROUPS = 4;
    // Turns every source off and clears what is latched, at most `rounds`
    // times with a 5 ms sleep between, until the block reads quiet: 0, or 24
    // when sources would not clear (RES_INVALID_ARG for more than MAX_GROUPS groups).
    RESULT QuietAllSources(const GroupRegisters& regs, ULONG rounds);
    // Acknowledges the status words an interrupt read: every word, zeros
    // included, is written to its group's status clear register (which
    // clears the bits written as 1).
    static void AcknowledgeStatus(CRegister* statusClear, const ULONG* status, ULONG groups);

    // The registers the power save and restore touch, and what the models
    // do differently there.
    struct BlockRegisters {
        GroupRegisters Groups;
        CRegister* ControlA;
        CRegister* ControlB;
        CRegister* Reset; // write 1; reads 0 when done
        ULONG ControlBValue; // written at initialisation and restore
        bool SavesOnEveryDeeperState;
    };

    // Model specifics.
    virtual BlockRegisters Block() = 0;
    virtual ULONG VectorCount() const = 0;
    // Whether registration writes the vector's mode field.
    virtual bool ProgramsModeField(ULONG vector) const = 0;
    virtual CRegister* VectorConfig(ULONG vector) = 0;
    virtual CRegister* EnableSetRegister(ULONG group) = 0;
    virtual CRegister* EnableClearRegister(ULONG group) = 0;

    ULONG m_status = RES_NOT_INITIALIZED;
    LONG volatile m_powerState = 0;
    CInterruptHandlerTable m_table;
    COsDelay* m_delay = nullptr;
    COsSpinLock* m_lock = nullptr;
    CInterruptSync* volatile m_sync = nullptr;

private:
    static constexpr ULONG MAX_VECTORS = 128;
    void SaveSources();
    void RestoreSources();
    // Sets (or clears) the vector's enable bits in a save that is held.
    void UpdateHeldSave(ULONG vector, const ULONG* masks, bool enable);

    ULONG m_savedConfig[MAX_VECTORS] = {};
    ULONG m_savedEnables[MAX_GROUPS] = {};
    ULONG m_saved = 0;

    struct TableChange;
    static BOOLEAN ApplyTableChange(PVOID context);
    void ChangeTable(TableChange* change);
};
