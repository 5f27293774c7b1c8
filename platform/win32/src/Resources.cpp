// Module resources linked from resource scripts.
#include "platform/win32/resources.h"

#include "platform/win32/internal/Sim.h"
#include "platform/win32/libloader.h"

#include <map>
#include <mutex>

namespace {

// Serves strings, icons, dialogs and raw data from script tables registered per module. The map
// keeps only pointers to the scripts, and lookups scan a script's arrays in order, so the first
// matching entry wins. Icon and resource handles are the addresses of script entries, so a script
// must stay in memory while it is registered or something obtained from it is in use. The lock
// guards the map, not the scripts.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<HINSTANCE, const RESOURCE_SCRIPT*>& Scripts() {
    static auto* scripts = new std::map<HINSTANCE, const RESOURCE_SCRIPT*>;
    return *scripts;
}

// A null module stands for the main program, so registering with null and looking up with its real
// handle reach the same entry.
HINSTANCE ModuleKey(HINSTANCE module) { return module ? module : GetModuleHandleW(nullptr); }

// Only numeric ids are supported; a name given as a string becomes 0.
WORD IdOf(LPCWSTR name) { return IS_INTRESOURCE(name) ? WORD(reinterpret_cast<ULONG_PTR>(name)) : 0; }

// Icon handles point at their icon group.
HICON IconHandle(const ICON_SCRIPT* icon) {
    return reinterpret_cast<HICON>(const_cast<ICON_SCRIPT*>(icon));
}

} // namespace

void RegisterModuleResources(HINSTANCE module, const RESOURCE_SCRIPT* script) {
    std::lock_guard<std::mutex> guard(Lock());
    // Registering a module again replaces its former script.
    Scripts()[ModuleKey(module)] = script;
}

const RESOURCE_SCRIPT* GetModuleResources(HINSTANCE module) {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Scripts().find(ModuleKey(module));
    return it == Scripts().end() ? nullptr : it->second;
}

const DIALOG_SCRIPT* FindDialogScript(HINSTANCE module, LPCWSTR templateName) {
    const RESOURCE_SCRIPT* script = GetModuleResources(module);
    const WORD id = IdOf(templateName);
    if (!script || !id) return nullptr;
    for (size_t i = 0; i < script->dialogCount; ++i)
        if (script->dialogs[i].id == id) return &script->dialogs[i];
    return nullptr;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    const RESOURCE_SCRIPT* script = GetModuleResources(instance);
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (size_t i = 0; script && i < script->stringCount; ++i) {
        const STRING_SCRIPT& s = script->strings[i];
        if (s.id != id) continue;
        const int length = int(std::char_traits<char16_t>::length(s.text));
        // With size 0 the buffer argument is really the address of a pointer. The caller gets the
        // stored text uncopied and must not write to it.
        if (size == 0) {
            // A read-only pointer to the resource itself.
            *reinterpret_cast<LPCWSTR*>(buffer) = s.text;
            return length;
        }
        // With size 4 a text of five characters is cut to three plus the terminator, and 3 is
        // returned.
        const int n = length < size ? length : size - 1;
        for (int k = 0; k < n; ++k) buffer[k] = s.text[k];
        buffer[n] = 0;
        return n;
    }
    // A missing string leaves an empty text in the buffer; with size 0 the caller's pointer is not
    // touched.
    if (size > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    const RESOURCE_SCRIPT* script = GetModuleResources(instance);
    const WORD id = IdOf(name);
    for (size_t i = 0; script && i < script->iconCount; ++i)
        if (script->icons[i].id == id) return IconHandle(&script->icons[i]);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Compares the handle with the icons of all registered scripts instead of casting it back, so a
// foreign handle gives null and is not dereferenced.
const ICON_SCRIPT* IconScriptOf(HICON icon) {
    std::lock_guard<std::mutex> guard(Lock());
    for (const auto& [module, script] : Scripts())
        for (size_t i = 0; i < script->iconCount; ++i)
            if (IconHandle(&script->icons[i]) == icon) return &script->icons[i];
    return nullptr;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    const RESOURCE_SCRIPT* script = GetModuleResources(module);
    const WORD id = IdOf(name), typeId = IdOf(type);
    for (size_t i = 0; script && i < script->dataCount; ++i)
        if (script->data[i].id == id && script->data[i].type == typeId)
            return reinterpret_cast<HRSRC>(const_cast<DATA_SCRIPT*>(&script->data[i]));
    // The error tells a module with no registered script from a script that lacks the entry.
    SetLastError(script ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
}

// The resource handle passes through unchanged, which is why LockResource can cast it back to the
// DATA_SCRIPT that FindResourceW found.
HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource; }

LPVOID LockResource(HGLOBAL data) {
    return data ? const_cast<char*>(static_cast<DATA_SCRIPT*>(data)->bytes) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    return resource ? DWORD(reinterpret_cast<DATA_SCRIPT*>(resource)->size) : 0;
}
