// Registry access of the driver, bound to the card's physical device object.
//
// Relative operations work under the card's driver (software) key: a subkey
// path is opened component by component and created when missing, so reads
// create missing subkeys but never missing values. All operations run at
// PASSIVE_LEVEL only (20 otherwise); the object has no mutable state.
//
// Values under absolute keys and in the user tree can be written by other
// accounts: their reads check type and size and never write past the
// caller's output.
#pragma once

#include "platform/nt.h"
#include "driver/frame/registry/RegistryInterfaces.h"

constexpr ULONG REGISTRY_BSL_BUFFER_SIZE = 1024;

class CRegistry : public CRegistryBase {
public:
    explicit CRegistry(PDEVICE_OBJECT physicalDeviceObject);
    ~CRegistry() override = default;

    RESULT ReadValueAbsolute(PCSTR name, PCSTR keyPath, ULONG* out, ULONG userFlag) override;
    RESULT ReadStringAbsolute(LONG size, PCHAR buffer, PCSTR keyPath, PCSTR name,
                              ULONG userFlag) override;
    RESULT ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) override;
    RESULT ReadString(PCSTR name, PCHAR buffer, ULONG size, PCSTR subkey, PCSTR def) override;
    RESULT WriteDword(PCSTR name, ULONG value, PCSTR subkey) override;
    RESULT WriteString(PCSTR name, PCSTR value, PCSTR subkey) override;
    RESULT WriteStringAbsolute(ULONG relativeTo, PCSTR value, PCSTR keyPath,
                               PCSTR name) override;

    // Reads the binary value "BSL_Configuration" under "DeviceParameters"
    // (name, subkey and default are ignored; the shape is ReadString's). The
    // buffer is first set to ""; the data bytes (any type) are copied when
    // their count plus 1 fits *size, and *size becomes that count.
    RESULT ReadBslConfiguration(PCSTR name, PVOID buffer, ULONG* size, PCSTR subkey, PCSTR def);
    // 0 when a subkey of the absolute key keyPath has a name that begins with
    // prefix (case-sensitive), RES_NO_RESOURCE when none has or the key cannot be opened.
    RESULT FindPciDevice(PCWSTR keyPath, PCWSTR prefix);

    PDEVICE_OBJECT PhysicalDeviceObject() const { return m_pdo; }

private:
    PDEVICE_OBJECT m_pdo;
};
