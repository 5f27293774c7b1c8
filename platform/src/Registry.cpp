// Registry keys and values through handles: the Zw routines.
#include "platform/internal/BugCheck.h"
#include "platform/internal/ObjectManager.h"
#include "platform/internal/RegistryTree.h"
#include "platform/internal/Utf.h"
#include "platform/nt.h"
#include "platform/testing/RegistryHooks.h"

#include <cstring>

using namespace ocq::platform;
using namespace ocq::platform::reg;

namespace {

// Replaces the generic bits by the specific key rights they stand for and keeps all others.
// Reference compares specific bits only, so without this a handle opened with GENERIC_READ would
// be refused by ZwQueryValueKey. MAXIMUM_ALLOWED yields full access.
ACCESS_MASK MapKeyAccess(ACCESS_MASK access) {
    ACCESS_MASK granted = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL |
                                     MAXIMUM_ALLOWED);
    if (access & (GENERIC_READ | GENERIC_EXECUTE)) granted |= KEY_READ;
    if (access & GENERIC_WRITE) granted |= KEY_WRITE;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) granted |= KEY_ALL_ACCESS;
    return granted;
}

// The registry routines call this first, before looking at their arguments, so a call at a raised
// level stops the system even if it would have failed anyway.
void RequirePassive(const char* routine) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        BugCheck("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", routine, KeGetCurrentIrql());
}

// Looks up a key handle and checks the access it was opened with.
NTSTATUS Reference(HANDLE handle, ACCESS_MASK needed, KeyObject** out) {
    // The lookup returns a counted reference. Both rejections below must release it; on success it
    // passes to the caller, who holds it in a KeyRef.
    KernelObjectBase* object = ObLookupHandle(handle);
    if (!object) return STATUS_INVALID_HANDLE;
    if (object->Kind() != ObjectKind::Key) {
        object->Release();
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    auto* key = static_cast<KeyObject*>(object);
    // All the needed bits must be present, not just one of them. With needed = 0 any key handle
    // passes.
    if ((key->access & needed) != needed) {
        object->Release();
        return STATUS_ACCESS_DENIED;
    }
    *out = key;
    return STATUS_SUCCESS;
}

// Releases the reference from Reference on every way out of a routine. The pointer stays null when
// Reference fails, since that writes it only on success.
struct KeyRef {
    KeyObject* object = nullptr;
    ~KeyRef() {
        if (object) object->Release();
    }
};

// Where the name of the object attributes leads: the parent the last
// component hangs under, and that component.
NTSTATUS ResolveName(POBJECT_ATTRIBUTES attributes, std::shared_ptr<Key>* from,
                     std::vector<std::u16string>* components) {
    // The caller must hold the tree lock. On success *from is the key to start at and *components
    // the path below it.
    if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    std::u16string name = FromCounted(attributes->ObjectName);
    if (attributes->RootDirectory) {
        KeyRef root;
        // The root handle only serves as a starting point, so no particular right is asked of it.
        NTSTATUS status = Reference(attributes->RootDirectory, 0, &root.object);
        if (!NT_SUCCESS(status)) return status;
        // A name relative to a handle must not start with a backslash, which would make it
        // absolute.
        if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
        *from = root.object->key;
    } else {
        static const std::u16string kPrefix = u"\\REGISTRY";
        // Compared in upper case, so \Registry and \REGISTRY are the same. An absolute name must
        // begin with this prefix.
        if (name.size() < kPrefix.size() || Upcase(name.substr(0, kPrefix.size())) != kPrefix)
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        name = name.substr(kPrefix.size());
        if (!name.empty()) {
            // The prefix must end at a component boundary: \Registry\Machine\Foo leaves
            // Machine\Foo, while \RegistryX leaves X and is not found.
            if (name[0] != u'\\') return STATUS_OBJECT_NAME_NOT_FOUND;
            name = name.substr(1);
        }
        *from = RootLocked();
    }
    if (!SplitPath(name, components)) return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

// Writes an information structure with the size-probe protocol: the fixed
// part must fit (else STATUS_BUFFER_TOO_SMALL), then the whole (else the fixed
// part is written and STATUS_BUFFER_OVERFLOW).
NTSTATUS Deliver(const std::vector<uint8_t>& info, size_t fixedPart, PVOID buffer, ULONG length,
                 PULONG resultLength) {
    // The length is required and is filled in before any size check, so a caller whose buffer is
    // too small still learns how much to allocate.
    if (!resultLength) return STATUS_INVALID_PARAMETER;
    *resultLength = static_cast<ULONG>(info.size());
    // Checked before the buffer pointer, so a probe with a null buffer and length 0 gets
    // STATUS_BUFFER_TOO_SMALL instead of a parameter error.
    if (length < fixedPart) return STATUS_BUFFER_TOO_SMALL;
    if (!buffer) return STATUS_INVALID_PARAMETER;
    // For a partial value with 4 bytes of data the whole is 16 bytes and the fixed part 12:
    // lengths 0 to 11 are too small, 12 to 15 get the first 12 bytes and a warning, and 16
    // succeeds.
    if (length < info.size()) {
        std::memcpy(buffer, info.data(), fixedPart);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, info.data(), info.size());
    return STATUS_SUCCESS;
}

// Copies the value bytewise, so the offset needs no alignment. The vector must already be large
// enough, which is why the builders call assign first.
template <class T>
void Put(std::vector<uint8_t>& out, size_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

void PutBytes(std::vector<uint8_t>& out, size_t offset, const void* data, size_t size) {
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (size) std::memcpy(out.data() + offset, data, size);
}

// Builds a KEY_VALUE_*_INFORMATION; returns its fixed-part size.
size_t BuildValueInfo(const Value& v, KEY_VALUE_INFORMATION_CLASS cls, std::vector<uint8_t>* out) {
    // Names are counted in bytes and carry no terminating null.
    const size_t nameBytes = v.name.size() * sizeof(WCHAR);
    switch (cls) {
    case KeyValueBasicInformation: {
        // The zero fill also sets the title index at offset 0, which is not written separately
        // here or in the other classes.
        out->assign(12 + nameBytes, 0);
        Put<ULONG>(*out, 4, v.type);
        Put<ULONG>(*out, 8, ULONG(nameBytes));
        PutBytes(*out, 12, v.name.data(), nameBytes);
        return 12;
    }
    case KeyValueFullInformation: {
        // The data starts at the next multiple of 4 after the name. A name of 3 characters takes 6
        // bytes, so 20 + 6 = 26 is rounded up to 28 and two zero bytes lie between.
        const size_t dataOffset = (20 + nameBytes + 3) & ~size_t(3);
        out->assign(dataOffset + v.data.size(), 0);
        Put<ULONG>(*out, 4, v.type);
        Put<ULONG>(*out, 8, ULONG(dataOffset));
        Put<ULONG>(*out, 12, ULONG(v.data.size()));
        Put<ULONG>(*out, 16, ULONG(nameBytes));
        PutBytes(*out, 20, v.name.data(), nameBytes);
        PutBytes(*out, dataOffset, v.data.data(), v.data.size());
        return 20;
    }
    // Shares the default branch, but the callers reject other classes with ValidValueClass before
    // they get here.
    case KeyValuePartialInformation:
    default: {
        out->assign(12 + v.data.size(), 0);
        Put<ULONG>(*out, 4, v.type);
        Put<ULONG>(*out, 8, ULONG(v.data.size()));
        PutBytes(*out, 12, v.data.data(), v.data.size());
        return 12;
    }
    }
}

// Builds a KEY_*_INFORMATION; returns its fixed-part size.
size_t BuildKeyInfo(const Key& k, KEY_INFORMATION_CLASS cls, std::vector<uint8_t>* out) {
    const size_t nameBytes = k.name.size() * sizeof(WCHAR);
    switch (cls) {
    case KeyNodeInformation:
        // The zero fill leaves the last write time, the title index and the class length at 0.
        out->assign(24 + nameBytes, 0);
        Put<ULONG>(*out, 12, ULONG(24 + nameBytes)); // class offset: no class
        Put<ULONG>(*out, 20, ULONG(nameBytes));
        PutBytes(*out, 24, k.name.data(), nameBytes);
        return 24;
    case KeyFullInformation: {
        out->assign(44, 0);
        ULONG maxName = 0, maxValueName = 0, maxValueData = 0;
        // Lengths are in bytes, two for each UTF-16 unit. A key without subkeys or values reports
        // 0 for the maxima, and a caller can size one buffer for a whole enumeration from them.
        for (const auto& s : k.subkeys) maxName = std::max<ULONG>(maxName, ULONG(s.second->name.size() * 2));
        for (const auto& v : k.values) {
            maxValueName = std::max<ULONG>(maxValueName, ULONG(v.name.size() * 2));
            maxValueData = std::max<ULONG>(maxValueData, ULONG(v.data.size()));
        }
        // The class offset points to the end of the 44-byte structure; its length stays 0. The
        // fixed part is the whole here, so this class never gives STATUS_BUFFER_OVERFLOW.
        Put<ULONG>(*out, 12, 44);
        Put<ULONG>(*out, 20, ULONG(k.subkeys.size()));
        Put<ULONG>(*out, 24, maxName);
        Put<ULONG>(*out, 32, ULONG(k.values.size()));
        Put<ULONG>(*out, 36, maxValueName);
        Put<ULONG>(*out, 40, maxValueData);
        return 44;
    }
    case KeyBasicInformation:
    default:
        out->assign(16 + nameBytes, 0);
        Put<ULONG>(*out, 12, ULONG(nameBytes));
        PutBytes(*out, 16, k.name.data(), nameBytes);
        return 16;
    }
}

// Needed ahead of BuildValueInfo, whose default branch would answer an unsupported class with
// partial information.
bool ValidValueClass(KEY_VALUE_INFORMATION_CLASS cls) {
    return cls == KeyValueBasicInformation || cls == KeyValueFullInformation ||
           cls == KeyValuePartialInformation;
}
bool ValidKeyClass(KEY_INFORMATION_CLASS cls) {
    return cls == KeyBasicInformation || cls == KeyNodeInformation || cls == KeyFullInformation;
}

// Full registry paths, kept as text. They are resolved each time IoOpenDeviceRegistryKey is
// called, so the keys need not exist when the device is bound.
struct DeviceKeys {
    std::u16string device;
    std::u16string driver;
};

// Guarded by the tree lock, which the caller must hold. The map is never destroyed, so it can
// still be used while static objects are torn down. Device addresses serve as keys and are not
// dereferenced.
std::map<const void*, DeviceKeys>& BindingsLocked() {
    static auto* bindings = new std::map<const void*, DeviceKeys>;
    return *bindings;
}

} // namespace

namespace ocq::platform {

// Empties the root in place and only then adds the skeleton, since the other order would drop the
// skeleton with the rest. Bindings go too, so devices must be bound again afterwards.
void RegistryReset() {
    std::lock_guard<std::mutex> guard(TreeLock());
    auto root = RootLocked();
    DropSubkeysLocked(*root);
    ClearValuesLocked(*root);
    AddSkeletonLocked(*root);
    BindingsLocked().clear();
}

// Binding a device again replaces its paths. They are not checked here; a malformed one shows up
// as STATUS_INVALID_DEVICE_REQUEST when the key is opened.
void RegistryBindDevice(const void* deviceObject, const std::u16string& deviceKeyPath,
                        const std::u16string& driverKeyPath) {
    std::lock_guard<std::mutex> guard(TreeLock());
    BindingsLocked()[deviceObject] = DeviceKeys{deviceKeyPath, driverKeyPath};
}

void RegistryUnbindDevice(const void* deviceObject) {
    std::lock_guard<std::mutex> guard(TreeLock());
    // Erasing a device that was never bound does nothing.
    BindingsLocked().erase(deviceObject);
}

} // namespace ocq::platform

// Opens the key if it exists and otherwise creates it, but only the last component: a missing key
// further up gives STATUS_OBJECT_NAME_NOT_FOUND. Lookup and creation happen under one hold of the
// tree lock, so two callers cannot both create the same key.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                     PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
    RequirePassive("ZwCreateKey");
    if (!KeyHandle) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> key;
    bool created = false;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        std::shared_ptr<Key> from;
        std::vector<std::u16string> components;
        NTSTATUS status = ResolveName(ObjectAttributes, &from, &components);
        if (!NT_SUCCESS(status)) return status;
        // A root handle can outlive its key, and nothing may be opened or created below a deleted
        // one.
        if (from->deleted) return STATUS_KEY_DELETED;
        // The name led to the starting key itself, so there is nothing to create.
        if (components.empty()) {
            key = from;
        } else {
            const std::u16string last = components.back();
            components.pop_back();
            std::shared_ptr<Key> parent = FindLocked(from, components);
            if (!parent) return STATUS_OBJECT_NAME_NOT_FOUND;
            if (!parent->parent && !components.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
            if (!parent->parent) return STATUS_ACCESS_DENIED; // no new roots under \Registry
            // Subkeys are stored under their upper-case names, which makes the lookup ignore case.
            // An existing key keeps its volatility whatever CreateOptions says.
            auto it = parent->subkeys.find(Upcase(last));
            if (it != parent->subkeys.end()) {
                key = it->second;
            } else {
                // A lasting key may not hang under a volatile one, whose contents are not meant to
                // persist.
                if (parent->isVolatile && !(CreateOptions & REG_OPTION_VOLATILE))
                    return STATUS_CHILD_MUST_BE_VOLATILE;
                key = CreatePathLocked(parent, {last});
                // Set before the lock is dropped, so no other thread can find the key without its
                // final volatility.
                key->isVolatile = (CreateOptions & REG_OPTION_VOLATILE) != 0;
                created = true;
            }
        }
    }
    *KeyHandle = ObInsertHandle(new KeyObject(key, MapKeyAccess(DesiredAccess)));
    if (Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return STATUS_SUCCESS;
}

// Unlike ZwCreateKey this makes nothing: any missing component ends in
// STATUS_OBJECT_NAME_NOT_FOUND. The shared pointer keeps the key alive between dropping the lock
// and inserting the handle.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    RequirePassive("ZwOpenKey");
    if (!KeyHandle) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> key;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        std::shared_ptr<Key> from;
        std::vector<std::u16string> components;
        NTSTATUS status = ResolveName(ObjectAttributes, &from, &components);
        if (!NT_SUCCESS(status)) return status;
        if (from->deleted) return STATUS_KEY_DELETED;
        key = FindLocked(from, components);
        if (!key) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *KeyHandle = ObInsertHandle(new KeyObject(key, MapKeyAccess(DesiredAccess)));
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive("ZwQueryValueKey");
    // The class is checked before the handle, so a bad class is reported even when the handle is
    // bad too.
    if (!ValidValueClass(KeyValueInformationClass)) return STATUS_INVALID_PARAMETER;
    KeyRef ref;
    NTSTATUS status = Reference(KeyHandle, KEY_QUERY_VALUE, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::vector<uint8_t> info;
    size_t fixed;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        // The handle keeps the key object alive after ZwDeleteKey, so each use has to look at this
        // flag.
        if (ref.object->key->deleted) return STATUS_KEY_DELETED;
        const Value* v = FindValueLocked(*ref.object->key, FromCounted(ValueName));
        if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
        // The answer is built as a copy under the lock and delivered after it is dropped, so the
        // caller's buffer is not written while the tree is locked.
        fixed = BuildValueInfo(*v, KeyValueInformationClass, &info);
    }
    return Deliver(info, fixed, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize) {
    RequirePassive("ZwSetValueKey");
    // Null data is fine with size 0, which stores an empty value.
    if (!Data && DataSize) return STATUS_INVALID_PARAMETER;
    KeyRef ref;
    NTSTATUS status = Reference(KeyHandle, KEY_SET_VALUE, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    // Declared after ref, so it is destroyed first and the key object is released with the tree
    // unlocked.
    std::lock_guard<std::mutex> guard(TreeLock());
    if (ref.object->key->deleted) return STATUS_KEY_DELETED;
    SetValueLocked(*ref.object->key, FromCounted(ValueName), Type, static_cast<const uint8_t*>(Data),
                   DataSize);
    return STATUS_SUCCESS;
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
    RequirePassive("ZwDeleteValueKey");
    KeyRef ref;
    // Removing a value counts as changing the key and needs KEY_SET_VALUE; the DELETE right is for
    // removing the key itself.
    NTSTATUS status = Reference(KeyHandle, KEY_SET_VALUE, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> guard(TreeLock());
    Key& key = *ref.object->key;
    if (key.deleted) return STATUS_KEY_DELETED;
    return DeleteValueLocked(key, FromCounted(ValueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The index is a position in the current set of subkeys, not a lasting number. If subkey 0 is
// deleted, the former subkey 1 becomes 0, so a loop that deletes as it goes should ask for index 0
// again. Callers count up until STATUS_NO_MORE_ENTRIES.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive("ZwEnumerateKey");
    if (!ValidKeyClass(KeyInformationClass)) return STATUS_INVALID_PARAMETER;
    KeyRef ref;
    NTSTATUS status = Reference(KeyHandle, KEY_ENUMERATE_SUB_KEYS, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::vector<uint8_t> info;
    size_t fixed;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        const Key& key = *ref.object->key;
        if (key.deleted) return STATUS_KEY_DELETED;
        if (Index >= key.subkeys.size()) return STATUS_NO_MORE_ENTRIES;
        auto it = key.subkeys.begin();
        std::advance(it, Index);
        fixed = BuildKeyInfo(*it->second, KeyInformationClass, &info);
    }
    return Deliver(info, fixed, KeyInformation, Length, ResultLength);
}

// Works like ZwEnumerateKey, but reading values needs KEY_QUERY_VALUE instead of
// KEY_ENUMERATE_SUB_KEYS. Here too a change between two calls can shift the positions.
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive("ZwEnumerateValueKey");
    if (!ValidValueClass(KeyValueInformationClass)) return STATUS_INVALID_PARAMETER;
    KeyRef ref;
    NTSTATUS status = Reference(KeyHandle, KEY_QUERY_VALUE, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::vector<uint8_t> info;
    size_t fixed;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        const Key& key = *ref.object->key;
        if (key.deleted) return STATUS_KEY_DELETED;
        if (Index >= key.values.size()) return STATUS_NO_MORE_ENTRIES;
        fixed = BuildValueInfo(key.values[Index], KeyValueInformationClass, &info);
    }
    return Deliver(info, fixed, KeyValueInformation, Length, ResultLength);
}

NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength) {
    RequirePassive("ZwQueryKey");
    if (!ValidKeyClass(KeyInformationClass)) return STATUS_INVALID_PARAMETER;
    KeyRef ref;
    // No particular right is needed to describe a key, so any key handle will do.
    NTSTATUS status = Reference(KeyHandle, 0, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::vector<uint8_t> info;
    size_t fixed;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        if (ref.object->key->deleted) return STATUS_KEY_DELETED;
        fixed = BuildKeyInfo(*ref.object->key, KeyInformationClass, &info);
    }
    return Deliver(info, fixed, KeyInformation, Length, ResultLength);
}

NTSTATUS ZwDeleteKey(HANDLE KeyHandle) {
    RequirePassive("ZwDeleteKey");
    KeyRef ref;
    // KEY_ALL_ACCESS includes DELETE, while KEY_WRITE does not, so a handle opened just for
    // writing is refused here.
    NTSTATUS status = Reference(KeyHandle, DELETE, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> guard(TreeLock());
    Key& key = *ref.object->key;
    if (key.deleted) return STATUS_KEY_DELETED;
    // Keys with subkeys stay, and so do the root and the keys directly below it, which are those
    // without a grandparent.
    if (!key.subkeys.empty() || !key.parent || !key.parent->parent) return STATUS_CANNOT_DELETE;
    // Marks the key and takes it out of its parent. Open handles still hold the object and get
    // STATUS_KEY_DELETED from now on, even if a new key of the same name is created, since that is
    // a separate object.
    key.deleted = true;
    key.parent->subkeys.erase(Upcase(key.name));
    return STATUS_SUCCESS;
}

// The tree lives in memory and nothing is written out, so this only checks the handle and whether
// the key still exists.
NTSTATUS ZwFlushKey(HANDLE KeyHandle) {
    RequirePassive("ZwFlushKey");
    KeyRef ref;
    NTSTATUS status = Reference(KeyHandle, 0, &ref.object);
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard<std::mutex> guard(TreeLock());
    return ref.object->key->deleted ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

// Finds the device's bound path and opens that key with the requested access. The path goes to
// CreatePathLocked, not FindLocked, so a missing key is made instead of being reported as not
// found.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DeviceRegKey) {
    RequirePassive("IoOpenDeviceRegistryKey");
    if (!DeviceRegKey) return STATUS_INVALID_PARAMETER;
    if (DevInstKeyType != PLUGPLAY_REGKEY_DEVICE && DevInstKeyType != PLUGPLAY_REGKEY_DRIVER)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<Key> key;
    {
        std::lock_guard<std::mutex> guard(TreeLock());
        auto it = BindingsLocked().find(DeviceObject);
        if (it == BindingsLocked().end()) return STATUS_INVALID_DEVICE_REQUEST;
        // Refers into the bindings, so it may be used only while the lock is held.
        const std::u16string& path =
            DevInstKeyType == PLUGPLAY_REGKEY_DEVICE ? it->second.device : it->second.driver;
        static const std::u16string kPrefix = u"\\REGISTRY\\";
        std::vector<std::u16string> components;
        if (path.size() <= kPrefix.size() || Upcase(path.substr(0, kPrefix.size())) != kPrefix ||
            !SplitPath(path.substr(kPrefix.size()), &components))
            return STATUS_INVALID_DEVICE_REQUEST;
        key = CreatePathLocked(RootLocked(), components);
    }
    *DeviceRegKey = ObInsertHandle(new KeyObject(key, MapKeyAccess(DesiredAccess)));
    return STATUS_SUCCESS;
}
