/*
 * Builds a table of four registry operations tied to one path index and serves the calls made
 * through it. Each operation first resolves its target, which checks the table and its context and
 * translates the subkey for the path, and then forwards to the shared registry object. The context
 * carries the registry, the path index and a status that blocks the operations while it is not
 * RES_OK. A table comes from Create and ends with Release, which leaves the registry object alone,
 * so the registry must outlive the table.
 */
#include "driver/components/decoders/ComponentRegistryOps.h"
#include "driver/frame/board/AllocateBlock.h"
#include "driver/frame/os/PoolMemory.h"
#include "driver/frame/registry/RegistryInterfaces.h"

namespace {

const char kSharedSubkey[] = "Parameters";

// Compares the terminator as well, so only the exact, case-sensitive name matches. "Param" differs
// at index 5 and "Parameters\X" at index 10, and the loop stops there without reading past the end
// of either string.
bool IsSharedSubkey(PCSTR subkey) {
    for (ULONG i = 0;; ++i) {
        if (subkey[i] != kSharedSubkey[i]) return false;
        if (subkey[i] == '\0') return true;
    }
}

// The registry of a usable table, or null with the reason in *result.
CRegistrySettings* RegistryOf(ComponentRegistryOps* table, RESULT* result) {
    if (!table || !table->Context || !table->Context->Registry) {
        *result = RES_NULL_ARG;
        return nullptr;
    }
    // The status is handed back unchanged, so the caller sees why the context is unusable.
    if (table->Context->Status != RES_OK) {
        *result = table->Context->Status;
        return nullptr;
    }
    *result = RES_OK;
    return table->Context->Registry;
}

// Room for the longest subkey and its terminator.
struct SubkeyBuffer {
    char Text[COMPONENT_REGISTRY_MAX_SUBKEY + 1];
};

// The subkey to hand to the registry: null stays null.
RESULT Translate(ComponentRegistryOps* table, PCSTR subkey, SubkeyBuffer* buffer, PCSTR* out) {
    // Handled here because ComponentRegistry_PathSubkey refuses null, while the operations pass a
    // null subkey through.
    if (!subkey) {
        *out = nullptr;
        return RES_OK;
    }
    // The output points into the caller's buffer, which must therefore live until the registry
    // call is done. On failure that text is empty and must not be used.
    RESULT result = ComponentRegistry_PathSubkey(subkey, table->Context->PathIndex, buffer->Text,
                                                 sizeof(buffer->Text));
    *out = buffer->Text;
    return result;
}

// A table's registry and the subkey to hand it.
struct RegistryTarget {
    CRegistrySettings* Registry = nullptr;
    // Backs Path for a non-null subkey, so a copied target would still point into the original.
    SubkeyBuffer Key;
    PCSTR Path = nullptr;
};

// The registry of a usable table and the subkey translated for the path:
// RES_OK, or the reason there is none (Registry stays null when the table
// is unusable, and is set when only the subkey failed).
RESULT Resolve(ComponentRegistryOps* table, PCSTR subkey, RegistryTarget* target) {
    RESULT result;
    target->Registry = RegistryOf(table, &result);
    if (!target->Registry) return result;
    return Translate(table, subkey, &target->Key, &target->Path);
}

} // namespace

RESULT ComponentRegistry_PathSubkey(PCSTR subkey, UCHAR pathIndex, PCHAR buffer, ULONG room) {
    if (!subkey || !buffer || room == 0) return RES_NULL_ARG;
    // Caps a larger buffer at 261 characters, so the limit on the key's length holds whatever the
    // caller's room.
    if (room > COMPONENT_REGISTRY_MAX_SUBKEY + 1) room = COMPONENT_REGISTRY_MAX_SUBKEY + 1;
    // Both calls report a result that does not fit as a failure. The suffix counts towards the
    // limit: path 1 adds 6 characters and path 12 adds 7.
    NTSTATUS status = IsSharedSubkey(subkey)
                          ? RtlStringCchCopyA(buffer, room, subkey)
                          : RtlStringCchPrintfA(buffer, room, "%s\\Path%d", subkey, (int)pathIndex);
    if (!NT_SUCCESS(status)) {
        // Overflow leaves a cut key in the buffer; emptying it keeps that key from being used by
        // mistake.
        buffer[0] = '\0';
        return RES_TOO_LONG;
    }
    return RES_OK;
}

RESULT ComponentRegistry_ReadString(ComponentRegistryOps* table, PCSTR name, PCHAR buffer,
                                    ULONG size, PCSTR subkey, PCSTR def) {
    RegistryTarget target;
    RESULT result = Resolve(table, subkey, &target);
    // Unlike the DWORD read, a failure here leaves the caller's buffer untouched.
    if (result != RES_OK) return result;
    return target.Registry->ReadString(name, buffer, size, target.Path, def);
}

RESULT ComponentRegistry_ReadDword(ComponentRegistryOps* table, PCSTR name, ULONG* out,
                                   PCSTR subkey, ULONG def) {
    RegistryTarget target;
    RESULT result = Resolve(table, subkey, &target);
    // With an unusable table the output keeps its old value, since Registry is then null.
    if (result != RES_OK) {
        // A subkey too long for the path still gives the caller the default.
        if (target.Registry && out) *out = def;
        return result;
    }
    return target.Registry->ReadDword(name, out, target.Path, def);
}

RESULT ComponentRegistry_WriteString(ComponentRegistryOps* table, PCSTR name, PCSTR value,
                                     PCSTR subkey) {
    RegistryTarget target;
    RESULT result = Resolve(table, subkey, &target);
    if (result != RES_OK) return result;
    return target.Registry->WriteString(name, value, target.Path);
}

RESULT ComponentRegistry_WriteDword(ComponentRegistryOps* table, PCSTR name, ULONG value,
                                    PCSTR subkey) {
    RegistryTarget target;
    RESULT result = Resolve(table, subkey, &target);
    if (result != RES_OK) return result;
    return target.Registry->WriteDword(name, value, target.Path);
}

RESULT ComponentRegistry_ReadDwordWithWriteBack(ComponentRegistryOps* table, PCSTR name,
                                                ULONG* out, PCSTR subkey, ULONG def) {
    if (!table || !table->ReadDword) return RES_NULL_ARG;
    // Goes through the table's own slots, so a replaced operation is used here too.
    RESULT result = table->ReadDword(table, name, out, subkey, def);
    // Any failed read leads here, not just a missing value. The result of the write is dropped,
    // and a null output means no write.
    if (result != RES_OK && out && table->WriteDword) table->WriteDword(table, name, def, subkey);
    return result;
}

RESULT ComponentRegistry_Create(UCHAR pathIndex, CRegistrySettings* registry,
                                ComponentRegistryOps** out) {
    if (!out || !registry) return RES_NULL_ARG;
    *out = nullptr;
    PVOID tableBlock = nullptr;
    RESULT result = AllocateBlock(&tableBlock, sizeof(ComponentRegistryOps));
    if (result != RES_OK) return result;
    PVOID contextBlock = nullptr;
    result = AllocateBlock(&contextBlock, sizeof(ComponentRegistryContext));
    if (result != RES_OK) {
        // The table is not yet visible to the caller, so it has to be freed here or it would leak.
        FreeMemory(tableBlock);
        return result;
    }
    auto* context = static_cast<ComponentRegistryContext*>(contextBlock);
    context->Registry = registry;
    context->PathIndex = pathIndex;
    context->Status = RES_OK;
    auto* table = static_cast<ComponentRegistryOps*>(tableBlock);
    table->ReadString = ComponentRegistry_ReadString;
    table->ReadDword = ComponentRegistry_ReadDword;
    table->WriteString = ComponentRegistry_WriteString;
    table->WriteDword = ComponentRegistry_WriteDword;
    // Every member of both blocks has now been set, and the table is published only after that.
    table->Context = context;
    *out = table;
    return RES_OK;
}

void ComponentRegistry_Release(ComponentRegistryOps* table) {
    if (!table) return;
    // The context is reached only through the table, so it has to go first.
    if (table->Context) {
        table->Context->Status = RES_NOT_INITIALIZED;
        FreeMemory(table->Context);
        table->Context = nullptr;
    }
    FreeMemory(table);
}
