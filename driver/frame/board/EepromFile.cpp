// Board image files (see EepromFile.h).
#include "driver/frame/board/EepromFile.h"

CEepromFile::CEepromFile(PCSTR path, ULONG access)
    : m_handle(nullptr), m_path{}, m_access(access), m_status(RES_NOT_FOUND) {
    if (!path) return;
    // Stopping at 255 characters leaves the last element of the zeroed array untouched, so m_path
    // ends in a null even when the path is cut.
    for (ULONG i = 0; i < EEPROM_FILE_MAX_PATH && path[i]; ++i) m_path[i] = path[i];
    HANDLE handle = nullptr;
    // For write access this test open already creates the file or empties an existing one, so the
    // old content is gone before WriteImage is called.
    NTSTATUS status = Open(&handle, m_access == EEPROM_FILE_WRITE ? FILE_OVERWRITE_IF : FILE_OPEN);
    if (NT_SUCCESS(status)) {
        ZwClose(handle);
        m_status = RES_OK;
    }
}

CEepromFile::~CEepromFile() {
    if (m_handle) ZwClose(m_handle);
    m_handle = nullptr;
}

NTSTATUS CEepromFile::Open(HANDLE* handle, ULONG disposition) {
    // The path is ASCII; widen it for the kernel.
    WCHAR wide[EEPROM_FILE_MAX_PATH + 1] = {};
    // The cast stops a signed CHAR from being sign-extended: 0xE9 widens to 0x00E9, not 0xFFE9.
    for (ULONG i = 0; i < EEPROM_FILE_MAX_PATH && m_path[i]; ++i) wide[i] = (UCHAR)m_path[i];
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, wide);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whatever process the call
    // happens to run in.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    const ACCESS_MASK access =
        m_access == EEPROM_FILE_WRITE ? FILE_GENERIC_WRITE : FILE_GENERIC_READ;
    // The synchronous option makes reads and writes on this handle finish before they return, so
    // the callers can use status blocks and offsets on their own stack.
    return ZwCreateFile(handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

// Data reaches the file only through WriteImage; a ready object refuses writes at a sub-address.
RESULT CEepromFile::Write(PCVOID, ULONG, PCVOID, ULONG, ULONG) {
    return m_status != RES_OK ? RES_NOT_INITIALIZED : RES_NOT_SUPPORTED;
}

RESULT CEepromFile::Read(PCVOID subAddress, ULONG subAddressLength, PVOID data,
                         ULONG dataLength, ULONG flags) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!data || (!subAddress && subAddressLength)) return RES_NULL_ARG;
    ULONGLONG offset = 0;
    const UCHAR* address = static_cast<const UCHAR*>(subAddress);
    // The bytes are least significant first: {0x34, 0x12} gives offset 0x1234. A length of 3 is
    // refused like the other lengths not listed.
    switch (subAddressLength) {
    case 0: break;
    case 1: offset = address[0]; break;
    case 2: offset = address[0] | (address[1] << 8); break;
    case 4:
        // Without the ULONG casts, a top byte of 0x80 or more would reach the sign bit of an int
        // and widen to a huge 64-bit offset.
        offset = (ULONG)address[0] | ((ULONG)address[1] << 8) | ((ULONG)address[2] << 16) |
                 ((ULONG)address[3] << 24);
        break;
    default: return RES_NOT_SUPPORTED;
    }

    if (!NT_SUCCESS(Open(&m_handle, FILE_OPEN))) {
        m_handle = nullptr;
        return RES_NOT_INITIALIZED;
    }
    RESULT result = RES_OK;
    IO_STATUS_BLOCK io = {};
    FILE_STANDARD_INFORMATION info = {};
    NTSTATUS status = ZwQueryInformationFile(m_handle, &io, &info, sizeof(info),
                                             FileStandardInformation);
    const ULONGLONG size = NT_SUCCESS(status) ? (ULONGLONG)info.EndOfFile.QuadPart : 0;
    if (size == 0) {
        result = RES_OK; // nothing to copy
    } else if (size < offset + dataLength) {
        // There is no partial read: with 256 bytes in the file, offset 250 and length 8 need 258
        // and are refused. The sum is 64 bits wide, so it cannot wrap.
        result = RES_TOO_LONG;
    } else if (dataLength) {
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)offset;
        io = {};
        status = ZwReadFile(m_handle, nullptr, nullptr, nullptr, &io, data, dataLength, &at,
                            nullptr);
        // A short read counts as a failure; the file is opened shared, so its size can change
        // after the query.
        if (!NT_SUCCESS(status) || io.Information != dataLength) result = RES_READ_FAILED;
    }
    // Each path after a successful open comes through here. Resetting m_handle keeps the
    // destructor from closing the same handle again.
    ZwClose(m_handle);
    m_handle = nullptr;
    return result;
}

RESULT CEepromFile::WriteImage(PCVOID data, ULONG length) {
    if (m_status != RES_OK) return RES_NOT_INITIALIZED;
    if (!data) return RES_NULL_ARG;
    // Overwriting empties the file first, so a shorter image leaves no tail of a longer one
    // behind.
    if (!NT_SUCCESS(Open(&m_handle, FILE_OVERWRITE_IF))) {
        m_handle = nullptr;
        return RES_WRITE_FAILED;
    }
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = 0;
    NTSTATUS status = ZwWriteFile(m_handle, nullptr, nullptr, nullptr, &io,
                                  const_cast<PVOID>(data), length, &at, nullptr);
    ZwClose(m_handle);
    m_handle = nullptr;
    return NT_SUCCESS(status) && io.Information == length ? RES_OK : RES_WRITE_FAILED;
}

RESULT CEepromFile::SetPowerState(ULONG) { return RES_NOT_SUPPORTED; }

RESULT CEepromFile::SetBusLock(CBusGate* gate) {
    return gate ? RES_NOT_SUPPORTED : RES_NULL_ARG;
}

RESULT CEepromFile::ReleaseBusLock() { return RES_NOT_SUPPORTED; }
