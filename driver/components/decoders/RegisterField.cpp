/*
 * Turns a field description into bus transfers: the address is built and checked first, then the
 * size and fit of the field, and only then is the bus touched. Inside, a register value is held
 * with its least significant byte lowest, and byte order matters only where bytes enter or leave.
 * A write of a partial field reads the register, replaces the field's bits and writes all its
 * bytes back, so the caller must keep other writers out between the two transfers. The
 * RegisterAccess pair runs on the same two routines and adds one byte reversal of its own.
 */
#include "driver/components/decoders/RegisterField.h"
#include "driver/frame/hal/HalTables.h"

namespace {

constexpr ULONG kMaxRegisterSize = 4;

struct AddressBytes {
    UCHAR Bytes[4];
    ULONG Length;
};

// The address bytes, least significant first, for the descriptor's address
// form; false when the address does not fit the form.
bool BuildAddress(const RegisterFieldDescriptor* descriptor, ULONG offset, AddressBytes* out) {
    // Summed in 64 bits so that an overflow shows: 0xFFFFFFFF + 1 becomes 0x100000000 and is
    // refused instead of wrapping to 0.
    ULONGLONG address = (ULONGLONG)descriptor->Address + offset;
    switch (descriptor->Flags & REGISTER_FIELD_ADDRESS_MASK) {
    case REGISTER_FIELD_ADDRESS_16:
        if (address > 0xFFFF) return false;
        out->Length = 2;
        break;
    case REGISTER_FIELD_ADDRESS_8:
        if (address > 0xFF) return false;
        out->Length = 1;
        break;
    case REGISTER_FIELD_ADDRESS_32:
        if (address > 0xFFFFFFFFull) return false;
        out->Length = 4;
        break;
    default:
        // Without an address, the descriptor's Address and the offset are ignored and Bytes stays
        // unset, so callers must go by Length and pass a null pointer.
        out->Length = 0;
        return true;
    }
    for (ULONG i = 0; i < out->Length; ++i) out->Bytes[i] = (UCHAR)(address >> (8 * i));
    return true;
}

ULONG RegisterSize(const RegisterFieldDescriptor* descriptor) {
    return descriptor->Flags & REGISTER_FIELD_SIZE_MASK;
}

// The three size bits can hold 0 to 7, while the transfer buffers hold four bytes, so this must
// pass before any transfer.
bool SizeValid(ULONG size) { return size >= 1 && size <= kMaxRegisterSize; }

// A field covers the whole register when the register has at most width / 8
// bytes; such a field is written without reading first.
bool CoversRegister(const RegisterFieldDescriptor* descriptor, ULONG size) {
    return size <= (ULONG)descriptor->Width / 8;
}

// A partial field must have a width and end inside the register.
bool PartialFieldFits(const RegisterFieldDescriptor* descriptor, ULONG size) {
    if (descriptor->Width == 0) return false;
    // Shift 6 and Width 4 end at bit 9, which needs 9 / 8 + 1 = 2 bytes and is refused for a
    // one-byte register.
    ULONG lastBit = (ULONG)descriptor->Shift + descriptor->Width - 1;
    return lastBit / 8 + 1 <= size;
}

bool IsMsbFirst(const RegisterFieldDescriptor* descriptor) {
    return (descriptor->Flags & REGISTER_FIELD_MSB_FIRST) != 0;
}

ULONG FieldMask(UCHAR width) {
    // Shifting a 32-bit value by 32 is undefined in C++, so full width is handled apart.
    return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
}

// Reverses the low `size` bytes of value.
ULONG ReverseBytes(ULONG value, ULONG size) {
    ULONG reversed = 0;
    // With size 3, 0x5DC000 becomes 0x00C05D.
    for (ULONG i = 0; i < size; ++i) reversed |= ((value >> (8 * i)) & 0xFF) << (8 * (size - 1 - i));
    return reversed;
}

// The register value from the bytes as they came over the bus.
ULONG CombineReceived(const UCHAR* bytes, ULONG size, bool msbFirst) {
    ULONG value = 0;
    for (ULONG i = 0; i < size; ++i) value |= (ULONG)bytes[i] << (8 * i);
    return msbFirst && size > 1 ? ReverseBytes(value, size) : value;
}

ULONG CutToSize(ULONG value, ULONG size) {
    // Four bytes need no cut, and the shift by 32 would be undefined.
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

} // namespace

RESULT RegisterField_Read(HalBusFunctionTable* bus, ULONG offset,
                          const RegisterFieldDescriptor* descriptor, ULONG* value) {
    if (!bus || !descriptor || !value) return RES_NULL_ARG;
    if (descriptor->Flags & REGISTER_FIELD_WRITE_ONLY) return RES_WRITE_ONLY;
    AddressBytes address;
    if (!BuildAddress(descriptor, offset, &address)) return RES_INVALID_ARG;
    ULONG size = RegisterSize(descriptor);
    if (!SizeValid(size)) return RES_BAD_FIELD;
    if (!CoversRegister(descriptor, size) && !PartialFieldFits(descriptor, size))
        return RES_INVALID_ARG;
    if (!bus->Read) return RES_NULL_ARG;

    UCHAR bytes[kMaxRegisterSize] = {};
    // The bus's own code is replaced here, and *value keeps its old content on every failure.
    if (bus->Read(bus, address.Length ? address.Bytes : nullptr, address.Length, bytes, size) !=
        RES_OK)
        return RES_READ_FAILED;
    ULONG registerValue = CombineReceived(bytes, size, IsMsbFirst(descriptor));
    // Only a field that covers the register can arrive with a Shift of 32 or more, as
    // PartialFieldFits keeps the others below that.
    ULONG shifted = descriptor->Shift >= 32 ? 0 : registerValue >> descriptor->Shift;
    *value = shifted & FieldMask(descriptor->Width);
    return RES_OK;
}

RESULT RegisterField_Write(HalBusFunctionTable* bus, ULONG offset,
                           const RegisterFieldDescriptor* descriptor, const ULONG* value) {
    if (!bus || !descriptor || !value) return RES_INVALID_ARG;
    ULONG size = RegisterSize(descriptor);
    if (!SizeValid(size)) return RES_BAD_FIELD;
    AddressBytes address;
    if (!BuildAddress(descriptor, offset, &address)) return RES_INVALID_ARG;
    if (descriptor->Flags & REGISTER_FIELD_READ_ONLY) return RES_INVALID_ARG;
    // Read is required even for a field that is written without reading.
    if (!bus->Read || !bus->Write) return RES_INVALID_ARG;
    const UCHAR* addressBytes = address.Length ? address.Bytes : nullptr;
    bool msbFirst = IsMsbFirst(descriptor);

    ULONG registerValue;
    if (CoversRegister(descriptor, size)) {
        registerValue = CutToSize(*value, size);
    } else {
        if (!PartialFieldFits(descriptor, size)) return RES_INVALID_ARG;
        UCHAR current[kMaxRegisterSize] = {};
        RESULT result = bus->Read(bus, addressBytes, address.Length, current, size);
        if (result != RES_OK) return result;
        // Shift is below 32 here because the field fits the register. With 0xA4 in the register, a
        // one-bit field at bit 0 and the value 1, the mask is 1 and the result 0xA5. Value bits
        // beyond the field's width are masked off.
        ULONG mask = FieldMask(descriptor->Width) << descriptor->Shift;
        registerValue = (CombineReceived(current, size, msbFirst) & ~mask) |
                        ((*value << descriptor->Shift) & mask);
    }
    // The loop below sends the lowest byte first, so reversing here puts the most significant byte
    // first on the wire.
    if (msbFirst) registerValue = ReverseBytes(registerValue, size);

    UCHAR bytes[kMaxRegisterSize];
    for (ULONG i = 0; i < size; ++i) bytes[i] = (UCHAR)(registerValue >> (8 * i));
    if (bus->Write(bus, addressBytes, address.Length, bytes, size) != RES_OK)
        return RES_WRITE_FAILED;
    return RES_OK;
}

ULONG RegisterField_SwapForWrapper(const RegisterFieldDescriptor* descriptor, ULONG value) {
    ULONG size = RegisterSize(descriptor);
    if (!IsMsbFirst(descriptor) || size < 2 || size > kMaxRegisterSize) return value;
    return ReverseBytes(value, size);
}

RESULT RegisterAccess_Write(const RegisterAccess* access, const RegisterFieldDescriptor* descriptor,
                            ULONG value) {
    if (!access || !access->Bus) return RES_NO_BUS_HANDLE;
    // The swap reads the descriptor, so a null one goes straight to RegisterField_Write, which
    // answers RES_INVALID_ARG.
    if (!descriptor) return RegisterField_Write(access->Bus, 0, descriptor, &value);
    ULONG wireValue = RegisterField_SwapForWrapper(descriptor, value);
    return RegisterField_Write(access->Bus, 0, descriptor, &wireValue);
}

RESULT RegisterAccess_Read(const RegisterAccess* access, const RegisterFieldDescriptor* descriptor,
                           ULONG* value) {
    if (!access || !value || !access->Bus) return RES_NO_BUS_HANDLE;
    RESULT result = RegisterField_Read(access->Bus, 0, descriptor, value);
    // Success means that the descriptor was not null. The reversal acts on the extracted field
    // over the whole register size, so a one-bit field reading 1 in a three-byte register is
    // delivered as 0x10000.
    if (result == RES_OK) *value = RegisterField_SwapForWrapper(descriptor, *value);
    return result;
}
