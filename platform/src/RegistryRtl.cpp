// The run-time library's registry routines: query tables, writes and checks
// relative to the well-known roots.
#include "platform/internal/BugCheck.h"
#include "platform/internal/ObjectManager.h"
#include "platform/internal/RegistryTree.h"
#include "platform/internal/Utf.h"
#include "platform/nt.h"

#include <cstring>
#include <optional>

using namespace ocq::platform;
using namespace ocq::platform::reg;

namespace {

// Tags the string buffers that StoreDirect allocates for a caller.
constexpr ULONG kStringTag = MAKE_POOL_TAG("Strg");

// Gives an empty string for absolute paths and null for an unknown code. AbsolutePath tells the
// two apart: the first means that the path is used as it is, the second is an error.
const char16_t* RootPathOf(ULONG relativeTo) {
    switch (relativeTo) {
    case RTL_REGISTRY_ABSOLUTE: return u"";
    case RTL_REGISTRY_SERVICES: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services";
    case RTL_REGISTRY_CONTROL: return u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
    case RTL_REGISTRY_WINDOWS_NT: return u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion";
    case RTL_REGISTRY_DEVICEMAP: return u"\\Registry\\Machine\\Hardware\\DeviceMap";
    case RTL_REGISTRY_USER: return u"\\Registry\\User\\.Default";
    default: return nullptr;
    }
}

// A null pointer counts as an empty string. For a path that means the root itself, for a value
// name the key's unnamed value.
std::u16string Text(PCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// The absolute path named by a relative-to code and a path (not for handles).
bool AbsolutePath(ULONG relativeTo, PCWSTR path, std::u16string* out) {
    // The optional flag is no part of the code and would match no case of the switch, so it is
    // masked off first.
    const char16_t* root = RootPathOf(relativeTo & ~RTL_REGISTRY_OPTIONAL);
    if (!root) return false;
    const std::u16string rest = Text(path);
    if (*root == 0) {
        *out = rest;
        return true;
    }
    *out = root;
    // With an empty path the root itself is meant. Otherwise one separator is added unless the
    // path brings its own, so "Ehrecvr" and "\Ehrecvr" under the services root name the same key.
    if (!rest.empty()) {
        if (rest[0] != u'\\') *out += u'\\';
        *out += rest;
    }
    return true;
}

// The key a relative-to code and path name; STATUS_OBJECT_NAME_NOT_FOUND when missing.
NTSTATUS FindBaseKey(ULONG relativeTo, PCWSTR path, std::shared_ptr<Key>* key) {
    std::shared_ptr<Key> found;
    if (relativeTo & RTL_REGISTRY_HANDLE) {
        // With the handle flag the path argument is not a string but a key handle passed in the
        // pointer, so it must not be read as text.
        KernelObjectBase* object = ObLookupHandle(const_cast<PWSTR>(path));
        if (!object) return STATUS_INVALID_HANDLE;
        if (object->Kind() != ObjectKind::Key) {
            object->Release();
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        // The shared pointer is copied before the object is released, so the key stays alive even
        // if the handle is closed meanwhile.
        found = static_cast<KeyObject*>(object)->key;
        object->Release();
        // The deleted mark belongs to the tree and is read under its lock. The lock is dropped on
        // return, so the key may be deleted before the caller uses it; RtlWriteRegistryValue
        // therefore looks at the mark again under its own lock.
        std::lock_guard<std::mutex> guard(TreeLock());
        if (found->deleted) return STATUS_KEY_DELETED;
        *key = found;
        return STATUS_SUCCESS;
    }
    std::u16string absolute;
    if (!AbsolutePath(relativeTo, path, &absolute)) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(TreeLock());
    found = FindAbsoluteLocked(absolute);
    if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
    *key = found;
    return STATUS_SUCCESS;
}

// Returns a copy of the value, so the caller can work on it, and call out to a query routine,
// without holding the tree lock. A null key, a deleted key and a missing name all give the same
// empty result, which the caller treats as a missing value.
std::optional<Value> SnapshotValue(const std::shared_ptr<Key>& key, const std::u16string& name) {
    if (!key) return std::nullopt;
    std::lock_guard<std::mutex> guard(TreeLock());
    if (key->deleted) return std::nullopt;
    const Value* v = FindValueLocked(*key, name);
    if (!v) return std::nullopt;
    return *v;
}

// For a DIRECT entry these types are stored through a UNICODE_STRING; other types are copied as
// bytes.
bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stores a value for a DIRECT entry without writing past the caller's storage.
NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, const void* data, ULONG length) {
    // For string types the context is a UNICODE_STRING. For others it is plain storage, which for
    // data of more than four bytes must start with a LONG telling its size.
    if (!entry.EntryContext) return STATUS_INVALID_PARAMETER;
    if (IsStringType(type)) {
        auto* target = static_cast<PUNICODE_STRING>(entry.EntryContext);
        size_t chars = length / sizeof(WCHAR);
        const WCHAR* text = static_cast<const WCHAR*>(data);
        if (type != REG_MULTI_SZ) {
            // The string ends at its first terminator or at the end of the data, whichever comes
            // first, so data stored without a terminator is not read past its end.
            size_t n = 0;
            while (n < chars && text[n]) ++n;
            chars = n;
        } else if (chars && text[chars - 1] == 0) {
            --chars; // the list keeps its inner terminators; the final one is added below
        }
        // Room for the terminator is always counted: "0123456789" has 10 characters and needs 22
        // bytes.
        const size_t needed = (chars + 1) * sizeof(WCHAR);
        // The lengths in a UNICODE_STRING are 16-bit byte counts, and 0xFFFE is the largest even
        // one. Without this check the casts to USHORT below would cut the length short.
        if (needed > 0xFFFE) return STATUS_BUFFER_TOO_SMALL;
        // A null buffer asks for one to be allocated. It then belongs to the caller, who frees it
        // with RtlFreeUnicodeString.
        if (!target->Buffer) {
            target->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, needed, kStringTag));
            if (!target->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
            target->MaximumLength = USHORT(needed);
        } else if (needed > target->MaximumLength) {
            // This is decided before anything is copied, so a buffer that is too small keeps its
            // old contents.
            return STATUS_BUFFER_TOO_SMALL;
        }
        if (chars) std::memcpy(target->Buffer, text, chars * sizeof(WCHAR));
        target->Buffer[chars] = 0;
        // The length leaves out the final terminator but includes the inner ones of a list:
        // "a","bc" is stored as 12 bytes and gives a length of 10.
        target->Length = USHORT(chars * sizeof(WCHAR));
        return STATUS_SUCCESS;
    }
    // Up to four bytes are copied as they are, with no size read and no header written, so a plain
    // ULONG can be the target for a dword.
    if (length <= sizeof(ULONG)) {
        std::memcpy(entry.EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // For longer data the caller has put the size of the storage into its first LONG. It is read
    // before the copy overwrites it, and through memcpy because the storage need not be aligned.
    LONG size;
    std::memcpy(&size, entry.EntryContext, sizeof size);
    auto* out = static_cast<uint8_t*>(entry.EntryContext);
    if (size < 0) {
        // A negative size asks for the bare data: -1024 takes up to 1024 bytes. Widening before
        // the negation keeps the smallest LONG from overflowing.
        if (uint64_t(length) > uint64_t(-int64_t(size))) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(out, data, length);
        return STATUS_SUCCESS;
    }
    // A positive size asks for length and type in front of the data, so 1024 bytes of data need
    // 1032 bytes of storage.
    if (uint64_t(length) + 2 * sizeof(ULONG) > uint64_t(size)) return STATUS_BUFFER_TOO_SMALL;
    const ULONG header[2] = {length, type};
    std::memcpy(out, header, sizeof header);
    std::memcpy(out + sizeof header, data, length);
    return STATUS_SUCCESS;
}

// Hands one value to an entry: stored directly, or passed to the query routine
// (a multi-string one string at a time, an expandable string as REG_SZ,
// unless NOEXPAND is given).
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, const std::u16string& name, ULONG type,
                 const void* data, ULONG length, PVOID context) {
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(entry, type, data, length);
    // The routine takes a non-const pointer, so it gets a private copy of the name. That copy,
    // like the data, is valid only during the call.
    std::u16string valueName = name;
    PWSTR namePointer = valueName.data();
    if (!(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        if (type == REG_EXPAND_SZ) type = REG_SZ;
        if (type == REG_MULTI_SZ) {
            // Working on a copy allows a terminator to be added to a list that lacks one.
            std::u16string copy(static_cast<const WCHAR*>(data), length / sizeof(WCHAR));
            size_t start = 0;
            // An empty string marks the end of the list. For "a","bc" the routine is called at
            // start 0 with 4 bytes and at start 2 with 6 bytes; start 5 is the closing terminator.
            while (start < copy.size() && copy[start] != 0) {
                size_t end = copy.find(u'\0', start);
                if (end == std::u16string::npos) {
                    copy.push_back(0);
                    end = copy.size() - 1;
                }
                const NTSTATUS status = entry.QueryRoutine(
                    namePointer, REG_SZ, &copy[start], ULONG((end - start + 1) * sizeof(WCHAR)),
                    context, entry.EntryContext);
                if (!NT_SUCCESS(status)) return status;
                start = end + 1;
            }
            return STATUS_SUCCESS;
        }
    }
    return entry.QueryRoutine(namePointer, type, const_cast<void*>(data), length, context,
                              entry.EntryContext);
}

// The default of an entry whose value is missing; false when it has none.
bool DefaultOf(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG* type, const void** data, ULONG* length) {
    // The high bits of DefaultType can hold the type wanted by a type check, so they are masked
    // off before the rest is used as the default's type.
    const ULONG defaultType = entry.DefaultType & ~RTL_QUERY_REGISTRY_TYPECHECK_MASK;
    if (defaultType == REG_NONE) return false;
    *type = defaultType;
    *data = entry.DefaultData;
    *length = entry.DefaultLength;
    // A length of 0 asks for the string to be measured, terminators included. For other types the
    // length stays 0.
    if (*length == 0 && entry.DefaultData) {
        const WCHAR* s = static_cast<const WCHAR*>(entry.DefaultData);
        if (defaultType == REG_SZ || defaultType == REG_EXPAND_SZ) {
            size_t n = 0;
            while (s[n]) ++n;
            *length = ULONG((n + 1) * sizeof(WCHAR));
        } else if (defaultType == REG_MULTI_SZ) {
            // Stops at the first pair of terminators: for "a","bc" n is 4, and with both
            // terminators the length is 6 characters or 12 bytes.
            size_t n = 0;
            while (s[n] || s[n + 1]) ++n;
            *length = ULONG((n + 2) * sizeof(WCHAR));
        }
    }
    return true;
}

} // namespace

// Works through the table in order, with one current key that entries read from and may change.
// The first failure ends the call, but entries before it have already been delivered. The tree
// lock is never held while a query routine runs, so a routine may itself call the registry.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "RtlQueryRegistryValues at IRQL %u", KeGetCurrentIrql());
    if (!QueryTable) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> base;
    NTSTATUS status = FindBaseKey(RelativeTo, Path, &base);
    // Only a missing key is forgiven by the optional flag; a bad handle or an unknown code is
    // still reported.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND && (RelativeTo & RTL_REGISTRY_OPTIONAL))
        return STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) return status;

    std::shared_ptr<Key> current = base;
    // The table has no count. It ends at the first entry with neither a query routine nor one of
    // the subkey and direct flags, which is why a zeroed entry closes it.
    for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable;
         entry->QueryRoutine || (entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT));
         ++entry) {
        const bool direct = (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
        if (direct && !entry->Name) return STATUS_INVALID_PARAMETER;
        if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) current = base;
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            std::vector<std::u16string> components;
            if (!entry->Name || !SplitPath(entry->Name, &components)) return STATUS_INVALID_PARAMETER;
            {
                std::lock_guard<std::mutex> guard(TreeLock());
                // The subkey is looked up from the base key, not from the current one, so two
                // subkey entries in a row do not nest. When it is missing the current key becomes
                // null, and later entries see their values as missing until the key is changed
                // again.
                current = FindLocked(base, components);
            }
            if (!current && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)) return STATUS_OBJECT_NAME_NOT_FOUND;
            // Without a routine the entry only selects the key for the entries that follow.
            if (!entry->QueryRoutine) continue;
        }
        // In a subkey entry the name has already been used for the key, so it cannot name a value
        // as well and the entry covers the whole key.
        if (!entry->Name || (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY)) {
            // No value name: one call without a value, or one per value of the key.
            if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
                status = entry->QueryRoutine(nullptr, REG_NONE, nullptr, 0, Context, entry->EntryContext);
                if (!NT_SUCCESS(status)) return status;
                continue;
            }
            std::vector<Value> values;
            if (current) {
                std::lock_guard<std::mutex> guard(TreeLock());
                // The values are copied under the lock and delivered after it is released. A
                // routine that writes to the registry would otherwise wait for a lock its own
                // thread holds.
                if (!current->deleted) values = current->values;
            }
            if (values.empty() && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            for (const Value& v : values) {
                status = Deliver(*entry, v.name, v.type, v.data.data(), ULONG(v.data.size()), Context);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        const std::u16string name = entry->Name;
        std::optional<Value> value = SnapshotValue(current, name);
        if (value) {
            // The type is compared before delivery, so a mismatch leaves the caller's storage
            // untouched.
            if ((entry->Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
                (entry->DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) != value->type)
                return STATUS_OBJECT_TYPE_MISMATCH;
            status = Deliver(*entry, name, value->type, value->data.data(), ULONG(value->data.size()), Context);
            if (!NT_SUCCESS(status)) return status;
            // Reached only after a successful delivery, so a value the caller could not take stays
            // in the registry.
            if ((entry->Flags & RTL_QUERY_REGISTRY_DELETE) && current) {
                std::lock_guard<std::mutex> guard(TreeLock());
                DeleteValueLocked(*current, name);
            }
            continue;
        }
        // The required flag comes before the default: a default given together with it is not
        // used.
        if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
        ULONG type;
        const void* data;
        ULONG length;
        if (!DefaultOf(*entry, &type, &data, &length)) continue;
        // A default type without data delivers nothing, and the caller's storage keeps what it
        // held.
        if (!data) continue;
        status = Deliver(*entry, name, type, data, length, Context);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

// Stores the value under an existing key and does not create a missing one; RtlCreateRegistryKey
// has to come first. The type is stored as given and is not checked against the data. A null name
// sets the key's unnamed value.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType,
                               PVOID ValueData, ULONG ValueLength) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "RtlWriteRegistryValue at IRQL %u", KeGetCurrentIrql());
    if (!ValueData && ValueLength) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> key;
    const NTSTATUS status = FindBaseKey(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> guard(TreeLock());
    // The key was found under an earlier hold of the lock and may have been deleted since.
    if (key->deleted) return STATUS_KEY_DELETED;
    SetValueLocked(*key, Text(ValueName), ValueType, static_cast<const uint8_t*>(ValueData), ValueLength);
    return STATUS_SUCCESS;
}

NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
    std::shared_ptr<Key> key;
    const NTSTATUS status = FindBaseKey(RelativeTo, Path, &key);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> guard(TreeLock());
    return DeleteValueLocked(*key, Text(ValueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The key found is dropped again, so the answer describes only the moment of the call.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
    std::shared_ptr<Key> key;
    return FindBaseKey(RelativeTo, Path, &key);
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
    // A handle stands for a key that is already there and gives no path to create.
    if (RelativeTo & RTL_REGISTRY_HANDLE) return STATUS_INVALID_PARAMETER;
    std::u16string absolute;
    if (!AbsolutePath(RelativeTo, Path, &absolute)) return STATUS_INVALID_PARAMETER;
    static const std::u16string kPrefix = u"\\REGISTRY\\";
    std::vector<std::u16string> components;
    // The path must go on after the prefix, so that there is at least one character to split into
    // names. The prefix is compared in upper case because key names ignore case.
    if (absolute.size() <= kPrefix.size() || Upcase(absolute.substr(0, kPrefix.size())) != kPrefix ||
        !SplitPath(absolute.substr(kPrefix.size()), &components))
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> guard(TreeLock());
    auto root = RootLocked();
    // Subkeys are stored under their upper-case names. Only keys below an existing first level
    // such as Machine can be made; a new one directly under the root is refused.
    if (!root->subkeys.count(Upcase(components[0]))) return STATUS_ACCESS_DENIED;
    CreatePathLocked(root, components);
    return STATUS_SUCCESS;
}
