// The pattern of the bridge's register files: one object per register block
// layout, built once by the bridge device, holding one CRegister per register
// the driver uses (bound to the register bus, its address and its access
// mode). A register file does not interpret values.
//
// CRegisterFile carries the file's status: 0 built, 17 built without a
// register bus, RES_NO_MEMORY when an indexed table or a sub-file could not be
// allocated. CRegisterTable is an indexed run of like registers (entry i at
// first + stride * i), each entry allocated separately.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"
#include "driver/frame/buses/Register.h"

class CBusInterface;

class CRegisterFile : public CPoolObject {
public:
    // The file's only virtual operation; the members unbind themselves.
    ~CRegisterFile() override { m_status = RES_NOT_INITIALIZED; }

    ULONG FileStatus() const { return m_status; }

protected:
    explicit CRegisterFile(CBusInterface* bus) : m_status(bus ? RES_OK : RES_NOT_INITIALIZED) {}

    // Records a table or sub-file allocation: the first failure sets 12 (or
    // the file's own code) unless the file already failed for lack of a bus.
    void NoteAllocation(RESULT result, ULONG failureStatus = RES_NO_MEMORY) {
        if (result != RES_OK && m_status == RES_OK) m_status = failureStatus;
    }

    ULONG m_status;
};

class CRegisterTable {
public:
    CRegisterTable() = default;
    ~CRegisterTable();
    CRegisterTable(const CRegisterTable&) = delete;
    CRegisterTable& operator=(const CRegisterTable&) = delete;

    // Allocates the entries in index order; 12 at the first failure (the
    // remaining entries stay null), RES_NOT_INITIALIZED without a bus (no entries). Called once.
    RESULT Build(CBusInterface* bus, ULONG firstAddress, ULONG count, ULONG access, ULONG stride = 4);

    // The entry, or null beyond the table or when it was not allocated.
    CRegister* At(ULONG index) const { return (m_entries && index < m_count) ? m_entries[index] : nullptr; }
    ULONG Count() const { return m_count; }

    // Read and write by index; a missing entry reads 0 and writes nothing.
    ULONG Read(ULONG index) const {
        CRegister* r = At(index);
        return r ? r->Read() : 0;
    }
    ULONG Write(ULONG index, ULONG value) const {
        CRegister* r = At(index);
        return r ? r->Write(value) : (ULONG)RES_NOT_INITIALIZED;
    }

private:
    CRegister** m_entries = nullptr;
    ULONG m_count = 0;
};
