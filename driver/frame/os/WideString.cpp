/*
 * Converts ANSI text into a terminated wide string in one pool block; Set frees the old block
 * first and stores the new one only after the conversion succeeded.
 */
#include "driver/frame/os/WideString.h"

#include "driver/frame/os/PoolMemory.h"

// Reads at most limit + 1 characters: with limit 4, "abcdefg" gives 5.
ULONG BoundedLength(PCSTR text, ULONG limit) {
    ULONG length = 0;
    while (length <= limit && text[length] != '\0') ++length;
    return length;
}

CWideString::~CWideString() { FreeMemory(m_string.Buffer); }

bool CWideString::Set(PCSTR text, ULONG maxChars) {
    FreeMemory(m_string.Buffer);
    // A failed Set thus leaves an empty string, not a freed pointer.
    m_string = {0, 0, nullptr};
    if (!text) return false;
    ULONG length = BoundedLength(text, maxChars);
    // 0x7FFE characters and a terminator take 65534 bytes; one more would overflow the USHORT
    // room.
    if (length > maxChars || length >= 0x7FFF) return false;

    USHORT room = (USHORT)((length + 1) * sizeof(WCHAR));
    PWSTR buffer = (PWSTR)AllocZeroed(room);
    if (!buffer) return false;
    ANSI_STRING source = {(USHORT)length, (USHORT)(length + 1), const_cast<PCHAR>(text)};
    UNICODE_STRING wide = {0, room, buffer};
    if (!NT_SUCCESS(RtlAnsiStringToUnicodeString(&wide, &source, FALSE))) {
        FreeMemory(buffer);
        return false;
    }
    buffer[wide.Length / sizeof(WCHAR)] = 0; // room holds the terminator
    m_string = wide;
    return true;
}
