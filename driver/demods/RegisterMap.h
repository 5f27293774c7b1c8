// A chip's register map made of CRegister objects: one per register address,
// built over one CBusInterface from a table of address runs, each run with
// its access mode. The analog IF demodulators keep their register shadows in
// such maps and reach every register by its address.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CBusInterface;
class CRegister;

// Registers First, First + Step, ... up to Last, all with one access mode
// (REGISTER_READ_WRITE, _READ_ONLY or _WRITE_ONLY).
struct RegisterRun {
    ULONG First;
    ULONG Last;
    ULONG Step;
    ULONG Access;
};

class CRegisterMap : public CPoolObject {
public:
    // Destroys the registers in the reverse order of their making.
    ~CRegisterMap() override;

    // 0 when every register was made over a bus; RES_NOT_INITIALIZED when memory ran out or
    // the map has no bus (its registers then do nothing).
    RESULT Status() const { return m_status; }
    ULONG Count() const { return m_count; }

    // The register at an address; null when the map has none there.
    CRegister* At(ULONG address) const;
    // CRegister::Read of the register at the address; 0 when there is none.
    ULONG Read(ULONG address) const;
    // CRegister::Write of the register at the address (the bus status); 9
    // when there is none.
    RESULT Write(ULONG address, ULONG value) const;

protected:
    CRegisterMap(CBusInterface* bus, const RegisterRun* runs, ULONG runCount);

private:
    CRegister** m_registers;
    ULONG m_count;
    RESULT m_status;
};
