/*
 * Reads and writes registry values for the driver by two routes. Values under the device's driver
 * key go through a subkey handle that is opened, used and closed within the call; absolute paths
 * go to the Rtl query and write routines. ANSI names are converted to wide strings first, and the
 * methods check their pointers and PASSIVE_LEVEL before they touch the registry. FindPciDevice
 * instead walks the subkeys of a given path. Kernel failures mostly come back as RES_NO_RESOURCE,
 * while a missing value on an absolute read counts as success.
 */
#include "driver/frame/registry/Registry.h"

#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/RegistryKey.h"
#include "driver/frame/os/WideString.h"

namespace {
// Room of the wide buffer that absolute string reads go through.
constexpr USHORT ABSOLUTE_STRING_BYTES = 260;
// The smallest buffer holds one character and the terminator.
constexpr LONG ABSOLUTE_STRING_MIN = 2;
constexpr LONG ABSOLUTE_STRING_MAX = 260;

bool AtPassive() { return KeGetCurrentIrql() == PASSIVE_LEVEL; }

// Converts size bytes of wide data (up to its first NUL) into an ANSI buffer
// of room bytes, cut to fit and always terminated.
void WideDataToAnsi(const UCHAR* data, ULONG dataLength, PCHAR buffer, ULONG room) {
    // Not even the terminator fits, and room - 1 below would wrap around.
    if (room == 0) return;
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
    // An odd last byte is dropped: 7 bytes give 3 characters. The scan is bounded by this count
    // because registry data need not contain a terminator.
    ULONG chars = dataLength / sizeof(WCHAR);
    ULONG length = 0;
    while (length < chars && text[length] != 0) ++length;
    ULONG maxOut = room - 1;
    // Keeps maxOut + 1, the size with the terminator, within a USHORT.
    if (maxOut > 0xFFFE) maxOut = 0xFFFE;
    if (length > maxOut) length = maxOut;
    // The source length is counted in bytes: 0x7FFE characters are 0xFFFC bytes, which still fits
    // a USHORT.
    if (length > 0x7FFE) length = 0x7FFE;
    UNICODE_STRING source = {(USHORT)(length * sizeof(WCHAR)), (USHORT)(length * sizeof(WCHAR)),
                             const_cast<PWSTR>(text)};
    ANSI_STRING destination = {0, (USHORT)(maxOut + 1 > 0xFFFF ? 0xFFFF : maxOut + 1), buffer};
    // The cut above counts wide characters. Where the code page needs more than one byte for some
    // of them, the result may still not fit; the conversion then fails and the buffer becomes an
    // empty string.
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&destination, &source, FALSE)))
        destination.Length = 0;
    ULONG end = destination.Length < maxOut ? destination.Length : maxOut;
    buffer[end] = '\0';
}

// Reads a value of the driver key's subkey: open, query, hand the data to the
// consumer, close. The consumer's result is returned unless the close fails.
template <typename Consumer>
RESULT ReadDriverValue(PDEVICE_OBJECT pdo, PCSTR name, PCSTR subkey, Consumer consume) {
    CWideString wideName;
    // Done before the key is opened, so a bad name needs no cleanup of a handle.
    if (!wideName.Set(name, REGISTRY_MAX_NAME)) return RES_NO_RESOURCE;
    HANDLE key = nullptr;
    if (OpenDriverSubkey(pdo, subkey, &key) != RES_OK) return RES_NO_RESOURCE;
    PKEY_VALUE_PARTIAL_INFORMATION info = QueryValue(key, wideName.Get());
    // The consumer must copy what it needs, because info is freed right after it. A failed query
    // skips the consumer but still goes on to close the key.
    RESULT result = info ? consume(*info) : RES_NO_RESOURCE;
    FreeMemory(info);
    // A failed close replaces the consumer's result, even though the consumer may already have
    // filled the caller's output.
    if (CloseKey(key) != RES_OK) return RES_NO_RESOURCE;
    return result;
}

RESULT WriteDriverValue(PDEVICE_OBJECT pdo, PCSTR name, PCSTR subkey, ULONG type, PVOID data,
                        ULONG length) {
    CWideString wideName;
    if (!wideName.Set(name, REGISTRY_MAX_NAME)) return RES_NO_RESOURCE;
    HANDLE key = nullptr;
    if (OpenDriverSubkey(pdo, subkey, &key) != RES_OK) return RES_NO_RESOURCE;
    NTSTATUS status = ZwSetValueKey(key, wideName.Get(), 0, type, data, length);
    // The key is closed whether or not the write worked; a write failure is reported first,
    // otherwise the result of the close counts.
    RESULT closed = CloseKey(key);
    if (!NT_SUCCESS(status)) return RES_NO_RESOURCE;
    return closed;
}

// The root of an absolute read: the whole tree, or the current user's key.
ULONG AbsoluteRoot(ULONG userFlag) { return userFlag ? RTL_REGISTRY_USER : RTL_REGISTRY_ABSOLUTE; }

// One direct query of a value that must have the given type. Key and value
// are required, so that a missing one is told apart (the query then answers
// STATUS_OBJECT_NAME_NOT_FOUND) from one that was read: a missing key or
// value is no error for the callers and leaves their output untouched.
NTSTATUS QueryDirect(ULONG userFlag, PWSTR path, PWSTR name, ULONG type, PVOID entryContext) {
    RTL_QUERY_REGISTRY_TABLE table[2];
    // The second entry stays all zero and marks the end of the table.
    RtlZeroMemory(table, sizeof(table));
    // DIRECT stores the value straight into entryContext without a callback, and TYPECHECK refuses
    // a value of another type than the one packed into DefaultType.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK |
                     RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = name;
    table[0].EntryContext = entryContext;
    // The expected type sits in the top byte: REG_DWORD is 4, so the field becomes 0x04000000. The
    // low part, REG_NONE, means there is no default value.
    table[0].DefaultType = (type << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) | REG_NONE;
    return RtlQueryRegistryValues(AbsoluteRoot(userFlag), path, table, nullptr, nullptr);
}

bool IsMissing(NTSTATUS status) {
    return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}
} // namespace

CRegistry::CRegistry(PDEVICE_OBJECT physicalDeviceObject) : m_pdo(physicalDeviceObject) {}

RESULT CRegistry::ReadDword(PCSTR name, ULONG* out, PCSTR subkey, ULONG def) {
    // Only a null argument leaves the output alone. After this check def is stored, so each later
    // failure, a raised IRQL included, leaves the default in place.
    if (!name || !out || !m_pdo) return RES_NULL_ARG;
    *out = def;
    if (!AtPassive()) return RES_NO_RESOURCE;
    return ReadDriverValue(m_pdo, name, subkey, [out](const KEY_VALUE_PARTIAL_INFORMATION& info) {
        // A value of another type or size counts as a failure and does not replace the default.
        if (info.Type != REG_DWORD || info.DataLength != sizeof(ULONG)) return RES_NO_RESOURCE;
        ULONG value;
        RtlCopyMemory(&value, info.Data, sizeof(value));
        *out = value;
        return RES_OK;
    });
}

RESULT CRegistry::ReadString(PCSTR name, PCHAR buffer, ULONG size, PCSTR subkey, PCSTR def) {
    if (!name || !buffer || !m_pdo) return RES_NULL_ARG;
    if (def) {
        // With size 4, "abc" has length 3 and fits with its terminator; "abcd" is reported as 5
        // and refused. Without a def the buffer stays as it was until a value has been read.
        ULONG length = BoundedLength(def, size);
        if (length + 1 > size) return RES_TOO_LONG;
        RtlCopyMemory(buffer, def, length);
        buffer[length] = '\0';
    }
    if (!AtPassive()) return RES_NO_RESOURCE;
    return ReadDriverValue(m_pdo, name, subkey,
                           [buffer, size](const KEY_VALUE_PARTIAL_INFORMATION& info) {
                               // The comparison uses the stored wide bytes, not the resulting
                               // characters: "abc" with its terminator is 8 bytes and needs a size
                               // of at least 9. The 64-bit sum cannot wrap.
                               if ((ULONGLONG)info.DataLength + 1 > size) return RES_NO_RESOURCE;
                               WideDataToAnsi(info.Data, info.DataLength, buffer, size);
                               return RES_OK;
                           });
}

RESULT CRegistry::ReadBslConfiguration(PCSTR name, PVOID buffer, ULONG* size, PCSTR subkey,
                                       PCSTR def) {
    // The value name and the subkey are fixed in the call below, so these three arguments have no
    // effect.
    UNREFERENCED_PARAMETER(name);
    UNREFERENCED_PARAMETER(subkey);
    UNREFERENCED_PARAMETER(def);
    if (!buffer || !size || !m_pdo) return RES_NULL_ARG;
    // On entry *size is the room in the buffer; it becomes the data length only on success.
    ULONG room = *size;
    if (room < 1) return RES_TOO_LONG;
    // From here on, a failed read leaves an empty string in the buffer.
    static_cast<PCHAR>(buffer)[0] = '\0';
    if (!AtPassive()) return RES_NO_RESOURCE;
    return ReadDriverValue(m_pdo, "BSL_Configuration", "DeviceParameters",
                           [buffer, size, room](const KEY_VALUE_PARTIAL_INFORMATION& info) {
                               if ((ULONGLONG)info.DataLength + 1 > room) return RES_NO_RESOURCE;
                               // The bytes are copied raw, with no conversion and no added
                               // terminator, so *size is what tells how many are valid.
                               RtlCopyMemory(buffer, info.Data, info.DataLength);
                               *size = info.DataLength;
                               return RES_OK;
                           });
}

RESULT CRegistry::WriteDword(PCSTR name, ULONG value, PCSTR subkey) {
    // Unlike the reads, the writes answer a null argument with the same code as a failed write.
    if (!name || !m_pdo || !AtPassive()) return RES_NO_RESOURCE;
    return WriteDriverValue(m_pdo, name, subkey, REG_DWORD, &value, sizeof(value));
}

RESULT CRegistry::WriteString(PCSTR name, PCSTR value, PCSTR subkey) {
    if (!name || !value || !m_pdo || !AtPassive()) return RES_NO_RESOURCE;
    CWideString wideValue;
    // 0x7FFE is the longest text CWideString accepts, so its own limit is the one that applies.
    if (!wideValue.Set(value, 0x7FFE)) return RES_NO_RESOURCE;
    PUNICODE_STRING text = wideValue.Get();
    // REG_SZ data includes its terminator, which Length leaves out: "abc" is written as 6 + 2 = 8
    // bytes.
    return WriteDriverValue(m_pdo, name, subkey, REG_SZ, text->Buffer,
                            text->Length + sizeof(WCHAR));
}

RESULT CRegistry::ReadValueAbsolute(PCSTR name, PCSTR keyPath, ULONG* out, ULONG userFlag) {
    if (!name || !keyPath || !out) return RES_NULL_ARG;
    if (!AtPassive()) return RES_NO_RESOURCE;
    CWideString wideName;
    CWideString widePath;
    if (!wideName.Set(name, REGISTRY_MAX_NAME) || !widePath.Set(keyPath, REGISTRY_MAX_NAME))
        return RES_NO_RESOURCE;
    // The direct query stores at most one ULONG here: a REG_DWORD of more
    // than 4 bytes finds a buffer size of 0 and is refused.
    ULONG value = 0;
    // The query fills a local, so a failure cannot leave a partial result in *out.
    NTSTATUS status = QueryDirect(userFlag, widePath.Text(), wideName.Text(), REG_DWORD, &value);
    // RES_OK does not prove that a value was read; callers should set *out beforehand to what a
    // missing value means to them.
    if (IsMissing(status)) return RES_OK;
    if (!NT_SUCCESS(status)) return RES_NO_RESOURCE;
    *out = value;
    return RES_OK;
}

RESULT CRegistry::ReadStringAbsolute(LONG size, PCHAR buffer, PCSTR keyPath, PCSTR name,
                                     ULONG userFlag) {
    if (!keyPath || !name || !buffer) return RES_NULL_ARG;
    // The size is signed, so the lower bound also keeps negative values away from the cast to
    // ULONG at the end.
    if (size < ABSOLUTE_STRING_MIN || size > ABSOLUTE_STRING_MAX || !AtPassive())
        return RES_NO_RESOURCE;
    CWideString wideName;
    CWideString widePath;
    if (!wideName.Set(name, REGISTRY_MAX_NAME) || !widePath.Set(keyPath, REGISTRY_MAX_NAME))
        return RES_NO_RESOURCE;
    // 260 bytes are 130 wide characters, that is 129 and the terminator.
    WCHAR text[ABSOLUTE_STRING_BYTES / sizeof(WCHAR)];
    RtlZeroMemory(text, sizeof(text));
    // A string that does not fit the buffer with its terminator is refused
    // by the query (nothing is written).
    UNICODE_STRING value = {0, ABSOLUTE_STRING_BYTES, text};
    NTSTATUS status = QueryDirect(userFlag, widePath.Text(), wideName.Text(), REG_SZ, &value);
    // In contrast to ReadValueAbsolute, a missing string does change the output: it becomes empty.
    if (IsMissing(status)) {
        buffer[0] = '\0';
        return RES_OK;
    }
    if (!NT_SUCCESS(status) || value.Length > ABSOLUTE_STRING_BYTES) return RES_NO_RESOURCE;
    // A text longer than the caller's buffer is cut, not refused: size 2 keeps one character.
    WideDataToAnsi(reinterpret_cast<const UCHAR*>(text), value.Length, buffer, (ULONG)size);
    return RES_OK;
}

// The root is the caller's choice here and is passed on as it is, whereas the absolute reads
// choose between two roots by a flag.
RESULT CRegistry::WriteStringAbsolute(ULONG relativeTo, PCSTR value, PCSTR keyPath, PCSTR name) {
    if (!keyPath || !name || !value) return RES_NULL_ARG;
    if (!AtPassive()) return RES_NO_RESOURCE;
    CWideString wideName;
    CWideString widePath;
    CWideString wideValue;
    if (!wideName.Set(name, REGISTRY_MAX_NAME) || !widePath.Set(keyPath, REGISTRY_MAX_NAME) ||
        !wideValue.Set(value, 0x7FFE))
        return RES_NO_RESOURCE;
    PUNICODE_STRING text = wideValue.Get();
    NTSTATUS status = RtlWriteRegistryValue(relativeTo, widePath.Text(), wideName.Text(), REG_SZ,
                                            text->Buffer, text->Length + sizeof(WCHAR));
    return NT_SUCCESS(status) ? RES_OK : RES_NO_RESOURCE;
}

// Succeeds as soon as one direct subkey of keyPath has a name that begins with prefix; deeper
// levels are not searched.
RESULT CRegistry::FindPciDevice(PCWSTR keyPath, PCWSTR prefix) {
    if (!keyPath || !prefix || !m_pdo) return RES_NULL_ARG;
    if (!AtPassive()) return RES_NO_RESOURCE;
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    // Case is ignored only when the path is opened. The prefix is compared byte for byte below, so
    // its case must match the subkey name.
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return RES_NO_RESOURCE;

    // An empty prefix has length 0 and matches the first subkey that is found.
    ULONG prefixChars = 0;
    while (prefix[prefixChars] != 0) ++prefixChars;

    RESULT result = RES_NO_RESOURCE;
    for (ULONG index = 0; result != RES_OK; ++index) {
        // A first probe of 24 bytes holds short names; longer ones get a
        // buffer of the size the probe reports.
        alignas(8) UCHAR probe[24];
        ULONG needed = 0;
        PKEY_BASIC_INFORMATION info = (PKEY_BASIC_INFORMATION)probe;
        PKEY_BASIC_INFORMATION allocated = nullptr;
        NTSTATUS status = ZwEnumerateKey(key, index, KeyBasicInformation, probe, sizeof(probe),
                                         &needed);
        if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
            // A size smaller than the fixed part would make the room computed below wrap around.
            if (needed < FIELD_OFFSET(KEY_BASIC_INFORMATION, Name)) break;
            allocated = (PKEY_BASIC_INFORMATION)AllocZeroed(needed);
            if (!allocated) break;
            // If this second call fails as well, for example because the subkey is gone by now,
            // the search ends without a match.
            status = ZwEnumerateKey(key, index, KeyBasicInformation, allocated, needed, &needed);
            info = allocated;
        }
        if (!NT_SUCCESS(status)) {
            FreeMemory(allocated);
            break; // the last subkey, or the first enumeration error
        }
        // The name starts at offset 16, so the 24-byte probe has room for 8 bytes, or 4
        // characters.
        ULONG room = (allocated ? needed : (ULONG)sizeof(probe)) -
                     FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
        // Never trusts more of the name than the buffer can hold.
        ULONG nameChars = (info->NameLength < room ? info->NameLength : room) / sizeof(WCHAR);
        // The length test comes first, so a name shorter than the prefix is not compared beyond
        // its end.
        if (nameChars >= prefixChars &&
            RtlEqualMemory(info->Name, prefix, prefixChars * sizeof(WCHAR)))
            result = RES_OK;
        // Each round frees its own buffer; for names that fitted the probe the pointer is null and
        // nothing happens.
        FreeMemory(allocated);
    }
    // A match and each break out of the loop lead here, so the handle is closed exactly once.
    ZwClose(key);
    return result;
}
