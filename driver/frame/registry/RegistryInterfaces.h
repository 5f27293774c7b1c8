// The two interfaces of the registry object.
//
// CRegistrySettings: the values of the card's driver key (by subkey) and
// reads under absolute keys. CRegistryBase adds the one write under an
// absolute key. Names, subkeys and paths are ANSI strings of at most 260
// characters; a subkey path may hold several components separated by
// backslashes. Results: 0, RES_NO_RESOURCE for kernel failures and refused levels, RES_NULL_ARG for
// missing arguments, RES_TOO_LONG for a default that does not fit, 56 for a caller
// buffer that faulted.
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"
#include "driver/frame/os/PoolObject.h"

constexpr ULONG REGISTRY_MAX_NAME = 260;

class CRegistrySettings : public CPoolObject {
public:
    ~CRegistrySettings() override = default;

    // Reads a REG_DWORD (4 bytes) under an absolute key (or the current
    // user's key when userFlag is set) into *out. A missing key or value is
    // no error and leaves *out untouched; a value of another type or size is
    // refused (20) and leaves *out untouched.
    virtual RESULT ReadValueAbsolute(PCSTR name, PCSTR keyPath, ULONG* out, ULONG userFlag) = 0;
    // Reads a REG_SZ under an absolute key into an ANSI buffer of size bytes
    // (2 to 260), cut to fit and terminated; a missing value gives "".
    virtual RESULT ReadStringAbsolute(LONG size, PCHAR buffer, PCSTR keyPath, PCSTR name,
                                      ULONG userFlag) = 0;
    // Stores def in *out, then the REG_DWORD value under the driver key's subkey.
    virtual RESULT ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) = 0;
    // Copies def (when given) into buffer, then the stored string.
    virtual RESULT ReadString(PCSTR name, PCHAR buffer, ULONG size, PCSTR subkey,
                              PCSTR def) = 0;
    virtual RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) = 0;
    virtual RESULT WriteString(PCSTR name, PCSTR value, PCSTR subkey) = 0;
};

class CRegistryBase : public CRegistrySettings {
public:
    ~CRegistryBase() override = default;

    // Writes a REG_SZ under a key given relative to a root code
    // (RTL_REGISTRY_ABSOLUTE and its sisters).
    virtual RESULT WriteStringAbsolute(ULONG relativeTo, PCSTR value, PCSTR keyPath,
                                       PCSTR name) = 0;
};
