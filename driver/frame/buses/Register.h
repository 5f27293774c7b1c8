// One 32-bit hardware register on a bus, with a shadow of the last value
// written or read. The register files of the bridge are made of these.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

class CBusInterface;

enum : ULONG {
    REGISTER_READ_WRITE = 0, // any value other than the two below
    REGISTER_READ_ONLY = 1,
    REGISTER_WRITE_ONLY = 2,
};

class CRegister : public CPoolObject {
public:
    // Ready (status 0) when it has a bus; 17 otherwise.
    CRegister(CBusInterface* bus, ULONG address, ULONG access);
    ~CRegister() override;

    // The value read (4 bytes at the 4-byte address). 0 when not ready or
    // when the read fails; the shadow for a write-only register.
    virtual ULONG Read();
    // Stores the value in the shadow and writes it; the bus status. A
    // read-only or not-ready register writes nothing and returns the value.
    virtual ULONG Write(ULONG value);

    ULONG Shadow() const { return m_shadow; }
    ULONG Status() const { return m_status; }
    ULONG Address() const { return m_address; }

private:
    CBusInterface* m_bus;
    ULONG m_address;
    ULONG m_access;
    ULONG m_shadow;
    ULONG m_status;
};
