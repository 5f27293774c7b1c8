/*
 * Fills a table with one separately allocated register per index, and deletes those registers
 * before the pointer array that leads to them.
 */
#include "driver/bridge/RegisterFile.h"

#include "driver/frame/os/PoolMemory.h"

CRegisterTable::~CRegisterTable() {
    if (m_entries) {
        for (ULONG i = 0; i < m_count; ++i) delete m_entries[i];
        FreeMemory(m_entries);
    }
    m_entries = nullptr;
    m_count = 0;
}

RESULT CRegisterTable::Build(CBusInterface* bus, ULONG firstAddress, ULONG count, ULONG access,
                             ULONG stride) {
    if (!bus) return RES_NOT_INITIALIZED;
    if (count == 0) return RES_OK;
    m_entries = static_cast<CRegister**>(AllocZeroed(sizeof(CRegister*) * count));
    if (!m_entries) return RES_NO_MEMORY;
    // Set before the entries exist, so the destructor also covers a partly filled table; the
    // zeroed slots are null, which delete ignores.
    m_count = count;
    for (ULONG i = 0; i < count; ++i) {
        m_entries[i] = new CRegister(bus, firstAddress + stride * i, access);
        if (!m_entries[i]) return RES_NO_MEMORY;
    }
    return RES_OK;
}
