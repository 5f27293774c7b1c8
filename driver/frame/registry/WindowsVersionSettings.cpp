#include "driver/frame/registry/WindowsVersionSettings.h"

#include "driver/frame/registry/Registry.h"

namespace {

const char WINDOWS_VERSION_KEY[] = "\\REGISTRY\\MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion";

} // namespace

void ReadCachedWindowsVersionString(CRegistry* registry, PCSTR cachedName, PCSTR systemName, PCHAR buffer,
                                    ULONG room) {
    buffer[0] = '\0';
    RESULT result = registry->ReadString(cachedName, buffer, room, "Parameters", "");
    if (result == RES_OK && buffer[0] != '\0') return;
    buffer[0] = '\0';
    if (registry->ReadStringAbsolute((LONG)room, buffer, WINDOWS_VERSION_KEY, systemName, 0) == RES_OK &&
        buffer[0] != '\0')
        registry->WriteString(cachedName, buffer, "Parameters");
}

ULONG LeadingDecimal(PCSTR text) {
    ULONG value = 0;
    if (!text || text[0] == '\0' || !NT_SUCCESS(RtlCharToInteger(text, 10, &value))) return 0;
    return value;
}
