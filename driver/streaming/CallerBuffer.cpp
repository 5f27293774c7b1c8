/*
 * Serves one locked range per object: an attempt whose range cannot be locked uses the object up
 * too, while a zero length leaves it free.
 */
#include "driver/streaming/CallerBuffer.h"

CCallerBuffer::~CCallerBuffer() {
    if (!m_lock) return;
    m_lock->Unlock();
    delete m_lock;
}

NTSTATUS CCallerBuffer::Lock(LONG address32, ULONG length) {
    if (m_lock || m_address) return STATUS_INSUFFICIENT_RESOURCES;
    if (length == 0) return STATUS_SUCCESS;
    m_lock = new CLockedBuffer;
    if (!m_lock) return STATUS_INSUFFICIENT_RESOURCES;
    m_address = m_lock->Lock(CallerAddress(address32), length);
    if (!m_address) return STATUS_INSUFFICIENT_RESOURCES;
    m_length = length;
    return STATUS_SUCCESS;
}
