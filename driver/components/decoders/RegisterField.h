// The register bit-field layer: every decoder component describes each
// register field it touches by a constant RegisterFieldDescriptor and reaches
// it through RegisterField_Read and RegisterField_Write, which turn the
// description into transfers on a HalBusFunctionTable.
//
// The routines keep no state and cache nothing; serialising read-modify-write
// sequences is the caller's job (the chip objects' serialised bus handles and
// the components' locks).
#pragma once

#include "platform/nt.h"
#include "driver/common/ResultCodes.h"

struct HalBusFunctionTable;

struct RegisterFieldDescriptor {
    ULONG Address;
    UCHAR Shift; // position of the field's least significant bit
    UCHAR Width; // 1..32 bits
    UCHAR Flags; // REGISTER_FIELD_* below
};

enum : UCHAR {
    // Bits 0-2: register size in bytes, 1..4.
    REGISTER_FIELD_SIZE_MASK = 0x07,
    // Bits 3-4: how the address travels.
    REGISTER_FIELD_ADDRESS_MASK = 0x18,
    REGISTER_FIELD_ADDRESS_16 = 0x00, // two address bytes
    REGISTER_FIELD_ADDRESS_8 = 0x08,  // one address byte
    REGISTER_FIELD_ADDRESS_32 = 0x10, // four address bytes
    REGISTER_FIELD_ADDRESS_NONE = 0x18,
    // The register's bytes travel most significant first.
    REGISTER_FIELD_MSB_FIRST = 0x20,
    REGISTER_FIELD_WRITE_ONLY = 0x40,
    REGISTER_FIELD_READ_ONLY = 0x80,
};

// Reads the register at descriptor address + offset and delivers the field,
// right-aligned, in *value. 40 null bus, descriptor or output; 77 write-only
// field; 9 address beyond its address form or a field that does not fit the
// register; 54 register size 0 or above 4; 23 the bus read failed.
RESULT RegisterField_Read(HalBusFunctionTable* bus, ULONG offset,
                          const RegisterFieldDescriptor* descriptor, ULONG* value);

// Writes *value into the field. A field covering the whole register is
// written without reading the register first; any other is read, modified
// and written back. 9 null bus, descriptor or value, address overflow,
// read-only field or a field that does not fit; 54 bad register size; a
// failed read passes the bus's code on; 24 the bus write failed.
RESULT RegisterField_Write(HalBusFunctionTable* bus, ULONG offset,
                           const RegisterFieldDescriptor* descriptor, const ULONG* value);

// The value with its bytes reversed within the register's size when the
// register is most-significant-first and 2 to 4 bytes wide; else unchanged.
ULONG RegisterField_SwapForWrapper(const RegisterFieldDescriptor* descriptor, ULONG value);

// The register-access object of a component: its bus handle. Components that
// keep other things around it embed one.
struct RegisterAccess {
    HalBusFunctionTable* Bus;
};

// The wrapper pair through which components reach their registers, always
// with address offset 0. The value is byte-reversed within the register size
// for most-significant-first registers of 2 to 4 bytes, before the write and
// after the read, which cancels the reversal inside the routines: through the
// wrappers such registers carry their least significant byte first on the
// wire. 6 when the object, its bus (or the read's output) is missing.
RESULT RegisterAccess_Write(const RegisterAccess* access, const RegisterFieldDescriptor* descriptor,
                            ULONG value);
RESULT RegisterAccess_Read(const RegisterAccess* access, const RegisterFieldDescriptor* descriptor,
                           ULONG* value);
