/*
 * Forwards calls on an adapter object to the function pointers of an input route table, handing
 * the table itself over as the first argument. Each forwarding method checks the status first,
 * which keeps a null table from being dereferenced, and then the entry it needs. A null entry
 * gives RES_NOT_SUPPORTED; otherwise the entry's own result goes back unchanged.
 */
#include "driver/frame/board/Interface3Adapter.h"
#include "driver/frame/hal/DecoderChipOps.h"

CInterface3Adapter::CInterface3Adapter(InputRouteOps* table)
    : m_status(table ? RES_OK : RES_NOT_INITIALIZED), m_table(table) {}

CInterface3Adapter::~CInterface3Adapter() {
    m_status = RES_NOT_INITIALIZED;
    m_table = nullptr;
}

// The status still comes first here: an adapter without a table answers RES_NOT_INITIALIZED, a
// ready one RES_NOT_SUPPORTED.
RESULT CInterface3Adapter::Unsupported1() {
    return m_status != RES_OK ? m_status : RES_NOT_SUPPORTED;
}

RESULT CInterface3Adapter::Unsupported2() {
    return m_status != RES_OK ? m_status : RES_NOT_SUPPORTED;
}

RESULT CInterface3Adapter::Enable(ULONG kind, ULONG index) {
    if (m_status != RES_OK) return m_status;
    return m_table->Acquire ? m_table->Acquire(m_table, kind, index) : RES_NOT_SUPPORTED;
}

RESULT CInterface3Adapter::Release(ULONG kind, ULONG index) {
    if (m_status != RES_OK) return m_status;
    return m_table->Release ? m_table->Release(m_table, kind, index) : RES_NOT_SUPPORTED;
}

RESULT CInterface3Adapter::Request(ULONG kind, ULONG index, ULONG selection) {
    if (m_status != RES_OK) return m_status;
    return m_table->Check ? m_table->Check(m_table, kind, index, selection)
                            : RES_NOT_SUPPORTED;
}

RESULT CInterface3Adapter::Configure(ULONG kind, ULONG index, ULONG selection, UCHAR flag) {
    if (m_status != RES_OK) return m_status;
    return m_table->Select ? m_table->Select(m_table, kind, index, selection, flag)
                              : RES_NOT_SUPPORTED;
}
