/*
 * Combines two reads of CRegistry that report differently: the absolute one gives RES_OK even for
 * a missing value, so the text is tested for emptiness as well as the result. Numbers go through
 * LeadingDecimal, where 0 also stands for no number.
 */
#include "driver/frame/registry/WindowsVersionSettings.h"

#include "driver/frame/registry/Registry.h"

namespace {

// The longest string ReadStringAbsolute reads.
constexpr ULONG REGISTRY_ABSOLUTE_STRING_MAX = 260;
const char WINDOWS_VERSION_KEY[] = "\\REGISTRY\\MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion";

} // namespace

void ReadCachedWindowsVersionString(CRegistry* registry, PCSTR cachedName, PCSTR systemName, PCHAR buffer,
                                    ULONG room) {
    buffer[0] = '\0';
    RESULT result = registry->ReadString(cachedName, buffer, room, "Parameters", "");
    if (result == RES_OK && buffer[0] != '\0') return;
    buffer[0] = '\0';
    // room is not clamped here and must be 2 to 260, or the system's value is refused.
    if (registry->ReadStringAbsolute((LONG)room, buffer, WINDOWS_VERSION_KEY, systemName, 0) == RES_OK &&
        buffer[0] != '\0')
        registry->WriteString(cachedName, buffer, "Parameters");
}

ULONG ReadSystemVersionNumber(CRegistry* registry, PCSTR name, ULONG room) {
    CHAR text[REGISTRY_ABSOLUTE_STRING_MAX] = {};
    if (!registry || room < 2) return 0;
    // A small room shortens the number: with 3, "19045" is cut to "19" and gives 19.
    if (room > sizeof(text)) room = sizeof(text);
    if (registry->ReadStringAbsolute((LONG)room, text, WINDOWS_VERSION_KEY, name, 0) != RES_OK) return 0;
    return LeadingDecimal(text);
}

ULONG LeadingDecimal(PCSTR text) {
    ULONG value = 0;
    if (!text || text[0] == '\0' || !NT_SUCCESS(RtlCharToInteger(text, 10, &value))) return 0;
    return value;
}
